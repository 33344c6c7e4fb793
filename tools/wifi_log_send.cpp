// wifi_log_send: a trial host. It reports through the real library, as a
// process of the Wi-Fi stack would:
//   wifi_log_send event [--force] LINE
//   wifi_log_send blackbox TITLE TYPE [MESSAGE]
//   wifi_log_send              (replays standard input, one EVENT a line)
#include "replay.h"
#include "wifi_log.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char USAGE[] =
	"usage: wifi_log_send event [--force] LINE\n"
	"       wifi_log_send blackbox TITLE TYPE [MESSAGE]\n"
	"       wifi_log_send < supplicant.log\n";

static bool parse_int(const char *text, int *value)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX)
		return false;
	*value = static_cast<int>(v);
	return true;
}

static int run(int argc, char **argv)
{
	if (argc == 1) {
		replay_lines(stdin);
		return 0;
	}

	if (strcmp(argv[1], "event") == 0) {
		const bool force = argc == 4 && strcmp(argv[2], "--force") == 0;
		if (argc != 3 && !force)
			return 2;
		EVENT(argv[argc - 1], force ? 1 : 0);
		return 0;
	}
	int type;
	if (strcmp(argv[1], "blackbox") == 0 && (argc == 4 || argc == 5) &&
	    parse_int(argv[3], &type)) {
		if (argc == 5)
			BLACKBOX(argv[2], type, "%s", argv[4]);
		else
			BLACKBOX(argv[2], type, nullptr);
		return 0;
	}
	return 2;
}

int main(int argc, char **argv)
{
	int status = run(argc, argv);
	if (status == 2)
		fputs(USAGE, stderr);
	return status;
}
