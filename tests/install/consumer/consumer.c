/* Uses the installed library through its public header only. */
#include <stdio.h>
#include <string.h>

#include "wifi_log.h"

int main(void)
{
	char buf[33];
	wifi_event_record rec;

	if (findstr("^CTRL-EVENT-CONNECTED^", "CTRL-EVENT-CONNECTED") != 1)
		return 1;
	if (strcmp(witoa(-42, buf, 10), "-42") != 0)
		return 1;
	if (sizeof rec != WIFI_FRAME_SIZE)
		return 1;
	memset(&rec, 0, sizeof rec);
	/* Not connected: a quiet no-op that must link and return 0. */
	if (wifi_event_socket_send(&rec) != 0)
		return 1;
#ifdef EXPECTED_VERSION /* the package's version, given by the build */
	if (strcmp(WIFILOG_VERSION, EXPECTED_VERSION) != 0) {
		printf("header %s, package %s\n", WIFILOG_VERSION,
		       EXPECTED_VERSION);
		return 1;
	}
#endif
	puts("consumer ok");
	return 0;
}
