// What the daemon says on standard error.
#pragma once

#include "sink.h"

#include <stddef.h>

#include <string>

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
