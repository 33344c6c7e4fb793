// Connection attempts, followed per interface over the events.
#include "answers.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

// The classes an attempt's outcome falls in, named after the connection
// failures Android's Wi-Fi framework counts in its metrics, where the
// supplicant's events show them:
//   "none"                       connected
//   "roam"                       connected to another BSSID while connected
//   "association rejected"       CTRL-EVENT-ASSOC-REJECT
//   "association timed out"      CTRL-EVENT-ASSOC-REJECT ... timeout
//   "authentication failure"     CTRL-EVENT-AUTH-REJECT, CTRL-EVENT-EAP-FAILURE
//   "SSID temporarily disabled"  CTRL-EVENT-SSID-TEMP-DISABLED
//   "network not found"          CTRL-EVENT-NETWORK-NOT-FOUND
//   "disconnected"               CTRL-EVENT-DISCONNECTED before connecting,
//                                and the end of a connection
//   "superseded"                 a new attempt began before it had an outcome
//   "unknown"                    ended without an outcome

namespace {

const char *const STAGE_NAMES[] = {
	"association tried", "associated",  "EAP started",
	"EAP method",	     "EAP success", "connected",
};

enum class Kind {
	NONE,
	TRYING,
	ASSOCIATED,
	EAP_STARTED,
	EAP_METHOD,
	EAP_SUCCESS,
	EAP_FAILURE,
	CONNECTED,
	ASSOC_REJECT,
	AUTH_REJECT,
	TEMP_DISABLED,
	NOT_FOUND,
	DISCONNECTED,
	TERMINATING,
};

struct Named {
	std::string_view name;
	Kind kind;
};
const Named EVENT_KINDS[] = {
	{"Trying to associate", Kind::TRYING},
	{"Associated", Kind::ASSOCIATED},
	{"CTRL-EVENT-EAP-STARTED", Kind::EAP_STARTED},
	{"CTRL-EVENT-EAP-METHOD", Kind::EAP_METHOD},
	{"CTRL-EVENT-EAP-SUCCESS", Kind::EAP_SUCCESS},
	{"CTRL-EVENT-EAP-FAILURE", Kind::EAP_FAILURE},
	{"CTRL-EVENT-CONNECTED", Kind::CONNECTED},
	{"CTRL-EVENT-ASSOC-REJECT", Kind::ASSOC_REJECT},
	{"CTRL-EVENT-AUTH-REJECT", Kind::AUTH_REJECT},
	{"CTRL-EVENT-SSID-TEMP-DISABLED", Kind::TEMP_DISABLED},
	{"CTRL-EVENT-NETWORK-NOT-FOUND", Kind::NOT_FOUND},
	{"CTRL-EVENT-DISCONNECTED", Kind::DISCONNECTED},
	{"CTRL-EVENT-TERMINATING", Kind::TERMINATING},
};

Kind kind_of(const std::string &name)
{
	for (const Named &n : EVENT_KINDS)
		if (name == n.name)
			return n.kind;
	return Kind::NONE;
}

// Whether the word after the interface's name can be an attempt's event:
// the cheap look every event gets before its fields are read.
bool may_be_attempt_event(const char *text, size_t len)
{
	const char *space = static_cast<const char *>(memchr(text, ' ', len));
	if (space == nullptr)
		return false;
	const char *word = space + 1;
	const size_t left = len - static_cast<size_t>(word - text);
	static const char *const PREFIXES[] = {"CTRL-EVENT-", "Trying ",
					       "Associated "};
	return std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
			   [word, left](const char *prefix) {
				   const size_t n = strlen(prefix);
				   return left >= n &&
					  memcmp(word, prefix, n) == 0;
			   });
}

std::string status_cause(int code)
{
	const Ieee80211Code *c = status_code(code);
	return "status " + std::to_string(code) + ": " +
	       (c != nullptr ? c->text : status_name(code));
}

std::string reason_cause(int code)
{
	if (code < 0)
		return "disconnected";
	const Ieee80211Code *c = reason_code(code);
	return "disconnected: reason " + std::to_string(code) + ": " +
	       (c != nullptr ? c->text : reason_name(code));
}

// Whether a word of the text is exactly word.
bool has_word(const char *text, size_t len, const char *word)
{
	const std::string s(text, len);
	const size_t n = strlen(word);
	for (size_t at = s.find(word); at != std::string::npos;
	     at = s.find(word, at + 1))
		if ((at == 0 || s[at - 1] == ' ') &&
		    (at + n == s.size() || s[at + n] == ' '))
			return true;
	return false;
}

} // namespace

const char *stage_name(Stage s)
{
	return STAGE_NAMES[static_cast<int>(s)];
}

struct Attempts::Interface {
	Order::iterator in_order;
	std::unique_ptr<Attempt> open;
	// The connection the last attempt made, while it lasts.
	bool connected = false;
	bool connected_timed = false;
	timespec connected_at{};
	std::string connected_bssid, connected_ssid;
};

