// An attempt's line: readable, or one JSON object.
#include "answers.h"

#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <utility>

// Turns one Attempt into a line of text ending in a newline, either a JSON object or a
// sentence-like form. attempt_line clears the output and picks one of two builders, which append
// to that same string piece by piece. Both take their durations from ms_text, which rests on the
// integer difference in us_between. No state is kept between calls.
std::string utc_time(const timespec &t)
{
	std::string text;
	append_utc_time(t, 3, &text);
	return text;
}

// Seconds are subtracted as integers before the conversion to double, so large epoch values cost
// no precision. The nanosecond part may be negative: 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
double ms_between(const timespec &a, const timespec &b)
{
	return static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 +
	       static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
}

long long us_between(const timespec &a, const timespec &b)
{
	// Clamped to this, the seconds become at most 9e18 ns, which leaves room below the 64-bit
	// limit of about 9.22e18 for the nanoseconds and the rounding.
	constexpr long long MOST_S = 9000000000LL; // about 285 years
	const long long s = std::max(
		-MOST_S,
		std::min(MOST_S, static_cast<long long>(b.tv_sec) -
					 static_cast<long long>(a.tv_sec)));
	const long long ns = s * 1000000000LL + (b.tv_nsec - a.tv_nsec);
	// Division truncates toward zero, so half a microsecond is added away from zero first: 1500 ns
	// gives 2, -1500 ns gives -2.
	return (ns >= 0 ? ns + 500 : ns - 500) / 1000;
}

// False leaves *us untouched. An attempt begun before the log has only its first logged event as
// start, so its length is unknown.
bool attempt_duration_us(const Attempt &a, long long *us)
{
	if (!a.timed || a.begun_before_log)
		return false;
	*us = us_between(a.start, a.end);
	return true;
}

