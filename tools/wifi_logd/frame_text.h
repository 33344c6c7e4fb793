// Checking received frames against the record layout, and printing them.
#pragma once

#include "record.h"
#include "wifi_log.h"

#include <stddef.h>
#include <string>
#include <time.h>

// The first layout rule that frame breaks, or nullptr when it is
// well-formed. frame holds WIFI_FRAME_SIZE bytes.
const char *frame_fault(const unsigned char *frame);

// One line (with its line break) for a well-formed frame, in *out:
// readable, or one JSON object when json is set.
void record_line(const Record &r, bool json, std::string *out);

// t in RFC 3339 UTC, with digits (1 to 9) of the second's fraction.
void append_utc_time(const timespec &t, int digits, std::string *out);

// The length of the well-formed UTF-8 sequence that starts at p, with n
// bytes left: 1 for ASCII, 0 for a byte that starts none. RFC 3629's forms
// only (no overlong form, no surrogate, nothing above U+10FFFF).
size_t utf8_length(const unsigned char *p, size_t n);

// A text as a quoted string on one line, whatever its bytes: printable
// ASCII as it is, every other byte as \xHH.
std::string quoted(const std::string &text);

// The parts of a frame that name it.
struct FrameKey {
	bool is_event;
	int logtype;
	std::string name; // an event's name, or a black-box report's title
};
FrameKey frame_key(const unsigned char *frame);
