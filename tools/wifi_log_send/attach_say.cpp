#include "attach_say.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

// NOLINTNEXTLINE(cert-dcl50-cpp): printf's form, checked by its attribute
void attach_say(const char *fmt, ...)
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	tm utc;
	gmtime_r(&now.tv_sec, &utc);
	char stamp[32];
	strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);

	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	// One write for the whole line: the filing thread says things too.
	fprintf(stderr, "%s.%06ldZ wifi_log_send: %s\n", stamp,
		now.tv_nsec / 1000L, text);
}
