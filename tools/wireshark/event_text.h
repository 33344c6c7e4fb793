// The fields of an event's text as the dissector shows them, each with
// the place it came from, read exactly as wifilog.lua reads them: the
// compiled dissector and the Lua one show the same tree.
//
// The daemon's own reader (answers' event_fields()) gives each field's
// value but not where it lies, and differs from the Lua's on a few forms
// (an empty SSID, numbers of more than 7 digits, an EAP method's
// characters, the supplicant's other sentences, a level before the
// interface): this one keeps the Lua's rules and positions.
#pragma once

#include <stddef.h>

#include <string_view>

namespace wifilog {

// Where a field lies in the text: from, len bytes; set when found.
struct Place {
	bool set = false;
	size_t from = 0, len = 0;
};

struct TextField {
	Place at;
	std::string_view value; // a part of the text read
};

struct NumberField {
	Place at;
	unsigned value = 0;
};

struct EventTextFields {
	TextField iface, bssid, ssid, method;
	NumberField freq, reason, status_code;
};

// The fields of text, the event's text as the dissector shows it (each
// byte past 0x7f already one U+FFFD): positions are in that text.
EventTextFields read_event_text(std::string_view text);

} // namespace wifilog
