// IEEE 802.11 reason and status codes (IEEE Std 802.11-2020, tables 9-49
// and 9-50): each number with a short name and the standard's sentence,
// in one table each, the one home every output takes them from.
#pragma once

struct Ieee80211Code {
	int code;
	const char *name; // short, e.g. "DEAUTH_LEAVING"
	const char *text; // the standard's sentence, e.g. "Deauthenticated
			  // because sending STA is leaving (or has left) IBSS
			  // or ESS"
};

// nullptr for a number the table does not name (reserved or unknown).
const Ieee80211Code *reason_code(int code);
const Ieee80211Code *status_code(int code);

// The short name, or "reserved" for a number the table does not name.
const char *reason_name(int code);
const char *status_name(int code);
