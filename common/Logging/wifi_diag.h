/*
 * Diagnostics, private to the library.
 *
 * wifi_diag prints "<line>: " to standard output, then the message to the
 * system log at error priority under tag, then the message to standard
 * output again. Standard output is left unflushed: the host owns it.
 *
 * wifi_diag_err is the single error exit line of a function that can fail
 * at several steps: it names this source file (relative to the repository
 * root, mapped at build time) and the line of the step that failed.
 */
#ifndef WIFI_DIAG_H
#define WIFI_DIAG_H

#include <android/log.h>
#include <stdio.h>

#define WIFI_TAG "wifi_log"
#define WIFI_TAG_BLACKBOX "WifiBlackbox"

#define wifi_diag(tag, ...)                                                    \
	do {                                                                   \
		printf("%d: ", __LINE__);                                      \
		__android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__);      \
		printf(__VA_ARGS__);                                           \
	} while (0)

#define wifi_diag_err(failed_line)                                             \
	wifi_diag(WIFI_TAG, "%s ERR >> %d\n", __FILE__, failed_line)

#endif
