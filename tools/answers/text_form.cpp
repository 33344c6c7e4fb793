// The text forms every output writes: quoted strings on one line, UTF-8
// sequences, RFC 3339 times.
#include "answers.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// Whether a byte stands as it is in a quoted text: printable ASCII but
// the quote and the backslash.
struct PlainBytes {
	bool plain[256] = {};
	constexpr PlainBytes()
	{
		for (int c = 0x20; c < 0x7f; ++c)
			plain[c] = c != '"' && c != '\\';
	}
};
constexpr PlainBytes PLAIN_BYTES;

// Whether any of the eight bytes of w cannot stand as it is: below a
// space, DEL or above, a quote or a backslash. Each test looks at all
// eight bytes at once, a byte's top bit in its result marking the byte; a
// byte that stands is marked only when another one is (a borrow or carry
// comes only from a marked byte), so the answer is exact.
bool any_escaped(uint64_t w)
{
	constexpr uint64_t ones = 0x0101010101010101, tops = ones << 7;
	const auto any_zero = [](uint64_t v) { return (v - ones) & ~v & tops; };
	const uint64_t below_space = (w - ones * 0x20) & ~w;
	const uint64_t del_or_above = (w + ones * (0x7f - 0x7e)) | w;
	return ((below_space | del_or_above) & tops) != 0 ||
	       any_zero(w ^ (ones * '"')) != 0 ||
	       any_zero(w ^ (ones * '\\')) != 0;
}

// Where the run of bytes that stand as they are, from i on, ends: eight
// bytes at a time, then the word that holds the first that does not, byte
// by byte.
size_t plain_run_end(const unsigned char *bytes, size_t i, size_t len)
{
	uint64_t w;
	while (len - i >= sizeof w) {
		memcpy(&w, bytes + i, sizeof w);
		if (any_escaped(w))
			break;
		i += sizeof w;
	}
	while (i < len && PLAIN_BYTES.plain[bytes[i]])
		++i;
	return i;
}

// How a byte that cannot stand as it is gets written: readable \xHH;
// in JSON \u00HH for ASCII, the lone surrogate \udcHH for the rest.
void append_escape(Quoting how, unsigned char c, std::string *out)
{
	static const char hex[] = "0123456789abcdef";
	if (c == '"' || c == '\\') {
		const char pair[] = {'\\', static_cast<char>(c)};
		out->append(pair, sizeof pair);
		return;
	}
	const char *head = how == Quoting::READABLE ? "\\x"
			   : c < 0x80		    ? "\\u00"
						    : "\\udc";
	out->append(head);
	const char digits[] = {hex[c >> 4], hex[c & 0xf]};
	out->append(digits, sizeof digits);
}

// The quoted form of append_quoted, appended to out.
void quote(const char *text, size_t len, Quoting how, std::string *out)
{
	const auto *bytes = reinterpret_cast<const unsigned char *>(text);
	*out += '"';
	for (size_t i = 0; i < len;) {
		// A run that stays as it is goes in one append.
		const size_t run = plain_run_end(bytes, i, len);
		out->append(text + i, run - i);
		if ((i = run) == len)
			break;
		const unsigned char c = bytes[i];
		const size_t utf8 = how == Quoting::JSON && c >= 0x80
					    ? utf8_length(bytes + i, len - i)
					    : 0;
		if (utf8 > 0) {
			out->append(text + i, utf8);
			i += utf8;
			continue;
		}
		append_escape(how, c, out);
		++i;
	}
	*out += '"';
}

} // namespace

size_t utf8_length(const unsigned char *p, size_t n)
{
	if (p[0] < 0x80)
		return 1;
	size_t len;
	unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
	if (p[0] >= 0xc2 && p[0] <= 0xdf) {
		len = 2;
	} else if (p[0] >= 0xe0 && p[0] <= 0xef) {
		len = 3;
		lo = p[0] == 0xe0 ? 0xa0 : lo;
		hi = p[0] == 0xed ? 0x9f : hi;
	} else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
		len = 4;
		lo = p[0] == 0xf0 ? 0x90 : lo;
		hi = p[0] == 0xf4 ? 0x8f : hi;
	} else {
		return 0;
	}
	if (n < len || p[1] < lo || p[1] > hi)
		return 0;
	for (size_t k = 2; k < len; ++k)
		if (p[k] < 0x80 || p[k] > 0xbf)
			return 0;
	return len;
}

void append_utc_time(const timespec &t, int digits, std::string *out)
{
	// The date and time of day are worked out once a second, a thread's
	// own: no second is taken for one not yet worked out (-1 is a time).
	thread_local bool known = false;
	thread_local time_t last;
	thread_local char whole[32];
	if (!known || t.tv_sec != last) {
		struct tm utc;
		const time_t secs = t.tv_sec;
		if (gmtime_r(&secs, &utc) == nullptr ||
		    strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &utc) ==
			    0)
			snprintf(whole, sizeof whole, "0000-00-00T00:00:00");
		last = t.tv_sec;
		known = true;
	}
	digits = digits < 1 ? 1 : digits > 9 ? 9 : digits;
	long v = t.tv_nsec;
	for (int i = digits; i < 9; ++i)
		v /= 10;
	char frac[] = ".000000000Z";
	for (int i = digits; i >= 1; --i, v /= 10)
		frac[i] = static_cast<char>('0' + v % 10);
	frac[digits + 1] = 'Z';
	frac[digits + 2] = '\0';
	*out += whole;
	*out += frac;
}

void append_quoted(std::string_view text, Quoting how, std::string *out)
{
	quote(text.data(), text.size(), how, out);
}

std::string quoted(std::string_view text)
{
	std::string out;
	quote(text.data(), text.size(), Quoting::READABLE, &out);
	return out;
}
