// A well-formed frame's line: readable, the way logcat writes its lines,
// or one JSON object.
#include "frames.h"

#include "answers/answers.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <charconv>

namespace {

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
	append_quoted({s.comm, strnlen(s.comm, sizeof s.comm)},
		      Quoting::READABLE, out);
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
	append_quoted({s.comm, strnlen(s.comm, sizeof s.comm)}, Quoting::JSON,
		      out);
	*out += ',';
}

// A text of the frame as a JSON member's value, "" when the frame's
// group leaves it unset.
void json_field(bool set, std::string_view text, std::string *out)
{
	if (set)
		append_quoted(text, Quoting::JSON, out);
	else
		*out += "\"\"";
}

// The 802.11 numbers an event's text holds, read by event_fields. Most
// events hold neither, so a text without "reason=" or "status_code=" is
// not read at all.
struct EventCodes {
	int reason = -1, status = -1;
};

EventCodes event_codes(std::string_view text)
{
	const char *p = text.data();
	const size_t len = text.size();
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

void record_line(const Record &r, const FrameView &v, bool json,
		 std::string *out)
{
	int32_t force;
	memcpy(&force, r.frame + offsetof(wifi_event_record, force),
	       sizeof force);
	const bool is_event = v.is_event;
	const long long conn = static_cast<long long>(r.sender->conn);
	out->clear();
	if (json) {
		*out += '{';
		json_stamps(r, out);
		*out += "\"conn\":";
		append_number(conn, out);
		*out += ",\"logtype\":";
		append_number(v.logtype, out);
		*out += ",\"event\":";
		json_field(is_event, v.text, out);
		*out += ",\"name\":";
		json_field(is_event, v.name, out);
		*out += ",\"force\":";
		append_number(is_event ? force : 0, out);
		*out += ",\"title\":";
		json_field(!is_event, v.name, out);
		*out += ",\"msg\":";
		json_field(!is_event, v.text, out);
		if (is_event)
			json_code_names(event_codes(v.text), out);
		*out += "}\n";
		return;
	}
	text_stamps(r, out);
	*out += is_event ? "event conn=" : "blackbox conn=";
	append_number(conn, out);
	*out += " logtype=";
	append_number(v.logtype, out);
	if (is_event) {
		*out += " force=";
		append_number(force, out);
		*out += " name=";
		append_quoted(v.name, Quoting::READABLE, out);
		*out += " event=";
		append_quoted(v.text, Quoting::READABLE, out);
		text_code_names(event_codes(v.text), out);
	} else {
		*out += " title=";
		append_quoted(v.name, Quoting::READABLE, out);
		*out += " msg=";
		append_quoted(v.text, Quoting::READABLE, out);
	}
	*out += '\n';
}
