#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

unsigned long long dropped_lines;

void say_with(const char *head, const char *fmt, va_list ap)
{
	std::string line = head;
	char text[1024];
	if (vsnprintf(text, sizeof text, fmt, ap) > 0)
		line += text; // a longer message is cut
	line += '\n';
	// Room first. Standard error failing is no reason to stop: its lines
	// are dropped then, and counted.
	Sink &err = error_output();
	err.write_ready();
	if (err.pending() + line.size() > ERROR_QUEUE_LIMIT) {
		++dropped_lines;
		return;
	}
	err.add(line);
	err.write_ready();
}

} // namespace

Sink &error_output()
{
	static Sink err;
	if (!err.attached())
		err.attach(STDERR_FILENO);
	return err;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf's form, checked by its attribute
void say(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	say_with("wifi_logd: ", fmt, ap);
	va_end(ap);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): as say
void say_row(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	say_with("", fmt, ap);
	va_end(ap);
}

unsigned long long error_lines_dropped()
{
	return dropped_lines;
}

void make_room_on_standard_error(int grace_ms)
{
	Sink &err = error_output();
	if (drain({&err}, grace_ms))
		return;
	dropped_lines += err.units_pending();
	err.drop_pending();
}

std::string error_text(int err)
{
	return strerror(err);
}
