// Any bytes as an event's text to event_fields: no crash, and nothing
// invented. Every text field is bytes of the input, every number in its
// range, an address of the supplicant's shape, and a reused EventFields
// reads a text as a fresh one does.
#include "answers/answers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

bool within(const std::string &field, const uint8_t *data, size_t size)
{
	return field.empty() ||
	       memmem(data, size, field.data(), field.size()) != nullptr;
}

bool mac_shaped(const std::string &s)
{
	if (s.empty())
		return true;
	if (s.size() != 17)
		return false;
	for (size_t i = 0; i < s.size(); ++i) {
		const char c = s[i];
		const bool hex = (c >= '0' && c <= '9') ||
				 (c >= 'a' && c <= 'f') ||
				 (c >= 'A' && c <= 'F');
		if (i % 3 == 2 ? c != ':' : !hex)
			return false;
	}
	return true;
}

bool same(const EventFields &a, const EventFields &b)
{
	return a.iface == b.iface && a.name == b.name && a.bssid == b.bssid &&
	       a.ssid == b.ssid && a.freq == b.freq && a.reason == b.reason &&
	       a.status_code == b.status_code &&
	       a.locally_generated == b.locally_generated && a.id == b.id &&
	       a.auth_failures == b.auth_failures && a.duration == b.duration &&
	       a.disabled_reason == b.disabled_reason && a.method == b.method &&
	       a.timeout == b.timeout && a.timed_out == b.timed_out &&
	       a.cert_error == b.cert_error && a.tls_alert == b.tls_alert;
}

EventFields reused; // holds the last input's fields when the next comes

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *text = reinterpret_cast<const char *>(data);
	EventFields fresh;
	const bool is_event = event_fields(text, size, &fresh);
	const bool again = event_fields(text, size, &reused);
	if (is_event != again || !same(fresh, reused))
		abort(); // a reused EventFields kept something
	if (!is_event && !fresh.name.empty())
		abort();
	// The supplicant's sentences are named, not quoted.
	bool sentence = false;
	for (const char *name :
	     {"Trying to associate", "SME: Trying to authenticate",
	      "Associated", "WPA: Key negotiation completed",
	      "Authentication timed out", "WPA: 4-Way Handshake failed"})
		sentence |= fresh.name == name;
	if (!sentence && !within(fresh.name, data, size))
		abort();
	for (const std::string *s :
	     {&fresh.iface, &fresh.bssid, &fresh.ssid, &fresh.method,
	      &fresh.disabled_reason, &fresh.timeout, &fresh.cert_error,
	      &fresh.tls_alert})
		if (!within(*s, data, size))
			abort(); // a field that is not the input's bytes
	if (!mac_shaped(fresh.bssid) || fresh.iface.size() > 15)
		abort();
	if (fresh.reason < -1 || fresh.reason > 65535 ||
	    fresh.status_code < -1 || fresh.status_code > 65535 ||
	    fresh.locally_generated < -1 || fresh.locally_generated > 1 ||
	    fresh.freq < -1 || fresh.freq > 1000000 || fresh.id < -1 ||
	    fresh.auth_failures < -1 || fresh.duration < -1)
		abort();
	return 0;
}
