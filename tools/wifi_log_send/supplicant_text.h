// The supplicant's two forms of an event, turned into the line the library
// takes ("IFNAME EVENT TEXT"): the line it prints on its output, and the
// message it sends to a client attached to its control socket.
#pragma once

#include <stddef.h>

#include <string>

// A printed line, "IFNAME: TEXT", with or without the "SECONDS.MICROS: "
// of -t in front, as "IFNAME TEXT"; a line of another shape as it stands.
std::string from_printed_line(const char *line);

// The time of the "SECONDS.MICROS: " that -t puts in front of a printed
// line, in *micros (the fraction read as a decimal, to the microsecond).
// False when the line has none, or one too large to count in microseconds
// (from_printed_line still takes it off).
bool printed_line_time(const char *line, long long *micros);

// An event as a control socket sends it: the interface it names and its
// text ("EVENT ..."), which the library takes as "IFNAME TEXT".
struct control_event {
	std::string ifname;
	std::string text;
};

// A control message of len bytes, up to its first NUL: an event "<N>TEXT",
// its interface being the message's own "IFNAME=x " (before the level, as
// a global control socket sends it, or after it) or else ifname. False for
// a reply (anything else that does not start with '<').
bool from_control_message(const char *msg, size_t len,
			  const std::string &ifname, control_event *event);

// The event's name: its text up to the first space.
std::string event_name(const std::string &text);
