#include "frame_text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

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
	for (size_t i = s.from; i <= s.to; ++i)
		if (frame[i] != 0)
			return false;
	return true;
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

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at p, with n bytes left, or 0: RFC 3629's forms only (no overlong
// form, no surrogate, nothing above U+10FFFF).
size_t utf8_sequence(const unsigned char *p, size_t n)
{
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

// How a byte that cannot stand as it is gets written.
const char *escape_form(Quoting how, unsigned char c)
{
	if (how == READABLE)
		return "\\x%02x";
	return c < 0x80 ? "\\u%04x" : "\\udc%02x";
}

// A field as a quoted string on one line, whatever its bytes. Printable
// ASCII stays, with quotes and backslashes escaped. Readable: every other
// byte is \xHH. JSON: well-formed UTF-8 stays as it is, control bytes are
// \u00HH, and each byte outside well-formed UTF-8 is the lone surrogate
// \udcHH, which no text can hold, so the bytes come back exactly (as
// Python's "surrogateescape" error handler gives them).
std::string quote(const std::string &text, Quoting how)
{
	const auto *bytes =
		reinterpret_cast<const unsigned char *>(text.data());
	std::string out = "\"";
	for (size_t i = 0; i < text.size();) {
		const unsigned char c = bytes[i];
		const size_t utf8 =
			how == JSON && c >= 0x80
				? utf8_sequence(bytes + i, text.size() - i)
				: 0;
		char esc[8];
		if (utf8 > 0) {
			out.append(text, i, utf8);
			i += utf8;
			continue;
		}
		if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
		} else if (c >= 0x20 && c < 0x7f) {
			out += static_cast<char>(c);
		} else {
			snprintf(esc, sizeof esc, escape_form(how, c), c);
			out += esc;
		}
		++i;
	}
	return out + "\"";
}

// When a frame was read, in RFC 3339 UTC to the microsecond.
std::string time_text(const timespec &t)
{
	struct tm utc;
	const time_t secs = t.tv_sec;
	char text[40];
	if (gmtime_r(&secs, &utc) == nullptr ||
	    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
		return "0000-00-00T00:00:00.000000Z";
	char frac[24];
	snprintf(frac, sizeof frac, ".%06ldZ", t.tv_nsec / 1000);
	return std::string(text) + frac;
}

// Time and sender at the head of a readable line, the way logcat begins
// its lines; nothing for what a capture did not keep.
std::string text_stamps(const Record &r)
{
	std::string out;
	if (r.timed)
		out = time_text(r.time) + " ";
	const Sender &s = *r.sender;
	if (s.known)
		out += "pid=" + std::to_string(s.pid) +
		       " uid=" + std::to_string(s.uid) +
		       " comm=" + quote(s.comm, READABLE) + " ";
	return out;
}

// The same as JSON members, null where a capture did not keep them.
std::string json_stamps(const Record &r)
{
	const Sender &s = *r.sender;
	std::string out = "\"time\":";
	out += r.timed ? "\"" + time_text(r.time) + "\"," : "null,";
	if (!s.known)
		return out + "\"pid\":null,\"uid\":null,\"gid\":null,"
			     "\"comm\":null,";
	return out + "\"pid\":" + std::to_string(s.pid) +
	       ",\"uid\":" + std::to_string(s.uid) +
	       ",\"gid\":" + std::to_string(s.gid) +
	       ",\"comm\":" + quote(s.comm, JSON) + ",";
}

} // namespace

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
	return quote(text, READABLE);
}

std::string record_line(const Record &r, bool json)
{
	const unsigned char *frame = r.frame;
	const int32_t logtype = int_at(frame, AT(logtype));
	const bool is_event = logtype == 0;
	const std::string event =
		is_event ? text_at(frame, AT(event), SIZE(event)) : "";
	const std::string name =
		is_event ? text_at(frame, AT(name), SIZE(name)) : "";
	const int32_t force = is_event ? int_at(frame, AT(force)) : 0;
	const std::string title =
		is_event ? "" : text_at(frame, AT(title), SIZE(title));
	const std::string msg =
		is_event ? "" : text_at(frame, AT(msg), SIZE(msg));
	const unsigned long long conn = r.sender->conn;

	char head[96];
	if (json) {
		snprintf(head, sizeof head, "\"conn\":%llu,\"logtype\":%d,",
			 conn, static_cast<int>(logtype));
		return "{" + json_stamps(r) + head +
		       "\"event\":" + quote(event, JSON) +
		       ",\"name\":" + quote(name, JSON) +
		       ",\"force\":" + std::to_string(force) +
		       ",\"title\":" + quote(title, JSON) +
		       ",\"msg\":" + quote(msg, JSON) + "}\n";
	}
	if (is_event) {
		snprintf(head, sizeof head,
			 "event conn=%llu logtype=0 force=%d", conn,
			 static_cast<int>(force));
		return text_stamps(r) + head +
		       " name=" + quote(name, READABLE) +
		       " event=" + quote(event, READABLE) + "\n";
	}
	snprintf(head, sizeof head, "blackbox conn=%llu logtype=%d", conn,
		 static_cast<int>(logtype));
	return text_stamps(r) + head + " title=" + quote(title, READABLE) +
	       " msg=" + quote(msg, READABLE) + "\n";
}
