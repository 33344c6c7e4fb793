// The fields of an event's text, read rule for rule as wifilog.lua's
// event_fields() reads them (positions from 0 here, from 1 there).
#include "event_text.h"

#include <string_view>

namespace wifilog {
namespace {

using std::string_view;
constexpr size_t NONE = string_view::npos;

constexpr unsigned CODE_MAX = 65535, FREQ_MAX = 1000000;
constexpr size_t IFNAME_MAX = 15, MAC_TEXT = 17, DIGITS_MAX = 7;

// The character classes of Lua's patterns, in the C locale.
bool digit(char c)
{
	return c >= '0' && c <= '9';
}
bool upper(char c)
{
	return c >= 'A' && c <= 'Z';
}
bool alnum(char c)
{
	return digit(c) || upper(c) || (c >= 'a' && c <= 'z');
}
bool hex(char c)
{
	return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool interface_char(char c)
{
	return alnum(c) || c == '_' || c == '.' || c == '@' || c == '-';
}

// The character at pos, or NUL past the end (the text holds none).
char at(string_view t, size_t pos)
{
	return pos < t.size() ? t[pos] : '\0';
}

bool starts_at(string_view t, size_t pos, string_view prefix)
{
	return pos <= t.size() &&
	       t.substr(pos).substr(0, prefix.size()) == prefix;
}

// Where the run of characters that pass starts at pos ends.
template <typename Pass> size_t run_end(string_view t, size_t pos, Pass pass)
{
	while (pos < t.size() && pass(t[pos]))
		++pos;
	return pos;
}

size_t not_space_end(string_view t, size_t pos)
{
	return run_end(t, pos, [](char c) { return c != ' '; });
}

void set(TextField *f, string_view t, size_t from, size_t len)
{
	f->at = {true, from, len};
	f->value = t.substr(from, len);
}

// A whole number of digits only, at most 7 of them, in [0, max].
bool whole(string_view v, unsigned max, unsigned *out)
{
	if (v.empty() || v.size() > DIGITS_MAX)
		return false;
	unsigned n = 0;
	for (char c : v) {
		if (!digit(c))
			return false;
		n = n * 10 + static_cast<unsigned>(c - '0');
	}
	if (n > max)
		return false;
	*out = n;
	return true;
}

bool mac_text_at(string_view t, size_t pos)
{
	if (pos > t.size() || t.size() - pos < MAC_TEXT)
		return false;
	for (size_t i = 0; i < MAC_TEXT; ++i)
		if (i % 3 == 2 ? t[pos + i] != ':' : !hex(t[pos + i]))
			return false;
	return true;
}

// An event's name at pos (a capital, then capitals, digits, '_' and '-',
// holding a '-', ending at a space or the text's end): where it ends,
// or NONE.
size_t event_name_end(string_view t, size_t pos)
{
	if (!upper(at(t, pos)))
		return NONE;
	const size_t end = run_end(t, pos, [](char c) {
		return upper(c) || digit(c) || c == '_' || c == '-';
	});
	if (t.substr(pos, end - pos).find('-') == NONE)
		return NONE;
	return end == t.size() || t[end] == ' ' ? end : NONE;
}

bool sentence_at(string_view t, size_t pos)
{
	return starts_at(t, pos, "Trying to associate with ") ||
	       starts_at(t, pos, "Associated with ");
}

size_t past_level(string_view t, size_t pos)
{
	const bool level = at(t, pos) == '<' && digit(at(t, pos + 1)) &&
			   at(t, pos + 2) == '>';
	return level ? pos + 3 : pos;
}

// The interface in front, and where the event begins.
size_t interface_of(string_view t, EventTextFields *f)
{
	static constexpr string_view IFNAME = "IFNAME=";
	if (starts_at(t, 0, IFNAME)) {
		const size_t from = IFNAME.size();
		const size_t end = not_space_end(t, from);
		const size_t len = end - from;
		if (len > 0 && len <= IFNAME_MAX &&
		    run_end(t, from, interface_char) == end)
			set(&f->iface, t, from, len);
		const size_t space = t.find(' ', end);
		return past_level(t, space == NONE ? t.size() : space + 1);
	}
	const size_t word_end = run_end(t, 0, interface_char);
	const size_t colon_end =
		at(t, word_end) == ':' ? word_end + 1 : word_end;
	if (word_end > 0 && word_end <= IFNAME_MAX && at(t, colon_end) == ' ') {
		const size_t rest = past_level(t, colon_end + 1);
		if (event_name_end(t, rest) != NONE || sentence_at(t, rest)) {
			set(&f->iface, t, 0, word_end);
			return rest;
		}
	}
	return past_level(t, 0);
}

// An address standing as a whole word at pos, unless one was found.
void mac_at(string_view t, size_t pos, EventTextFields *f)
{
	if (!mac_text_at(t, pos) || f->bssid.at.set)
		return;
	const char next = at(t, pos + MAC_TEXT);
	if (next == '\0' || next == ' ' || next == ')')
		set(&f->bssid, t, pos, MAC_TEXT);
}

void take_number(NumberField *field, string_view v, unsigned max, size_t from)
{
	unsigned n;
	if (!field->at.set && whole(v, max, &n))
		*field = {{true, from, v.size()}, n};
}

// One unquoted key=value pair, the value at from.
void take_pair(string_view key, string_view t, size_t from, size_t len,
	       bool temp_disabled, EventTextFields *f)
{
	const string_view v = t.substr(from, len);
	if (key == "bssid") {
		if (len == MAC_TEXT && mac_text_at(t, from) && !f->bssid.at.set)
			set(&f->bssid, t, from, len);
	} else if (key == "reason" && !temp_disabled) {
		take_number(&f->reason, v, CODE_MAX, from);
	} else if (key == "status_code") {
		take_number(&f->status_code, v, CODE_MAX, from);
	} else if (key == "freq") {
		take_number(&f->freq, v, FREQ_MAX, from);
	}
}

// A quoted value from its opening quote at q: the position of the quote
// that closes it (a backslash passes over the byte after it), or NONE.
size_t closing_quote(string_view t, size_t q)
{
	size_t i = q + 1;
	while (i < t.size() && t[i] != t[q])
		i += t[i] == '\\' ? 2 : 1;
	return i < t.size() ? i : NONE;
}

// The key=value pairs from pos, each at a word's start or just inside a
// '['; a quoted value is passed over whole, and one that never closes
// ends the reading.
void pairs_of(string_view t, size_t pos, bool temp_disabled, EventTextFields *f)
{
	while (pos < t.size()) {
		if (t[pos] == ' ') {
			++pos;
			continue;
		}
		const bool bracketed = t[pos] == '[';
		const size_t start = bracketed ? pos + 1 : pos;
		const size_t key_end = run_end(
			t, start, [](char c) { return c != '=' && c != ' '; });
		if (key_end == start || at(t, key_end) != '=') {
			const size_t space = t.find(' ', pos);
			pos = space == NONE ? t.size() : space + 1;
			continue;
		}
		const string_view key = t.substr(start, key_end - start);
		const size_t value = key_end + 1;
		const char first = at(t, value);
		if (first == '"' || first == '\'') {
			const size_t close = closing_quote(t, value);
			if (close == NONE)
				return;
			if (first == '"' && key == "ssid" && !f->ssid.at.set)
				set(&f->ssid, t, value + 1, close - value - 1);
			pos = close + 1;
			continue;
		}
		const size_t end = run_end(t, value, [bracketed](char c) {
			return c != ' ' && !(bracketed && c == ']');
		});
		take_pair(key, t, value, end - value, temp_disabled, f);
		pos = end;
	}
}

// "Trying to associate with ADDRESS (SSID='...' freq=N MHz)", from the
// address at pos. The supplicant leaves a "'" in an SSID as it is: the
// SSID ends at the last "' freq=".
void take_trying(string_view t, size_t pos, EventTextFields *f)
{
	mac_at(t, pos, f);
	if (!mac_text_at(t, pos) || !starts_at(t, pos + MAC_TEXT, " (SSID='"))
		return;
	const size_t ssid_from = pos + MAC_TEXT + 8;
	static constexpr string_view TAIL = "' freq=";
	const size_t last = t.rfind(TAIL);
	if (last == NONE || last < ssid_from)
		return;
	set(&f->ssid, t, ssid_from, last - ssid_from);
	const size_t freq_at = last + TAIL.size();
	const size_t digits_end = run_end(t, freq_at, digit);
	if (digits_end > freq_at && starts_at(t, digits_end, " MHz)"))
		take_number(&f->freq, t.substr(freq_at, digits_end - freq_at),
			    FREQ_MAX, freq_at);
}

// "EAP vendor V method M (NAME)", from pos: the name.
void take_method(string_view t, size_t pos, EventTextFields *f)
{
	if (!starts_at(t, pos, "EAP vendor "))
		return;
	const size_t vendor = pos + 11;
	const size_t vendor_end = not_space_end(t, vendor);
	if (vendor_end == vendor || !starts_at(t, vendor_end, " method "))
		return;
	const size_t number = vendor_end + 8;
	const size_t number_end = not_space_end(t, number);
	if (number_end == number || !starts_at(t, number_end, " ("))
		return;
	const size_t from = number_end + 2;
	const size_t end = run_end(t, from, [](char c) {
		return alnum(c) || c == '-' || c == '_' || c == '.';
	});
	if (end > from && at(t, end) == ')')
		set(&f->method, t, from, end - from);
}

// Events whose text after the name is another party's free text: no
// pairs are read from them.
bool free_text_event(string_view name)
{
	return name == "CTRL-EVENT-EAP-STATUS" ||
	       name == "CTRL-EVENT-EAP-TLS-CERT-ERROR" ||
	       name == "CTRL-EVENT-EAP-METHOD" ||
	       name.substr(0, 20) == "CTRL-EVENT-EAP-PEER-";
}

void take_event(string_view t, size_t pos, size_t name_end, EventTextFields *f)
{
	const string_view name = t.substr(pos, name_end - pos);
	const size_t rest = name_end + 1;
	if (name == "CTRL-EVENT-EAP-METHOD")
		take_method(t, rest, f);
	else if (name == "CTRL-EVENT-CONNECTED" &&
		 starts_at(t, rest, "- Connection to "))
		mac_at(t, rest + 16, f);
	else if (name == "CTRL-EVENT-AUTH-REJECT")
		mac_at(t, rest, f);
	if (!free_text_event(name))
		pairs_of(t, rest, name == "CTRL-EVENT-SSID-TEMP-DISABLED", f);
}

} // namespace

EventTextFields read_event_text(string_view t)
{
	EventTextFields f;
	const size_t pos = interface_of(t, &f);
	static constexpr string_view TRYING = "Trying to associate with ";
	static constexpr string_view ASSOCIATED = "Associated with ";
	if (starts_at(t, pos, TRYING)) {
		take_trying(t, pos + TRYING.size(), &f);
	} else if (starts_at(t, pos, ASSOCIATED)) {
		mac_at(t, pos + ASSOCIATED.size(), &f);
	} else {
		const size_t name_end = event_name_end(t, pos);
		if (name_end != NONE)
			take_event(t, pos, name_end, &f);
	}
	return f;
}

} // namespace wifilog
