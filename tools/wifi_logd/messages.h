// What the daemon says on standard error, and how it ends when it fails.
#pragma once

#include "sink.h"

#include <string>

// Standard error, written as it takes lines like every other output.
Sink &error_output();

// One line on standard error, after "wifi_logd: ".
__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...);
// The same without the name: a row of a table.
__attribute__((format(printf, 1, 2))) void say_row(const char *fmt, ...);

// How long an output may take no byte at the end before it is given up.
constexpr int GRACE_MS = 2000;

// Says what failed and exits 1, its socket name and then its lock gone;
// for a failure at one of the build's fixed paths, a line on what to use
// when it is missing follows.
[[noreturn]] void die(const std::string &what,
		      const char *fixed_path = nullptr);

std::string error_text(int err);
