// The fields a supplicant prints in its event lines, read from the text of
// a filed event ("wlan0 CTRL-EVENT-DISCONNECTED bssid=... reason=3 ...").
// Nothing is invented: a field is set only when the text holds it in the
// supplicant's own form; hostile text gives fewer fields, never a crash.
#pragma once

#include <stddef.h>

#include <string>

struct EventFields {
	std::string iface; // the first word, when an interface's name
	std::string name;  // the event's name: CTRL-EVENT-..., or the
			   // supplicant's "Trying to associate", "Associated"
	std::string bssid; // bssid=, or the address CONNECTED, "Trying to
			   // associate with" and "Associated with" name
	std::string ssid;  // ssid="..." or SSID='...', its bytes as printed
			   // (the supplicant's \xNN escapes kept)
	long freq = -1;	   // MHz
	int reason = -1;   // an 802.11 reason code (DISCONNECTED)
	int status_code = -1;	     // an 802.11 status code (ASSOC-REJECT)
	int locally_generated = -1;  // 0 or 1
	int id = -1;		     // the network's id
	int auth_failures = -1;	     // SSID-TEMP-DISABLED
	long duration = -1;	     // SSID-TEMP-DISABLED, seconds
	std::string disabled_reason; // SSID-TEMP-DISABLED reason=WRONG_KEY...
	std::string method;	     // EAP-METHOD's "(PEAP)": PEAP
};

// The fields of one event's text (len bytes, NULs included, which end
// nothing). Returns false when the text is not an event line at all (no
// name); *out then holds what was found.
bool event_fields(const char *text, size_t len, EventFields *out);
