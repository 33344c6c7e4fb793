// The fields of a supplicant's event line, read as it prints them.
#include "answers.h"

#include <string.h>

#include <charconv>
#include <limits>
#include <string_view>

namespace {

// A view of part of the text; NULs are bytes like any other.
struct Text {
	const char *p;
	size_t n;

	bool starts_with(const char *prefix, size_t len) const
	{
		return n >= len && memcmp(p, prefix, len) == 0;
	}
	Text after(size_t k) const { return {p + k, n - k}; }
	bool equals(const char *word) const
	{
		const size_t len = strlen(word);
		return n == len && memcmp(p, word, len) == 0;
	}
};

template <size_t N> bool starts_with(Text t, const char (&prefix)[N])
{
	return t.starts_with(prefix, N - 1);
}

// The length of the word at the start of t: up to a space or the end.
size_t word_length(Text t)
{
	const void *space = memchr(t.p, ' ', t.n);
	return space == nullptr
		       ? t.n
		       : static_cast<size_t>(static_cast<const char *>(space) -
					     t.p);
}

// Text after the word at its start and the single space behind it.
Text after_word(Text t)
{
	const size_t len = word_length(t);
	return t.after(len < t.n ? len + 1 : len);
}

bool upper(char c)
{
	return c >= 'A' && c <= 'Z';
}
bool digit(char c)
{
	return c >= '0' && c <= '9';
}
bool hex_digit(char c)
{
	return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An event's name as the supplicant makes them: capitals, digits, '_'
// and '-', beginning with a capital and holding a '-' (CTRL-EVENT-...,
// WPA-EVENT-..., P2P-..., AP-STA-...).
bool event_name_word(Text w)
{
	if (w.n == 0 || !upper(w.p[0]))
		return false;
	bool dash = false;
	for (size_t i = 0; i < w.n; ++i) {
		const char c = w.p[i];
		if (!upper(c) && !digit(c) && c != '_' && c != '-')
			return false;
		dash = dash || c == '-';
	}
	return dash;
}

// A Linux interface's name (at most IFNAMSIZ - 1 = 15 bytes) of the
// characters interfaces are given in practice.
bool interface_word(Text w)
{
	if (w.n == 0 || w.n > 15)
		return false;
	for (size_t i = 0; i < w.n; ++i) {
		const char c = w.p[i];
		const bool lower = c >= 'a' && c <= 'z';
		if (!lower && !upper(c) && !digit(c) && c != '_' && c != '-' &&
		    c != '.' && c != '@')
			return false;
	}
	return true;
}

// An address as the supplicant prints one: six pairs of hex digits
// joined by ':', 17 bytes.
constexpr size_t MAC_TEXT = 17;
bool mac_at(Text t)
{
	if (t.n < MAC_TEXT)
		return false;
	for (size_t i = 0; i < MAC_TEXT; ++i) {
		const bool colon_place = i % 3 == 2;
		if (colon_place ? t.p[i] != ':' : !hex_digit(t.p[i]))
			return false;
	}
	return true;
}

// The address at the start of t, when one stands there as a whole word
// (followed by a space, a bracket or the end).
bool take_mac(Text t, std::string *out)
{
	if (!mac_at(t) ||
	    (t.n > MAC_TEXT && t.p[MAC_TEXT] != ' ' && t.p[MAC_TEXT] != ')'))
		return false;
	out->assign(t.p, MAC_TEXT);
	return true;
}

// A whole decimal number of digits only, in [0, max].
bool whole_number(Text v, long long max, long long *out)
{
	if (v.n == 0 || !digit(v.p[0]))
		return false;
	long long n = 0;
	const std::from_chars_result r = std::from_chars(v.p, v.p + v.n, n);
	if (r.ec != std::errc() || r.ptr != v.p + v.n || n > max)
		return false;
	*out = n;
	return true;
}

template <typename Int> void take_number(Text v, long long max, Int *field)
{
	long long n;
	if (*field < 0 && whole_number(v, max, &n))
		*field = static_cast<Int>(n);
}

constexpr long long CODE_MAX = 65535; // reason and status are 16 bits
constexpr long long INT_FIELD_MAX = std::numeric_limits<int>::max();
constexpr long long FREQ_MAX = 1000000; // MHz: well past any band

// A quoted value from just after its opening quote: its length, up to
// the closing quote (a backslash escapes the byte after it, as the
// supplicant's printf_encode writes \" and \\), or npos when it never
// closes.
constexpr size_t NO_CLOSE = static_cast<size_t>(-1);
size_t quoted_length(Text t, char quote)
{
	for (size_t i = 0; i < t.n; ++i) {
		if (t.p[i] == '\\')
			++i;
		else if (t.p[i] == quote)
			return i;
	}
	return NO_CLOSE;
}

// The SSID-TEMP-DISABLED reason: a word of capitals and '_'.
bool reason_word(Text v)
{
	if (v.n == 0)
		return false;
	for (size_t i = 0; i < v.n; ++i)
		if (!upper(v.p[i]) && v.p[i] != '_')
			return false;
	return true;
}

// ASSOC-REJECT's timeout=: the step that timed out.
void take_timeout(Text value, EventFields *out)
{
	for (const char *step : {"auth", "assoc", "scan"})
		if (value.equals(step)) {
			out->timeout = step;
			out->timed_out = true;
		}
}

// One key=value pair (value unquoted, already cut at its end).
void take_pair(Text key, Text value, bool temp_disabled, EventFields *out)
{
	if (key.equals("bssid")) {
		if (out->bssid.empty() && value.n == MAC_TEXT && mac_at(value))
			out->bssid.assign(value.p, value.n);
	} else if (key.equals("reason")) {
		if (temp_disabled) {
			if (out->disabled_reason.empty() && reason_word(value))
				out->disabled_reason.assign(value.p, value.n);
		} else {
			take_number(value, CODE_MAX, &out->reason);
		}
	} else if (key.equals("status_code")) {
		take_number(value, CODE_MAX, &out->status_code);
	} else if (key.equals("locally_generated")) {
		take_number(value, 1, &out->locally_generated);
	} else if (key.equals("freq")) {
		take_number(value, FREQ_MAX, &out->freq);
	} else if (key.equals("id")) {
		take_number(value, INT_FIELD_MAX, &out->id);
	} else if (key.equals("auth_failures")) {
		take_number(value, INT_FIELD_MAX, &out->auth_failures);
	} else if (key.equals("duration")) {
		take_number(value, std::numeric_limits<long>::max(),
			    &out->duration);
	} else if (key.equals("timeout") && !out->timed_out) {
		take_timeout(value, out);
	}
}

// The key=value pairs of t, each at the start of a word (or just inside
// a '['). A quoted value is passed over whole, so words inside it are not
// read as pairs; one that never closes ends the reading, since all after
// it may be its bytes.
void take_pairs(Text t, bool temp_disabled, EventFields *out)
{
	while (t.n > 0) {
		if (t.p[0] == ' ') {
			t = t.after(1);
			continue;
		}
		const bool bracketed = t.p[0] == '[';
		const Text word = bracketed ? t.after(1) : t;
		size_t k = 0;
		while (k < word.n && word.p[k] != '=' && word.p[k] != ' ')
			++k;
		if (k == 0 || k == word.n || word.p[k] != '=') {
			// An older supplicant's bare " timeout" on ASSOC-REJECT.
			if (!bracketed && Text{word.p, k}.equals("timeout") &&
			    out->name == "CTRL-EVENT-ASSOC-REJECT")
				out->timed_out = true;
			t = after_word(t);
			continue;
		}
		const Text key{word.p, k};
		Text rest = word.after(k + 1);
		if (rest.n > 0 && (rest.p[0] == '"' || rest.p[0] == '\'')) {
			const char quote = rest.p[0];
			const size_t len = quoted_length(rest.after(1), quote);
			if (len == NO_CLOSE)
				return;
			if (quote == '"' && key.equals("ssid") &&
			    out->ssid.empty())
				out->ssid.assign(rest.p + 1, len);
			t = rest.after(len + 2);
			continue;
		}
		size_t v = 0;
		while (v < rest.n && rest.p[v] != ' ' &&
		       !(bracketed && rest.p[v] == ']'))
			++v;
		take_pair(key, {rest.p, v}, temp_disabled, out);
		t = rest.after(v);
	}
}

// "Trying to associate with 02:..:05 (SSID='lab' freq=5180 MHz)", or
// "Trying to associate with SSID 'lab'". The SSID is printed with
// printf_encode, which leaves a "'" as it is, so its end is the last
// "' freq=" (or the last "'").
void take_trying(Text t, EventFields *out)
{
	if (starts_with(t, "SSID '")) {
		const Text ssid = t.after(6);
		if (ssid.n > 0 && ssid.p[ssid.n - 1] == '\'')
			out->ssid.assign(ssid.p, ssid.n - 1);
		return;
	}
	if (!take_mac(t, &out->bssid))
		return;
	const Text open = t.after(MAC_TEXT);
	if (!starts_with(open, " (SSID='"))
		return;
	const Text inner = open.after(8);
	static const char tail[] = "' freq=";
	constexpr size_t tail_len = sizeof tail - 1;
	for (size_t i = inner.n; i-- > 0;) {
		if (inner.n - i < tail_len ||
		    memcmp(inner.p + i, tail, tail_len) != 0)
			continue;
		out->ssid.assign(inner.p, i);
		Text freq = inner.after(i + tail_len);
		static const char mhz[] = " MHz)";
		freq.n = word_length(freq);
		if (inner.n - i - tail_len >= freq.n + sizeof mhz - 1 &&
		    memcmp(freq.p + freq.n, mhz, sizeof mhz - 1) == 0)
			take_number(freq, FREQ_MAX, &out->freq);
		return;
	}
}

// "EAP vendor 0 method 25 (PEAP) selected": the name in brackets.
void take_method(Text t, EventFields *out)
{
	if (!starts_with(t, "EAP vendor "))
		return;
	Text rest = after_word(after_word(t.after(4))); // past the vendor
	if (!starts_with(rest, "method "))
		return;
	rest = after_word(after_word(rest)); // past the method's number
	if (rest.n < 2 || rest.p[0] != '(')
		return;
	const Text inside = rest.after(1);
	size_t k = 0;
	while (k < inside.n && inside.p[k] != ')' && inside.p[k] != ' ' &&
	       static_cast<unsigned char>(inside.p[k]) > ' ' &&
	       static_cast<unsigned char>(inside.p[k]) < 0x7f)
		++k;
	if (k > 0 && k < inside.n && inside.p[k] == ')')
		out->method.assign(inside.p, k);
}

// Events whose text after the name is free text another party chooses
// (a certificate's subject, a status's parameter): no pairs are read
// from them.
bool free_text_event(Text name)
{
	return starts_with(name, "CTRL-EVENT-EAP-PEER-") ||
	       name.equals("CTRL-EVENT-EAP-STATUS") ||
	       name.equals("CTRL-EVENT-EAP-TLS-CERT-ERROR") ||
	       name.equals("CTRL-EVENT-EAP-METHOD");
}

// The last occurrence of what in t, or NO_CLOSE.
size_t last_of(Text t, const char *what)
{
	const size_t n = strlen(what);
	for (size_t i = t.n; i-- > 0;)
		if (t.n - i >= n && memcmp(t.p + i, what, n) == 0)
			return i;
	return NO_CLOSE;
}

// "reason=N depth=D subject='...' err='...'": the error, from the last
// " err='" (the subject, the server's to choose, comes before it) to the
// quote that closes it.
void take_cert_error(Text t, EventFields *out)
{
	const size_t at = last_of(t, " err='");
	if (at == NO_CLOSE)
		return;
	const Text err = t.after(at + 6);
	const void *close = memchr(err.p, '\'', err.n);
	if (close != nullptr)
		out->cert_error.assign(
			err.p,
			static_cast<size_t>(static_cast<const char *>(close) -
					    err.p));
}

// "status='local TLS alert' parameter='...'": the alert this side sent,
// which says why it refused the server.
void take_tls_alert(Text t, EventFields *out)
{
	static const char head[] = "status='local TLS alert' parameter='";
	if (!starts_with(t, head))
		return;
	const Text param = t.after(sizeof head - 1);
	if (param.n > 0 && param.p[param.n - 1] == '\'' &&
	    memchr(param.p, '\'', param.n - 1) == nullptr)
		out->tls_alert.assign(param.p, param.n - 1);
}

// The fields after an event's name, by the event's form.
void take_event(Text name, Text rest, EventFields *out)
{
	out->name.assign(name.p, name.n);
	if (name.equals("CTRL-EVENT-EAP-METHOD")) {
		take_method(rest, out);
		return;
	}
	if (name.equals("CTRL-EVENT-EAP-TLS-CERT-ERROR"))
		take_cert_error(rest, out);
	if (name.equals("CTRL-EVENT-EAP-STATUS"))
		take_tls_alert(rest, out);
	if (name.equals("CTRL-EVENT-CONNECTED") &&
	    starts_with(rest, "- Connection to "))
		take_mac(rest.after(16), &out->bssid);
	if (name.equals("CTRL-EVENT-AUTH-REJECT"))
		take_mac(rest, &out->bssid);
	if (!free_text_event(name))
		take_pairs(rest, name.equals("CTRL-EVENT-SSID-TEMP-DISABLED"),
			   out);
}

// The supplicant's own sentences that mark an attempt's steps: how each
// begins, the name it is given, and what follows its opening words.
enum class After { TRYING, ADDRESS, NOTHING };
struct Sentence {
	const char *opening; // up to the address, if one follows
	const char *name;
	After after;
};
const Sentence SENTENCES[] = {
	{"Trying to associate with ", "Trying to associate", After::TRYING},
	{"SME: Trying to authenticate with ", "SME: Trying to authenticate",
	 After::TRYING},
	{"Associated with ", "Associated", After::ADDRESS},
	{"WPA: Key negotiation completed with ",
	 "WPA: Key negotiation completed", After::ADDRESS},
	{"Authentication with ", "Authentication timed out", After::ADDRESS},
	{"WPA: 4-Way Handshake failed - pre-shared key may be incorrect",
	 "WPA: 4-Way Handshake failed", After::NOTHING},
};

// The sentence t starts with, or nullptr. "Authentication with X" is one
// only when "timed out." follows the address.
const Sentence *sentence_at(Text t)
{
	for (const Sentence &s : SENTENCES) {
		const size_t n = strlen(s.opening);
		if (!t.starts_with(s.opening, n))
			continue;
		if (s.name == std::string_view("Authentication timed out") &&
		    !(mac_at(t.after(n)) &&
		      starts_with(t.after(n + MAC_TEXT), " timed out.")))
			continue;
		return &s;
	}
	return nullptr;
}

// true when t starts with one of the sentences.
bool take_sentence(Text t, EventFields *out)
{
	const Sentence *s = sentence_at(t);
	if (s == nullptr)
		return false;
	out->name.assign(s->name);
	const Text rest = t.after(strlen(s->opening));
	if (s->after == After::TRYING)
		take_trying(rest, out);
	else if (s->after == After::ADDRESS)
		take_mac(rest, &out->bssid);
	return true;
}

// Whether t starts with an event: a name or one of the sentences.
bool event_at(Text t)
{
	Text w{t.p, word_length(t)};
	return event_name_word(w) || sentence_at(t) != nullptr;
}

// A level such as "<3>", which the control interface puts before an
// event's text.
Text past_level(Text t)
{
	if (t.n >= 3 && t.p[0] == '<' && digit(t.p[1]) && t.p[2] == '>')
		return t.after(3);
	return t;
}

void clear(EventFields *out)
{
	out->iface.clear();
	out->name.clear();
	out->bssid.clear();
	out->ssid.clear();
	out->disabled_reason.clear();
	out->method.clear();
	out->timeout.clear();
	out->timed_out = false;
	out->cert_error.clear();
	out->tls_alert.clear();
	out->freq = out->duration = -1;
	out->reason = out->status_code = out->locally_generated = out->id =
		out->auth_failures = -1;
}

} // namespace

bool event_fields(const char *text, size_t len, EventFields *out)
{
	clear(out);
	Text t = past_level({text, len});
	// A global control interface names the interface first.
	if (starts_with(t, "IFNAME=")) {
		const Text name = t.after(7);
		const Text word{name.p, word_length(name)};
		if (interface_word(word))
			out->iface.assign(word.p, word.n);
		t = past_level(after_word(t));
	} else {
		Text word{t.p, word_length(t)};
		if (word.n > 1 && word.p[word.n - 1] == ':')
			--word.n; // the printed form, "wlan0: EVENT"
		const Text rest = past_level(after_word(t));
		if (interface_word(word) && rest.n < t.n && event_at(rest)) {
			out->iface.assign(word.p, word.n);
			t = rest;
		}
	}
	if (take_sentence(t, out))
		return true;
	const Text name{t.p, word_length(t)};
	if (!event_name_word(name))
		return false;
	take_event(name, after_word(t), out);
	return true;
}
