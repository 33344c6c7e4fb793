// What the daemon says on standard error.
#pragma once

#include "sink.h"

#include <stddef.h>

#include <string>
#include <vector>

// Standard error, written as it takes lines like every other output.
Sink &error_output();

// One line on standard error, after "wifi_logd: ".
__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...);
// The same without the name: a row of a table.
__attribute__((format(printf, 1, 2))) void say_row(const char *fmt, ...);

// What standard error may hold that it has not taken yet: past it, whole
// lines are dropped and counted, so that a standard error nobody reads
// costs the daemon no memory.
constexpr size_t ERROR_QUEUE_LIMIT = size_t{512} << 10;
// Lines dropped so far, for want of room or when standard error was given
// up.
unsigned long long error_lines_dropped();
// Waits up to grace_ms for standard error to take what it holds, then
// drops (and counts) what it still holds: the daemon's last lines find
// room after it.
void make_room_on_standard_error(int grace_ms);

// How long an output may take no byte at the end before it is given up.
constexpr int GRACE_MS = 2000;

std::string error_text(int err);

// The messages of one part of the work done on another thread: while a
// thread holds one, what it says is kept here, in order, rather than
// written, so that the main thread writes them in an order that does not
// depend on the threads' timing. Past HELD_MESSAGES lines, they are
// counted only.
constexpr size_t HELD_MESSAGES = 100;
class HeldMessages {
public:
	HeldMessages();
	~HeldMessages();
	HeldMessages(const HeldMessages &) = delete;
	HeldMessages &operator=(const HeldMessages &) = delete;

	void add(std::string line);
	// Writes them to standard error (on the main thread), and the count
	// of those past the bound, as whose.
	static void write(const std::vector<std::string> &lines,
			  unsigned long long past, const std::string &whose);
	std::vector<std::string> lines;
	unsigned long long past = 0;

private:
	HeldMessages *outer_;
};
