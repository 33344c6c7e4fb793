#include "messages.h"

#include "fixed_paths.h"
#include "listener.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

Sink &error_output()
{
	static Sink err;
	if (!err.attached())
		err.attach(STDERR_FILENO);
	return err;
}

namespace {

void say_with(const char *head, const char *fmt, va_list ap)
{
	std::string line = head;
	char text[1024];
	if (vsnprintf(text, sizeof text, fmt, ap) > 0)
		line += text; // a longer message is cut
	line += '\n';
	Sink &err = error_output();
	err.add(line);
	err.write_ready(); // standard error failing is no reason to stop
}

} // namespace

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

void die(const std::string &what, const char *fixed_path)
{
	release_name(); // first: no host reaches a daemon that is ending
	say("%s", what.c_str());
	drain({&error_output()}, GRACE_MS);
	if (fixed_path)
		say_if_fixed_path_missing("wifi_logd", fixed_path);
	release_lock();
	exit(1);
}

std::string error_text(int err)
{
	return strerror(err);
}
