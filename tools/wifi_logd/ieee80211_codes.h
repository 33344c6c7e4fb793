// IEEE 802.11 reason and status codes (IEEE Std 802.11-2020, tables 9-49
// and 9-50): each number with a short name and the standard's sentence,
// in one table each, the one home every output takes them from.
#pragma once

#include <stddef.h>

struct Ieee80211Code {
	int code;
	const char *name; // short, one word: the standard's name, e.g.
			  // "LEAVING_NETWORK_DEAUTH"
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

// A whole table, in order of number, for what lists every code (the
// dissector's generated table and its check).
struct Ieee80211Table {
	const Ieee80211Code *codes;
	size_t size;
};
Ieee80211Table reason_table();
Ieee80211Table status_table();
