// THROWAWAY stand-in for event_fields() and the 802.11 code tables, so that
// this branch builds and its attempts can be tried before the real ones
// land. Only a handful of codes; only the forms the attempts read. The
// lead drops this file (and its line in tools/CMakeLists.txt) at merge.
#include "event_fields.h"
#include "ieee80211_codes.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Order is free, since find() scans the whole table; the first entry with a code wins.
const Ieee80211Code REASONS[] = {
	{1, "UNSPECIFIED", "Unspecified reason"},
	{2, "INVALID_AUTHENTICATION",
	 "Previous authentication no longer valid"},
	{3, "LEAVING_NETWORK_DEAUTH",
	 "Deauthenticated because sending STA is leaving (or has left) IBSS or "
	 "ESS"},
	{15, "4WAY_HANDSHAKE_TIMEOUT", "4-way handshake timeout"},
	{23, "IEEE_802_1X_AUTH_FAILED", "IEEE 802.1X authentication failed"},
};
const Ieee80211Code STATUSES[] = {
	{0, "SUCCESS", "Successful"},
	{1, "REFUSED", "Unspecified failure"},
	{17, "AP_UNABLE_TO_HANDLE_NEW_STA", "AP unable to handle new STA"},
};

// N comes from the array itself, so a table can grow without a count to update. The pointer
// returned is into a static table and stays valid; nullptr means the code is not listed.
template <size_t N>
const Ieee80211Code *find(const Ieee80211Code (&t)[N], int code)
{
	for (const Ieee80211Code &c : t)
		if (c.code == code)
			return &c;
	return nullptr;
}

// The text from just behind the first key up to a space, a ']' or the end: with key
// "status_code=", "status_code=17]" gives "17". A missing key and an empty value both give "".
std::string word_after(const std::string &s, const char *key)
{
	const size_t at = s.find(key);
	if (at == std::string::npos)
		return {};
	const size_t from = at + strlen(key);
	const size_t to = s.find_first_of(" ]", from);
	// With no delimiter, npos as the count takes the rest of the string.
	return s.substr(from, to == std::string::npos ? to : to - from);
}

// -1 stands for a missing or empty value, matching the unset value in EventFields.
int number_after(const std::string &s, const char *key)
{
	const std::string w = word_after(s, key);
	return w.empty() ? -1
			 : static_cast<int>(strtol(w.c_str(), nullptr, 10));
}

} // namespace

const Ieee80211Code *reason_code(int code)
{
	return find(REASONS, code);
}
const Ieee80211Code *status_code(int code)
{
	return find(STATUSES, code);
}
const char *reason_name(int code)
{
	// The lookup gives nullptr for an unlisted code, -1 included, so callers get a printable name
	// whatever the number.
	const Ieee80211Code *c = reason_code(code);
	return c ? c->name : "reserved";
}
const char *status_name(int code)
{
	const Ieee80211Code *c = status_code(code);
	return c ? c->name : "reserved";
}

bool event_fields(const char *text, size_t len, EventFields *out)
{
	*out = EventFields();
	const std::string s(text, strnlen(text, len));
	const size_t sp = s.find(' ');
	if (sp == std::string::npos)
		return false;
	out->iface = s.substr(0, sp);
	const std::string rest = s.substr(sp + 1);
	if (rest.rfind("Trying to associate with ", 0) == 0) {
		out->name = "Trying to associate";
		// The prefix just matched is 25 characters, so substr() cannot throw; an address is 17,
		// and a shorter text gives a shorter bssid.
		out->bssid = rest.substr(25, 17);
		const size_t q = rest.find("SSID='");
		if (q != std::string::npos) {
			// Starts behind the opening quote: for "SSID='lab'" at q = 0, e is 9 and the length 9
			// - 0 - 6 = 3.
			const size_t e = rest.find('\'', q + 6);
			if (e != std::string::npos)
				out->ssid = rest.substr(q + 6, e - q - 6);
		}
		out->freq = number_after(rest, "freq=");
		return true;
	}
	if (rest.rfind("Associated with ", 0) == 0) {
		out->name = "Associated";
		out->bssid = rest.substr(16, 17);
		return true;
	}
	const size_t e = rest.find(' ');
	out->name = rest.substr(0, e);
	if (out->name.empty())
		return false;
	if (out->name == "CTRL-EVENT-CONNECTED") {
		const size_t at = rest.find("Connection to ");
		if (at != std::string::npos)
			out->bssid = rest.substr(at + 14, 17);
	} else if (out->name == "CTRL-EVENT-AUTH-REJECT") {
		// rest still begins with the event's name, so its tail serves as the key and the address
		// is the next word.
		out->bssid = word_after(rest, "AUTH-REJECT ");
	} else {
		out->bssid = word_after(rest, "bssid=");
	}
	out->reason = number_after(rest, " reason=");
	out->status_code = number_after(rest, "status_code=");
	out->locally_generated = number_after(rest, "locally_generated=");
	out->auth_failures = number_after(rest, "auth_failures=");
	out->duration = number_after(rest, "duration=");
	if (out->name == "CTRL-EVENT-SSID-TEMP-DISABLED") {
		// Here the reason is a word such as WRONG_KEY, which strtol() has just read as 0; the
		// number is unset and the word kept instead.
		out->reason = -1;
		out->disabled_reason = word_after(rest, " reason=");
	}
	const size_t m = rest.find("selected");
	const size_t o = rest.find('(');
	if (out->name == "CTRL-EVENT-EAP-METHOD" && m != std::string::npos &&
	    o != std::string::npos) {
		// Searched from the opening bracket, so an earlier ')' cannot match; "(PEAP)" gives
		// "PEAP".
		const size_t c = rest.find(')', o);
		if (c != std::string::npos)
			out->method = rest.substr(o + 1, c - o - 1);
	}
	return true;
}
