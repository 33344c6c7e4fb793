#include "frame_text.h"

#include "event_fields.h"
#include "ieee80211_codes.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <charconv>

namespace {

// Offsets and sizes, from the record type that is the frame's layout.
#define AT(field) offsetof(wifi_event_record, field)
#define SIZE(field) sizeof(wifi_event_record::field)
constexpr size_t FRAME_TEXT_MAX = 100; // title and msg bytes a frame carries

struct Span {
	size_t from, to; // inclusive
};

bool zero(const unsigned char *frame, Span s)
{
	static const unsigned char zeros[WIFI_FRAME_SIZE] = {};
	return memcmp(frame + s.from, zeros, s.to - s.from + 1) == 0;
}

int32_t int_at(const unsigned char *frame, size_t offset)
{
	int32_t v;
	memcpy(&v, frame + offset, sizeof v);
	return v;
}

// The text of a field: its bytes up to the first NUL inside it.
std::string text_at(const unsigned char *frame, size_t offset, size_t size)
{
	const char *p = reinterpret_cast<const char *>(frame + offset);
	return std::string(p, strnlen(p, size));
}

enum Quoting { READABLE, JSON };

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
	const char *head = how == READABLE ? "\\x"
			   : c < 0x80	   ? "\\u00"
					   : "\\udc";
	out->append(head);
	const char digits[] = {hex[c >> 4], hex[c & 0xf]};
	out->append(digits, sizeof digits);
}

// A field as a quoted string on one line, whatever its bytes, appended to
// out. Printable ASCII stays, with quotes and backslashes escaped.
// Readable: every other byte is \xHH. JSON: well-formed UTF-8 stays as it
// is, control bytes are \u00HH, and each byte outside well-formed UTF-8 is
// the lone surrogate \udcHH, which no text can hold, so the bytes come back
// exactly (as Python's "surrogateescape" error handler gives them).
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
		const size_t utf8 = how == JSON && c >= 0x80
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

// A text field of the frame: its bytes up to the first NUL inside it.
void quote_field(const unsigned char *frame, size_t offset, size_t size,
		 Quoting how, std::string *out)
{
	const char *p = reinterpret_cast<const char *>(frame + offset);
	quote(p, strnlen(p, size), how, out);
}

// When a frame was read, in RFC 3339 UTC to the microsecond.
void append_time(const timespec &t, std::string *out)
{
	append_utc_time(t, 6, out);
}

void append_number(long long v, std::string *out)
{
	char text[24];
	const std::to_chars_result r =
		std::to_chars(text, text + sizeof text, v);
	out->append(text, r.ptr);
}

// Time and sender at the head of a readable line, the way logcat begins
// its lines; nothing for what a capture did not keep.
void text_stamps(const Record &r, std::string *out)
{
	if (r.timed) {
		append_time(r.time, out);
		*out += ' ';
	}
	const Sender &s = *r.sender;
	if (!s.known)
		return;
	*out += "pid=";
	append_number(s.pid, out);
	*out += " uid=";
	append_number(s.uid, out);
	*out += " comm=";
	quote(s.comm, strnlen(s.comm, sizeof s.comm), READABLE, out);
	*out += ' ';
}

// The same as JSON members, null where a capture did not keep them.
void json_stamps(const Record &r, std::string *out)
{
	const Sender &s = *r.sender;
	*out += "\"time\":";
	if (r.timed) {
		*out += '"';
		append_time(r.time, out);
		*out += "\",";
	} else {
		*out += "null,";
	}
	if (!s.known) {
		*out += "\"pid\":null,\"uid\":null,\"gid\":null,\"comm\":null,";
		return;
	}
	*out += "\"pid\":";
	append_number(s.pid, out);
	*out += ",\"uid\":";
	append_number(s.uid, out);
	*out += ",\"gid\":";
	append_number(s.gid, out);
	*out += ",\"comm\":";
	quote(s.comm, strnlen(s.comm, sizeof s.comm), JSON, out);
	*out += ',';
}

// A text field of the frame as a JSON member's value, "" when the frame's
// group leaves it unset.
void json_field(const unsigned char *frame, bool set, size_t offset,
		size_t size, std::string *out)
{
	if (set)
		quote_field(frame, offset, size, JSON, out);
	else
		*out += "\"\"";
}

// The 802.11 numbers an event's text holds, read by event_fields. Most
// events hold neither, so a text without "reason=" or "status_code=" is
// not read at all.
struct EventCodes {
	int reason = -1, status = -1;
};

EventCodes event_codes(const unsigned char *frame)
{
	const char *p = reinterpret_cast<const char *>(frame + AT(event));
	const size_t len = strnlen(p, SIZE(event));
	if (memmem(p, len, "reason=", 7) == nullptr &&
	    memmem(p, len, "status_code=", 12) == nullptr)
		return {};
	static EventFields fields; // its strings' room kept from line to line
	event_fields(p, len, &fields);
	return {fields.reason, fields.status_code};
}