namespace {

struct Event {
	const char *text;
	size_t len;
	timespec time;
};

void keep_line(Attempt &a, const Event &e, bool keep_lines)
{
	if (!keep_lines)
		return;
	if (a.lines.size() < ATTEMPT_LINES_KEPT)
		a.lines.emplace_back(e.text, e.len);
	else
		++a.lines_left_out;
}

void reach(Attempt &a, Stage s, const Event &e)
{
	for (const StageTime &st : a.stages)
		if (st.stage == s)
			return;
	a.stages.push_back({s, e.time});
}

void take_names(Attempt &a, const EventFields &f)
{
	if (!f.bssid.empty())
		a.bssid = f.bssid;
	if (!f.ssid.empty())
		a.ssid = f.ssid;
	if (!f.method.empty())
		a.method = f.method;
}

void end_attempt(Attempt &a, const Event &e, const char *outcome,
		 const char *klass, std::string cause)
{
	a.end = e.time;
	a.outcome = outcome;
	a.klass = klass;
	a.cause = std::move(cause);
}

} // namespace

Attempts::Attempts(bool keep_lines) : keep_lines_(keep_lines) {}

Attempts::~Attempts() = default;

Attempts::Interface &Attempts::interface_of(const std::string &name)
{
	auto found = ifaces_.find(name);
	if (found != ifaces_.end()) {
		recent_.splice(recent_.begin(), recent_,
			       found->second->in_order);
		return *found->second;
	}
	if (ifaces_.size() >= INTERFACES_FOLLOWED)
		forget_oldest();
	recent_.push_front(name);
	auto iface = std::make_unique<Interface>();
	iface->in_order = recent_.begin();
	Interface &made = *iface;
	ifaces_.emplace(name, std::move(iface));
	return made;
}

void Attempts::forget_oldest()
{
	auto found = ifaces_.find(recent_.back());
	const Interface &iface = *found->second;
	if (iface.open) {
		Attempt &a = *iface.open;
		a.cause = "no longer followed: more than " +
			  std::to_string(INTERFACES_FOLLOWED) + " interfaces";
		ended_.push_back(std::move(a));
	}
	ifaces_.erase(found);
	recent_.pop_back();
}

void Attempts::event(const char *text, size_t len, bool timed,
		     const timespec &time)
{
	len = strnlen(text, len);
	if (!may_be_attempt_event(text, len))
		return;
	EventFields f;
	event_fields(text, len, &f);
	const Kind kind = kind_of(f.name);
	if (kind == Kind::NONE || f.iface.empty())
		return;
	++attempt_events_;
	const Event e{text, len, timed ? time : timespec{}};
	Interface &iface = interface_of(f.iface);

	// What only ends: a DISCONNECTED or TERMINATING with no attempt
	// open begins none.
	const bool ends_only =
		kind == Kind::DISCONNECTED || kind == Kind::TERMINATING;
	// An attempt begun while connected that ends with no outcome of its
	// own (a re-authentication) goes unsaid.
	if (iface.open && iface.open->while_connected &&
	    (kind == Kind::TRYING || ends_only))
		iface.open.reset();
	if (iface.open && kind == Kind::TRYING) {
		end_attempt(*iface.open, e, "failed", "superseded",
			    "superseded by a new attempt");
		ended_.push_back(std::move(*iface.open));
		iface.open.reset();
	}
	if (!iface.open && !ends_only) {
		iface.open = std::make_unique<Attempt>();
		Attempt &a = *iface.open;
		a.iface = f.iface;
		a.timed = timed;
		a.start = e.time;
		a.while_connected =
			iface.connected &&
			(kind == Kind::EAP_STARTED ||
			 kind == Kind::EAP_METHOD || kind == Kind::EAP_SUCCESS);
	}
	if (iface.open) {
		iface.open->end = e.time; // its last event, so far
		keep_line(*iface.open, e, keep_lines_);
		take_names(*iface.open, f);
	}
	Attempt *a = iface.open.get();
	auto finish = [&](const char *outcome, const char *klass,
			  std::string cause) {
		end_attempt(*a, e, outcome, klass, std::move(cause));
		ended_.push_back(std::move(*a));
		iface.open.reset();
	};
	// A connection's end, reported as a DISCONNECTION of its own.
	auto connection_ends = [&](std::string cause) {
		if (!iface.connected)
			return;
		Attempt d;
		d.kind = Attempt::DISCONNECTION;
		d.iface = f.iface;
		d.timed = iface.connected_timed && timed;
		d.start = iface.connected_at;
		d.end = e.time;
		d.bssid = iface.connected_bssid;
		d.ssid = iface.connected_ssid;
		d.outcome = "ended";
		d.klass = "disconnected";
		d.cause = std::move(cause);
		d.reason = f.reason;
		d.locally_generated = f.locally_generated;
		if (keep_lines_)
			d.lines.emplace_back(text, len);
		ended_.push_back(std::move(d));
		iface.connected = false;
	};

	switch (kind) {
	case Kind::TRYING:
		reach(*a, Stage::ASSOCIATION_TRIED, e);
		break;
	case Kind::ASSOCIATED:
		reach(*a, Stage::ASSOCIATED, e);
		break;
	case Kind::EAP_STARTED:
		reach(*a, Stage::EAP_STARTED, e);
		break;
	case Kind::EAP_METHOD:
		reach(*a, Stage::EAP_METHOD, e);
		break;
	case Kind::EAP_SUCCESS:
		reach(*a, Stage::EAP_SUCCESS, e);
		break;
	case Kind::CONNECTED: {
		reach(*a, Stage::CONNECTED, e);
		const bool roam =
			iface.connected && iface.connected_bssid != a->bssid;
		iface.connected = true;
		iface.connected_timed = timed;
		iface.connected_at = e.time;
		iface.connected_bssid = a->bssid;
		iface.connected_ssid = a->ssid;
		finish("connected", roam ? "roam" : "none",
		       roam ? "roamed" : "");
		break;
	}
	case Kind::EAP_FAILURE:
		finish("failed", "authentication failure", "EAP failure");
		break;
	case Kind::ASSOC_REJECT: {
		a->status_code = f.status_code;
		const bool timeout = has_word(text, len, "timeout");
		std::string cause = timeout ? "association timed out"
					    : "association rejected";
		if (f.status_code >= 0)
			cause = timeout ? cause + " (" +
						  status_cause(f.status_code) +
						  ")"
					: status_cause(f.status_code);
		finish("failed",
		       timeout ? "association timed out"
			       : "association rejected",
		       cause);
		break;
	}
	case Kind::AUTH_REJECT:
		a->status_code = f.status_code;
		finish("failed", "authentication failure",
		       f.status_code >= 0 ? "authentication rejected: " +
						    status_cause(f.status_code)
					  : "authentication rejected");
		break;
	case Kind::TEMP_DISABLED:
		finish("failed", "SSID temporarily disabled",
		       f.disabled_reason.empty() ? "SSID temporarily disabled"
						 : f.disabled_reason);
		break;
	case Kind::NOT_FOUND:
		finish("failed", "network not found", "network not found");
		break;
	case Kind::DISCONNECTED:
		if (a != nullptr) {
			a->reason = f.reason;
			a->locally_generated = f.locally_generated;
			finish("failed", "disconnected",
			       reason_cause(f.reason));
		}
		connection_ends(reason_cause(f.reason));
		break;
	case Kind::TERMINATING:
		if (a != nullptr)
			finish("ended", "unknown", "supplicant terminating");
		connection_ends("supplicant terminating");
		break;
	case Kind::NONE:
		break;
	}
}