namespace {

// ms with three decimals, from the ns between two times: integer work,
// a line's every figure costs no floating-point formatting.
std::string ms_text(const timespec &a, const timespec &b)
{
	const long long us = us_between(a, b);
	const long long whole = us / 1000, frac = us % 1000;
	char text[32];
	char *p = text;
	// A whole part of zero loses the sign: -250 us splits into 0 and -250, and needs the minus by
	// hand to read -0.250. For -1250 us, to_chars writes it with the -1.
	if (us < 0 && whole == 0)
		*p++ = '-';
	p = std::to_chars(p, text + sizeof text, whole).ptr;
	*p++ = '.';
	const long long f = frac < 0 ? -frac : frac;
	*p++ = static_cast<char>('0' + f / 100);
	*p++ = static_cast<char>('0' + f / 10 % 10);
	*p++ = static_cast<char>('0' + f % 10);
	return std::string(text, p);
}

void json_key(const char *key, std::string *out)
{
	*out += ",\"";
	*out += key;
	*out += "\":";
}

void json_text(const char *key, const std::string &v, std::string *out)
{
	json_key(key, out);
	// Empty stands for unknown and becomes null, which is how the callers leave out a time or a
	// code's name.
	if (v.empty())
		*out += "null";
	else
		append_quoted(v, Quoting::JSON, out);
}

void json_number(const char *key, int v, std::string *out)
{
	// A negative value means not given; zero is a real value and is printed.
	json_key(key, out);
	*out += v < 0 ? "null" : std::to_string(v);
}

void json_line(const Attempt &a, std::string *out)
{
	// json_key puts a comma before its key, so the schema member has to be written first, without
	// it.
	const bool disconnection = a.kind == Attempt::DISCONNECTION;
	*out += "{\"schema\":";
	*out += std::to_string(ATTEMPT_SCHEMA);
	json_key("kind", out);
	*out += disconnection ? "\"disconnection\"" : "\"attempt\"";
	json_text("device", a.device, out);
	json_text("capture", a.capture, out);
	json_text("iface", a.iface, out);
	json_text("start", a.timed ? utc_time(a.start) : "", out);
	json_text("end", a.timed ? utc_time(a.end) : "", out);
	json_key(disconnection ? "connected_ms" : "duration_ms", out);
	*out += a.timed && !a.begun_before_log ? ms_text(a.start, a.end)
					       : "null";
	json_text("bssid", a.bssid, out);
	json_text("ssid", a.ssid, out);
	json_text("method", a.method, out);
	json_text("outcome", a.outcome, out);
	json_text("cause", a.cause, out);
	json_text("class", a.klass, out);
	json_number("reason", a.reason, out);
	json_text("reason_name", a.reason >= 0 ? reason_name(a.reason) : "",
		  out);
	json_number("status_code", a.status_code, out);
	json_text("status_name",
		  a.status_code >= 0 ? status_name(a.status_code) : "", out);
	json_key("locally_generated", out);
	*out += a.locally_generated < 0	   ? "null"
		: a.locally_generated != 0 ? "true"
					   : "false";
	// Holds each status in order, repeats included, while status_code above is the first of them;
	// with none it is an empty array.
	json_key("status_codes", out);
	*out += '[';
	for (size_t i = 0; i < a.status_codes.size(); ++i) {
		if (i > 0)
			*out += ',';
		*out += std::to_string(a.status_codes[i]);
	}
	*out += ']';
	json_key("begun_before_log", out);
	*out += a.begun_before_log ? "true" : "false";
	json_number("auth_failures", a.auth_failures, out);
	json_key("disabled_s", out);
	*out += a.disabled_s < 0 ? "null" : std::to_string(a.disabled_s);
	json_text("disabled_reason", a.disabled_reason, out);
	json_number("eap_starts", static_cast<int>(a.eap_starts), out);
	if (disconnection) {
		json_number("beacon_losses", static_cast<int>(a.beacon_losses),
			    out);
		json_key("restarted", out);
		*out += a.restarted ? "true" : "false";
	}
	if (!disconnection) {
		json_key("stages", out);
		*out += '[';
		// Each ms counts from the attempt's start, not from the stage before: stages at 0, 20 and
		// 50 ms print just those figures.
		for (const StageTime &s : a.stages) {
			if (&s != &a.stages.front())
				*out += ',';
			*out += "{\"stage\":\"";
			*out += stage_name(s.stage);
			*out += "\",\"ms\":";
			*out += a.timed ? ms_text(a.start, s.at) : "null";
			*out += '}';
		}
		*out += ']';
	}
	*out += "}\n";
}

void readable_line(const Attempt &a, std::string *out)
{
	const bool disconnection = a.kind == Attempt::DISCONNECTION;
	// A line is at the time it tells of: an attempt's start, a
	// connection's end.
	if (a.timed)
		*out += utc_time(disconnection ? a.end : a.start) + ' ';
	*out += a.iface;
	if (disconnection) {
		*out += " disconnected";
		if (a.timed)
			*out += " after " + ms_text(a.start, a.end) +
				" ms connected";
	} else {
		*out += " attempt ";
		*out += a.outcome;
		// Tested before timed, as such an attempt may have times too, but they would give too
		// short a duration.
		if (a.begun_before_log)
			*out += " (begun before the log)";
		else if (a.timed)
			*out += " in " + ms_text(a.start, a.end) + " ms";
	}
	*out += " class=";
	append_quoted(a.klass, Quoting::READABLE, out);
	if (!a.cause.empty()) {
		*out += " cause=";
		append_quoted(a.cause, Quoting::READABLE, out);
	}
	if (a.locally_generated >= 0)
		*out += " locally_generated=" +
			std::to_string(a.locally_generated);
	// The first element's spelled-out type sets that of the whole list; its reference member
	// avoids copying the strings.
	for (const auto &[key, value] :
	     {std::pair<const char *, const std::string &>{"bssid", a.bssid},
	      {"ssid", a.ssid},
	      {"method", a.method}})
		if (!value.empty()) {
			*out += ' ';
			*out += key;
			*out += '=';
			append_quoted(value, Quoting::READABLE, out);
		}
	if (!a.stages.empty()) {
		*out += " stages=\"";
		for (const StageTime &s : a.stages) {
			if (&s != &a.stages.front())
				*out += ", ";
			*out += stage_name(s.stage);
			if (a.timed)
				*out += ' ' + ms_text(a.start, s.at);
		}
		*out += '"';
	}
	for (const auto &[key, value] :
	     {std::pair<const char *, const std::string &>{"device", a.device},
	      {"capture", a.capture}})
		if (!value.empty()) {
			*out += ' ';
			*out += key;
			*out += '=';
			append_quoted(value, Quoting::READABLE, out);
		}
	*out += '\n';
}

} // namespace

void attempt_line(const Attempt &a, bool json, std::string *out)
{
	// The builders only append, so a string reused from an earlier line must be emptied here.
	out->clear();
	if (json)
		json_line(a, out);
	else
		readable_line(a, out);
}
