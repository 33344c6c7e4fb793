/*
 * Turns printf-style messages into whole lines and sends each one of two ways: to the calling
 * thread's innermost HeldMessages, or into the standard error queue shared by the process. A line
 * that would push the queue past its limit is counted instead. That count is a plain variable with
 * no lock, so threads beside the main one speak through a HeldMessages.
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

namespace {

unsigned long long dropped_lines;
thread_local HeldMessages *held;

void write_line(const std::string &line)
{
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

void say_with(const char *head, const char *fmt, va_list ap)
{
	std::string line = head;
	// Holds 1023 characters and the NUL; the newline goes on after the cut, so a cut message still
	// ends its line.
	char text[1024];
	if (vsnprintf(text, sizeof text, fmt, ap) > 0)
		line += text; // a longer message is cut
	line += '\n';
	if (held != nullptr)
		held->add(std::move(line));
	else
		write_line(line);
}

} // namespace

HeldMessages::HeldMessages() : outer_(held)
{
	held = this;
}

// Restores the holder that was current before, so nested ones must end in reverse order, on the
// thread that made them.
HeldMessages::~HeldMessages()
{
	held = outer_;
}

void HeldMessages::add(std::string line)
{
	if (lines.size() < HELD_MESSAGES)
		lines.push_back(std::move(line));
	else
		++past;
}

void HeldMessages::write(const std::vector<std::string> &lines,
			 unsigned long long past, const std::string &whose)
{
	for (const std::string &line : lines)
		write_line(line);
	if (past > 0)
		say("%s: %llu more messages not shown", whose.c_str(), past);
}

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
