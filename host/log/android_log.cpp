/*
 * A host stand-in for the device's system log: each entry becomes one line
 * "P/tag(pid): text" on standard error, P the priority's letter. One
 * trailing line break of the text is dropped so that entries that already
 * end in one leave no blank line.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define LOG_API extern "C" __attribute__((visibility("default")))

enum { LOG_LINE_MAX = 4096 };

static char priority_letter(int prio)
{
	static const char letters[] = "VDIWEF"; /* priorities 2 to 7 */
	return prio >= 2 && prio <= 7 ? letters[prio - 2] : '?';
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the log's own name
LOG_API int __android_log_print(int prio, const char *tag, const char *fmt,
				...) noexcept
{
	char line[LOG_LINE_MAX];
	int head = snprintf(line, sizeof line, "%c/%s(%d): ",
			    priority_letter(prio), tag ? tag : "",
			    static_cast<int>(getpid()));
	if (head < 0 || static_cast<size_t>(head) >= sizeof line - 1)
		return -1;

	va_list ap;
	va_start(ap, fmt);
	int body = vsnprintf(line + head, sizeof line - head, fmt ? fmt : "", ap);
	va_end(ap);
	if (body < 0)
		return -1;

	size_t len = strlen(line);
	if (len > static_cast<size_t>(head) && line[len - 1] == '\n')
		--len;
	line[len++] = '\n';
	/* One write per entry, so entries of several processes never mix. */
	return write(STDERR_FILENO, line, len) < 0 ? -1 : 1;
}
