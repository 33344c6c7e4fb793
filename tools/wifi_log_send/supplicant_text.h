// The supplicant's control messages turned into the line the library takes
// ("IFNAME EVENT TEXT"), and the library's rule for an event's name. (Its
// printed lines, in every form a user has them, are answers' LogLine.)
#pragma once

#include <stddef.h>

#include <string>

// Whether the library finds the event's name in ifname's lines: it cuts
// an event's name after "wlan0" and one character, else after "p2p0" and
// one, else from the line's start (see wifi_log.h), so an interface whose
// lines never give the name is filed in vain.
bool library_names_events_of(const std::string &ifname);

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