void Attempts::close_all()
{
	for (const std::string &name : recent_) {
		Interface &iface = *ifaces_.at(name);
		if (iface.open && !iface.open->while_connected) {
			Attempt &a = *iface.open;
			a.cause = "no outcome before the end";
			ended_.push_back(std::move(a));
			iface.open.reset();
		}
	}
}

// The text forms.

std::string utc_time(const timespec &t)
{
	std::string text;
	append_utc_time(t, 3, &text);
	return text;
}

double ms_between(const timespec &a, const timespec &b)
{
	return static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 +
	       static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
}

namespace {

// ms with three decimals, from the ns between two times: integer work,
// a line's every figure costs no floating-point formatting.
std::string ms_text(const timespec &a, const timespec &b)
{
	const long long ns =
		(static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000000LL +
		(b.tv_nsec - a.tv_nsec);
	const long long us = (ns >= 0 ? ns + 500 : ns - 500) / 1000;
	const long long whole = us / 1000, frac = us % 1000;
	char text[32];
	char *p = text;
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
	if (v.empty())
		*out += "null";
	else
		append_quoted(v, Quoting::JSON, out);
}

void json_number(const char *key, int v, std::string *out)
{
	json_key(key, out);
	*out += v < 0 ? "null" : std::to_string(v);
}

void json_line(const Attempt &a, std::string *out)
{
	const bool disconnection = a.kind == Attempt::DISCONNECTION;
	*out += "{\"kind\":";
	*out += disconnection ? "\"disconnection\"" : "\"attempt\"";
	json_text("iface", a.iface, out);
	json_text("start", a.timed ? utc_time(a.start) : "", out);
	json_text("end", a.timed ? utc_time(a.end) : "", out);
	json_key(disconnection ? "connected_ms" : "duration_ms", out);
	*out += a.timed ? ms_text(a.start, a.end) : "null";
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
	if (!disconnection) {
		json_key("stages", out);
		*out += '[';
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
	if (a.timed)
		*out += utc_time(a.start) + ' ';
	*out += a.iface;
	if (disconnection) {
		*out += " disconnected";
		if (a.timed)
			*out += " after " + ms_text(a.start, a.end) +
				" ms connected";
	} else {
		*out += " attempt ";
		*out += a.outcome;
		if (a.timed)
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
	*out += '\n';
}

} // namespace

void attempt_line(const Attempt &a, bool json, std::string *out)
{
	out->clear();
	if (json)
		json_line(a, out);
	else
		readable_line(a, out);
}