// " reason_name=NAME status_name=NAME", each where the text holds the
// number.
void text_code_names(const EventCodes &codes, std::string *out)
{
	if (codes.reason >= 0) {
		*out += " reason_name=";
		*out += reason_name(codes.reason);
	}
	if (codes.status >= 0) {
		*out += " status_name=";
		*out += status_name(codes.status);
	}
}

// The same as JSON members, each only where the text holds the number.
void json_code_names(const EventCodes &codes, std::string *out)
{
	if (codes.reason >= 0) {
		*out += ",\"reason_name\":\"";
		*out += reason_name(codes.reason);
		*out += '"';
	}
	if (codes.status >= 0) {
		*out += ",\"status_name\":\"";
		*out += status_name(codes.status);
		*out += '"';
	}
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
	// The date and time of day are worked out once a second.
	static time_t last = -1;
	static char whole[32] = "0000-00-00T00:00:00";
	if (t.tv_sec != last) {
		struct tm utc;
		const time_t secs = t.tv_sec;
		if (gmtime_r(&secs, &utc) == nullptr ||
		    strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &utc) ==
			    0)
			snprintf(whole, sizeof whole, "0000-00-00T00:00:00");
		last = t.tv_sec;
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

const char *frame_fault(const unsigned char *frame)
{
	const bool event_group = int_at(frame, AT(logtype)) == 0;
	if (frame[AT(event) + SIZE(event) - 1] != 0)
		return "event not terminated (byte 256)";
	if (!zero(frame, {AT(reserved1), AT(force) - 1}))
		return "name not terminated (reserved bytes 357-359)";
	if (frame[AT(title) + FRAME_TEXT_MAX] != 0)
		return "title not terminated (byte 464)";
	if (!zero(frame, {AT(msg) + FRAME_TEXT_MAX, AT(reserved2) - 1}))
		return "msg longer than 100 bytes (bytes 565-721)";
	if (!zero(frame, {AT(reserved2), AT(logtype) - 1}))
		return "reserved bytes 722-723 not zero";
	if (event_group && !zero(frame, {AT(title), AT(reserved2) - 1}))
		return "title or msg set in a supplicant event";
	if (!event_group && !zero(frame, {AT(event), AT(title) - 1}))
		return "event, name or force set in a black-box report";
	return nullptr;
}

FrameKey frame_key(const unsigned char *frame)
{
	const int32_t logtype = int_at(frame, AT(logtype));
	if (logtype == 0)
		return {true, 0, text_at(frame, AT(name), SIZE(name))};
	return {false, static_cast<int>(logtype),
		text_at(frame, AT(title), SIZE(title))};
}

std::string quoted(const std::string &text)
{
	std::string out;
	quote(text.data(), text.size(), READABLE, &out);
	return out;
}

void record_line(const Record &r, bool json, std::string *out)
{
	const unsigned char *frame = r.frame;
	const int32_t logtype = int_at(frame, AT(logtype));
	const bool is_event = logtype == 0;
	const long long conn = static_cast<long long>(r.sender->conn);
	out->clear();
	if (json) {
		*out += '{';
		json_stamps(r, out);
		*out += "\"conn\":";
		append_number(conn, out);
		*out += ",\"logtype\":";
		append_number(logtype, out);
		*out += ",\"event\":";
		json_field(frame, is_event, AT(event), SIZE(event), out);
		*out += ",\"name\":";
		json_field(frame, is_event, AT(name), SIZE(name), out);
		*out += ",\"force\":";
		append_number(is_event ? int_at(frame, AT(force)) : 0, out);
		*out += ",\"title\":";
		json_field(frame, !is_event, AT(title), SIZE(title), out);
		*out += ",\"msg\":";
		json_field(frame, !is_event, AT(msg), SIZE(msg), out);
		if (is_event)
			json_code_names(event_codes(frame), out);
		*out += "}\n";
		return;
	}
	text_stamps(r, out);
	*out += is_event ? "event conn=" : "blackbox conn=";
	append_number(conn, out);
	*out += " logtype=";
	append_number(logtype, out);
	if (is_event) {
		*out += " force=";
		append_number(int_at(frame, AT(force)), out);
		*out += " name=";
		quote_field(frame, AT(name), SIZE(name), READABLE, out);
		*out += " event=";
		quote_field(frame, AT(event), SIZE(event), READABLE, out);
		text_code_names(event_codes(frame), out);
	} else {
		*out += " title=";
		quote_field(frame, AT(title), SIZE(title), READABLE, out);
		*out += " msg=";
		quote_field(frame, AT(msg), SIZE(msg), READABLE, out);
	}
	*out += '\n';
}
