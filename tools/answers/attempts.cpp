// Connection attempts, followed per interface over the events: one attempt
// per try, from where the supplicant begins it to its outcome, with the
// reports that come after a failure folded into it.
#include "answers.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

// The classes an attempt's outcome falls in, named after the connection
// failures Android's Wi-Fi framework counts in its metrics, where the
// supplicant's events show them:
//   "none"                       connected
//   "roam"                       connected to another BSSID while connected
//   "association rejected"       CTRL-EVENT-ASSOC-REJECT
//   "association timed out"      CTRL-EVENT-ASSOC-REJECT ... timeout=
//   "authentication failure"     CTRL-EVENT-AUTH-REJECT, EAP failure or no
//                                answer, a wrong password, "Authentication
//                                with ... timed out."
//   "SSID temporarily disabled"  SSID-TEMP-DISABLED of a reason not known
//   "network not found"          CTRL-EVENT-NETWORK-NOT-FOUND
//   "disconnected"               CTRL-EVENT-DISCONNECTED before connecting,
//                                and the end of a connection
//   "superseded"                 a new try began before it had an outcome
//   "unknown"                    ended without an outcome (a stop, the end)
//
// A try begins at "SME: Trying to authenticate with", "Trying to associate
// with", or, where neither is printed (wired 802.1X), at "Associated with"
// or EAP started on an idle interface. A failure is held until the next
// event that is not one of its own reports: SSID-TEMP-DISABLED (back-off,
// never an attempt), a disconnect, "4-Way Handshake failed", a repeated
// rejection, the TERMINATING of a supplicant that stopped.

namespace {

const char *const STAGE_NAMES[] = {
	"authentication tried", "association tried", "associated",
	"EAP started",		"EAP method",	     "EAP success",
	"keys negotiated",	"connected",
};

enum class Kind {
	NONE,
	AUTH_TRY,
	ASSOC_TRY,
	ASSOCIATED,
	EAP_STARTED,
	EAP_METHOD,
	EAP_SUCCESS,
	EAP_FAILURE,
	CERT_ERROR,
	EAP_STATUS,
	KEYS_DONE,
	PSK_MISMATCH,
	AUTH_TIMEOUT,
	CONNECTED,
	ASSOC_REJECT,
	AUTH_REJECT,
	TEMP_DISABLED,
	REENABLED,
	NOT_FOUND,
	BEACON_LOSS,
	DISCONNECTED,
	TERMINATING,
};

struct Named {
	std::string_view name;
	Kind kind;
};
const Named EVENT_KINDS[] = {
	{"SME: Trying to authenticate", Kind::AUTH_TRY},
	{"Trying to associate", Kind::ASSOC_TRY},
	{"Associated", Kind::ASSOCIATED},
	{"CTRL-EVENT-EAP-STARTED", Kind::EAP_STARTED},
	{"CTRL-EVENT-EAP-METHOD", Kind::EAP_METHOD},
	{"CTRL-EVENT-EAP-SUCCESS", Kind::EAP_SUCCESS},
	{"CTRL-EVENT-EAP-FAILURE", Kind::EAP_FAILURE},
	{"CTRL-EVENT-EAP-TLS-CERT-ERROR", Kind::CERT_ERROR},
	{"CTRL-EVENT-EAP-STATUS", Kind::EAP_STATUS},
	{"WPA: Key negotiation completed", Kind::KEYS_DONE},
	{"WPA: 4-Way Handshake failed", Kind::PSK_MISMATCH},
	{"Authentication timed out", Kind::AUTH_TIMEOUT},
	{"CTRL-EVENT-CONNECTED", Kind::CONNECTED},
	{"CTRL-EVENT-ASSOC-REJECT", Kind::ASSOC_REJECT},
	{"CTRL-EVENT-AUTH-REJECT", Kind::AUTH_REJECT},
	{"CTRL-EVENT-SSID-TEMP-DISABLED", Kind::TEMP_DISABLED},
	{"CTRL-EVENT-SSID-REENABLED", Kind::REENABLED},
	{"CTRL-EVENT-NETWORK-NOT-FOUND", Kind::NOT_FOUND},
	{"CTRL-EVENT-BEACON-LOSS", Kind::BEACON_LOSS},
	{"CTRL-EVENT-DISCONNECTED", Kind::DISCONNECTED},
	{"CTRL-EVENT-TERMINATING", Kind::TERMINATING},
};

Kind kind_of(const std::string &name)
{
	for (const Named &n : EVENT_KINDS)
		if (name.size() == n.name.size() && name == n.name)
			return n.kind;
	return Kind::NONE;
}

const char *const ATTEMPT_WORDS[] = {
	"CTRL-EVENT-", "Trying ", "Associated ",
	"SME: ",       "WPA: ",	  "Authentication "};

bool starts_with_attempt_word(const char *word, size_t left)
{
	return std::any_of(std::begin(ATTEMPT_WORDS), std::end(ATTEMPT_WORDS),
			   [word, left](const char *prefix) {
				   const size_t n = strlen(prefix);
				   return left >= n &&
					  memcmp(word, prefix, n) == 0;
			   });
}

// Whether the word after the interface's name can begin an attempt's
// event: the cheap look every event gets before its fields are read.
bool may_be_attempt_event(const char *text, size_t len)
{
	const char *space = static_cast<const char *>(memchr(text, ' ', len));
	if (space == nullptr)
		return false;
	const char *word = space + 1;
	return starts_with_attempt_word(word,
					len - static_cast<size_t>(word - text));
}

bool later(const timespec &a, const timespec &b)
{
	return a.tv_sec > b.tv_sec ||
	       (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

std::string status_cause(int code)
{
	const Ieee80211Code *c = status_code(code);
	return "status " + std::to_string(code) + ": " +
	       (c != nullptr ? c->text : status_name(code));
}

// A disconnect's reason as an engineer says it: the AP's in the
// standard's words, this station's own as its leaving.
std::string reason_cause(int code, int locally_generated)
{
	if (code < 0)
		return "disconnected";
	if (locally_generated == 1)
		return "disconnected by this station (reason " +
		       std::to_string(code) + ")";
	const Ieee80211Code *c = reason_code(code);
	return "disconnected: reason " + std::to_string(code) + ": " +
	       (c != nullptr ? c->text : reason_name(code));
}

// ASSOC-REJECT's timeout=: the step that got no answer.
std::string timeout_cause(const std::string &step)
{
	if (step == "auth")
		return "association timed out: no answer to 802.11 "
		       "authentication";
	if (step == "assoc")
		return "association timed out: no answer to the association "
		       "request";
	if (step == "scan")
		return "association timed out: scanning for the network";
	return "association timed out";
}

} // namespace

const char *stage_name(Stage s)
{
	return STAGE_NAMES[static_cast<int>(s)];
}

namespace {

// What ended a try, for the reports that may follow it.
enum class End {
	OPEN,
	CONNECTED,
	EAP_FAILURE,
	AUTH_TIMEOUT,
	REJECTED, // ASSOC-REJECT or AUTH-REJECT
	TEMP_DISABLED,
	NOT_FOUND,
	DISCONNECT, // a disconnect before it connected
	CONNECTION, // a connection's end (a DISCONNECTION)
	OTHER,
};

// An attempt (or a connection's end) and what its cause is made from.
struct Try {
	Attempt a;
	End end = End::OPEN;
	bool wrong_key = false;
	// A disconnect this station made came with its end: a TERMINATING
	// next says the supplicant stopped.
	bool local_leave = false;
	std::string cert_error, tls_alert;
	unsigned not_found = 0; // NETWORK-NOT-FOUND reports folded in
	// A disconnect with nothing before it in the log: an attempt only
	// once a report of a failed try follows (the 4-way handshake's, a
	// back-off); dropped unsaid otherwise.
	bool tentative = false;
};

bool eap_unanswered(const Attempt &a)
{
	if (a.eap_starts == 0)
		return false;
	return std::none_of(a.stages.begin(), a.stages.end(),
			    [](const StageTime &s) {
				    return s.stage == Stage::EAP_METHOD ||
					   s.stage == Stage::EAP_SUCCESS;
			    });
}

std::string starts_text(unsigned n)
{
	return std::to_string(n) + (n == 1 ? " start" : " starts");
}

// An attempt that ended without an outcome says so when its EAP never got
// an answer.
void note_eap_unanswered(Attempt &a)
{
	if (eap_unanswered(a))
		a.cause += " (EAP had no answer: " + starts_text(a.eap_starts) +
			   ")";
}

// The cause of a failed try, once its reports are in.
void settle(Try &t)
{
	Attempt &a = t.a;
	if (a.kind != Attempt::ATTEMPT || std::string(a.outcome) != "failed")
		return;
	if (t.wrong_key && t.end == End::TEMP_DISABLED) {
		a.cause = "wrong password"; // the back-off's word alone
		return;
	}
	if (t.wrong_key) {
		a.klass = "authentication failure";
		std::string how = "4-way handshake failed";
		if (t.end == End::AUTH_TIMEOUT)
			how = "authentication timed out";
		else if (a.reason == 15 && a.locally_generated != 1)
			how = "4-way handshake timed out: reason 15";
		else if (a.reason >= 0)
			how = reason_cause(a.reason, a.locally_generated);
		a.cause = "wrong password (" + how + ")";
		return;
	}
	if (t.end == End::EAP_FAILURE) {
		const std::string &why =
			!t.cert_error.empty() ? t.cert_error : t.tls_alert;
		a.cause = why.empty() ? "EAP failure: credentials rejected"
				      : "EAP failure: server certificate "
					"rejected (" +
						why + ")";
	}
	if (t.not_found > 1)
		a.cause = "network not found (" + std::to_string(t.not_found) +
			  " scans)";
}

// A stop's words for what it ended.
void stopped(Try &t, const char *cause)
{
	Attempt &a = t.a;
	if (a.kind == Attempt::ATTEMPT) {
		a.outcome = "ended";
		a.klass = "unknown";
	}
	a.cause = cause;
	if (a.kind == Attempt::ATTEMPT)
		note_eap_unanswered(a);
	t.end = End::OTHER;
}

void reach(Attempt &a, Stage s, const timespec &at)
{
	for (const StageTime &st : a.stages)
		if (st.stage == s)
			return;
	a.stages.push_back({s, at});
}

bool has_stage(const Attempt &a, Stage s)
{
	return std::any_of(a.stages.begin(), a.stages.end(),
			   [s](const StageTime &st) { return st.stage == s; });
}

void take_names(Attempt &a, const EventFields &f)
{
	// The zero address names no AP (a scan's timeout gives it).
	if (!f.bssid.empty() && f.bssid != "00:00:00:00:00:00")
		a.bssid = f.bssid;
	if (!f.ssid.empty())
		a.ssid = f.ssid;
	if (!f.method.empty())
		a.method = f.method;
}

// A status a rejection gave: the first is the attempt's status_code.
void take_status(Attempt &a, int code)
{
	if (code < 0)
		return;
	if (a.status_codes.empty())
		a.status_code = code;
	a.status_codes.push_back(code);
}

bool same_or_unknown(const std::string &a, const std::string &b)
{
	return a.empty() || b.empty() || a == b;
}

} // namespace

struct Attempts::Interface {
	Order::iterator in_order;
	std::unique_ptr<Try> open; // a try without an outcome yet
	// Records that ended but whose last reports may still come, in the
	// order they ended: at most an attempt and a connection's end.
	// (cppcheck misses the uses through Step.)
	// cppcheck-suppress unusedStructMember
	std::vector<Try> held;
	timespec last{}; // the latest event's time
	// The connection the last attempt made, while it lasts.
	bool connected = false;
	bool connected_timed = false;
	timespec connected_at{};
	// cppcheck-suppress unusedStructMember
	std::string connected_bssid;
	// cppcheck-suppress unusedStructMember
	std::string connected_ssid;
	unsigned beacon_losses = 0;
};

namespace {

struct Event {
	const char *text;
	size_t len;
	bool timed;
	timespec time;
	const EventFields &f;
};

} // namespace

// The work of one event on one interface: the rules above, with what ends
// going to ended.
class Attempts::Step {
public:
	Step(Attempts &view, Interface &iface, const Event &e)
		: view_(view), i_(iface), e_(e)
	{
	}

	void run(Kind kind);
	// Writes out what is held, settled.
	void release_held();
	void end_open(const char *cause);
	// at: when it ended, when not at this event (a restarted
	// supplicant's new try began earlier).
	void end_connection(std::string cause, bool restarted,
			    const timespec *at = nullptr);

private:
	bool refines_held(Kind kind);
	void keep_line(Attempt &a) const;
	Try &begin(bool before_log);
	void new_try(Stage stage);
	void go_on_or_begin(bool goes_on, Stage stage);
	Try *progress();
	void fail(End end, const char *klass, std::string cause);
	void emit(Try &t);
	void hold(Try &&t);
	void connected();
	void disconnected();

	Attempts &view_;
	Interface &i_;
	const Event &e_;
};

void Attempts::Step::keep_line(Attempt &a) const
{
	if (!view_.keep_lines_)
		return;
	if (a.lines.size() < ATTEMPT_LINES_KEPT)
		a.lines.emplace_back(e_.text, e_.len);
	else
		++a.lines_left_out;
}

void Attempts::Step::emit(Try &t)
{
	settle(t);
	view_.ended_.push_back(std::move(t.a));
}

void Attempts::Step::hold(Try &&t)
{
	i_.held.push_back(std::move(t));
}

void Attempts::Step::release_held()
{
	for (Try &t : i_.held)
		if (!t.tentative)
			emit(t);
	i_.held.clear();
}

// A new record of an attempt, begun at this event.
Try &Attempts::Step::begin(bool before_log)
{
	i_.open = std::make_unique<Try>();
	Attempt &a = i_.open->a;
	a.iface = e_.f.iface;
	a.timed = e_.timed;
	a.start = a.end = e_.time;
	a.begun_before_log = before_log;
	take_names(a, e_.f);
	return *i_.open;
}

void Attempts::Step::end_open(const char *cause)
{
	if (!i_.open)
		return;
	Try &t = *i_.open;
	if (!t.a.while_connected) {
		stopped(t, cause);
		emit(t);
	}
	i_.open.reset();
}

void Attempts::Step::end_connection(std::string cause, bool restarted,
				    const timespec *at)
{
	if (!i_.connected)
		return;
	Try t;
	Attempt &d = t.a;
	d.kind = Attempt::DISCONNECTION;
	d.iface = e_.f.iface;
	d.timed = i_.connected_timed && e_.timed;
	d.start = i_.connected_at;
	d.end = at != nullptr ? *at : e_.time;
	d.bssid = i_.connected_bssid;
	d.ssid = i_.connected_ssid;
	d.outcome = "ended";
	d.klass = "disconnected";
	d.cause = std::move(cause);
	d.beacon_losses = i_.beacon_losses;
	d.restarted = restarted;
	t.end = End::CONNECTION;
	i_.connected = false;
	i_.beacon_losses = 0;
	if (restarted) {
		emit(t);
		return;
	}
	d.reason = e_.f.reason;
	d.locally_generated = e_.f.locally_generated;
	t.local_leave = e_.f.locally_generated == 1;
	if (view_.keep_lines_)
		d.lines.emplace_back(e_.text, e_.len);
	hold(std::move(t));
}

// A try begins here: one open without an outcome is superseded (a
// re-authentication, dropped), and a connection to the same place, with
// no disconnect seen, has ended: the supplicant restarted.
void Attempts::Step::new_try(Stage stage)
{
	if (i_.open && i_.open->a.while_connected)
		i_.open.reset();
	if (i_.open) {
		Try &t = *i_.open;
		t.a.end = e_.time;
		t.a.outcome = "failed";
		t.a.klass = "superseded";
		t.a.cause = "superseded by a new attempt";
		emit(t);
		i_.open.reset();
	}
	// A roam stays in its network (the same SSID) and goes elsewhere
	// (another BSSID); any other try while connected ends the connection.
	if (i_.connected) {
		if (same_or_unknown(e_.f.bssid, i_.connected_bssid))
			end_connection("no disconnect seen: the supplicant "
				       "restarted",
				       true);
		else if (!same_or_unknown(e_.f.ssid, i_.connected_ssid))
			end_connection("no disconnect seen before a try for "
				       "another network",
				       true);
	}
	Try &t = begin(false);
	reach(t.a, stage, e_.time);
	// A roam's "Associated with" names no SSID: the connection's.
	if (i_.connected && t.a.ssid.empty())
		t.a.ssid = i_.connected_ssid;
}

// The try open reaches stage when it goes on with this event (a
// re-authentication never does); otherwise a new try begins at it.
void Attempts::Step::go_on_or_begin(bool goes_on, Stage stage)
{
	if (goes_on && !i_.open->a.while_connected) {
		reach(i_.open->a, stage, e_.time);
		take_names(i_.open->a, e_.f);
	} else {
		new_try(stage);
	}
}

// The try open, for a step past its start: one begun before the log when
// none is open on an idle interface; nullptr while connected with none
// open (a re-keying, a re-authentication seen from its middle).
Try *Attempts::Step::progress()
{
	if (i_.open)
		return i_.open.get();
	if (i_.connected)
		return nullptr;
	return &begin(true);
}

// The open try fails (or one of its own, begun before the log); it is held
// for the reports that follow.
void Attempts::Step::fail(End end, const char *klass, std::string cause)
{
	if (!i_.open)
		begin(true);
	Try t = std::move(*i_.open);
	i_.open.reset();
	t.a.end = e_.time;
	t.a.outcome = "failed";
	t.a.klass = klass;
	t.a.cause = std::move(cause);
	t.end = end;
	hold(std::move(t));
}

void Attempts::Step::connected()
{
	Try *t = progress();
	if (t == nullptr) {
		// Connected again where it stands (a re-keying prints it
		// again): nothing new. Elsewhere: a roam the driver made, told
		// only by its end, in the connection's network.
		if (same_or_unknown(e_.f.bssid, i_.connected_bssid))
			return;
		t = &begin(false);
		if (t->a.ssid.empty())
			t->a.ssid = i_.connected_ssid;
	}
	Attempt &a = t->a;
	if (a.while_connected)
		end_connection("no disconnect seen: the supplicant restarted",
			       true, &a.start);
	reach(a, Stage::CONNECTED, e_.time);
	a.end = e_.time;
	const bool roam = i_.connected && i_.connected_bssid != a.bssid &&
			  same_or_unknown(a.ssid, i_.connected_ssid);
	if (i_.connected && !roam)
		end_connection("no disconnect seen before a connection to "
			       "another network",
			       true, &a.start);
	i_.connected = true;
	i_.connected_timed = e_.timed;
	i_.connected_at = e_.time;
	i_.connected_bssid = a.bssid;
	i_.connected_ssid = a.ssid;
	i_.beacon_losses = 0;
	a.outcome = "connected";
	a.klass = roam ? "roam" : "none";
	a.cause = roam ? "roamed" : "";
	t->end = End::CONNECTED;
	emit(*t);
	i_.open.reset();
}

void Attempts::Step::disconnected()
{
	const EventFields &f = e_.f;
	if (i_.open && i_.open->a.while_connected)
		i_.open.reset();
	if (i_.open) {
		Attempt &a = i_.open->a;
		a.reason = f.reason;
		a.locally_generated = f.locally_generated;
		fail(End::DISCONNECT, "disconnected",
		     reason_cause(f.reason, f.locally_generated));
		i_.held.back().local_leave = f.locally_generated == 1;
	}
	if (!i_.connected) {
		if (i_.open == nullptr && i_.held.empty()) {
			fail(End::DISCONNECT, "disconnected",
			     reason_cause(f.reason, f.locally_generated));
			Try &t = i_.held.back();
			t.a.reason = f.reason;
			t.a.locally_generated = f.locally_generated;
			t.local_leave = f.locally_generated == 1;
			t.tentative = true;
		}
		return;
	}
	std::string cause = reason_cause(f.reason, f.locally_generated);
	if (i_.beacon_losses > 0)
		cause = "beacon lost " + std::to_string(i_.beacon_losses) +
			(i_.beacon_losses == 1 ? " time" : " times") +
			", then " + cause;
	end_connection(cause, false);
}

// Whether the event is one of the held records' own reports; it is taken
// into them if so.
bool Attempts::Step::refines_held(Kind kind)
{
	if (i_.held.empty())
		return false;
	const EventFields &f = e_.f;
	Try &t = i_.held.front();
	Attempt &a = t.a;
	const bool attempt = a.kind == Attempt::ATTEMPT;
	switch (kind) {
	case Kind::TEMP_DISABLED:
		if (attempt) {
			if (a.ssid.empty())
				a.ssid = f.ssid;
			a.auth_failures = f.auth_failures;
			a.disabled_s = f.duration;
			a.disabled_reason = f.disabled_reason;
			t.wrong_key |= f.disabled_reason == "WRONG_KEY";
			t.tentative = false;
		}
		return true;
	case Kind::REENABLED:
	case Kind::EAP_STATUS:
		return true;
	case Kind::PSK_MISMATCH:
		if (attempt) {
			t.wrong_key = true;
			t.tentative = false;
		}
		return true;
	case Kind::DISCONNECTED:
		if (!attempt || a.reason >= 0 || i_.connected)
			return false;
		a.reason = f.reason;
		a.locally_generated = f.locally_generated;
		return true;
	case Kind::TERMINATING: {
		bool any = false;
		// Only what the stop's own disconnect ended.
		for (Try &h : i_.held)
			if (!h.tentative && h.local_leave &&
			    (h.end == End::DISCONNECT ||
			     h.end == End::CONNECTION)) {
				stopped(h, "supplicant stopped");
				any = true;
			}
		return any;
	}
	case Kind::ASSOC_REJECT:
	case Kind::AUTH_REJECT:
		if (!attempt || t.end != End::REJECTED ||
		    !same_or_unknown(f.bssid, a.bssid))
			return false;
		take_status(a, f.status_code);
		return true;
	case Kind::NOT_FOUND:
		if (t.end != End::NOT_FOUND)
			return false;
		++t.not_found;
		a.end = e_.time;
		return true;
	default:
		return false;
	}
}

void Attempts::Step::run(Kind kind)
{
	const EventFields &f = e_.f;
	if (refines_held(kind)) {
		if (!i_.held.empty())
			keep_line(i_.held.front().a);
		return;
	}
	release_held();
	// A try's own words (its BSSID, SSID, method) go into it; those of
	// a new try go into the new one.
	const bool may_begin = kind == Kind::AUTH_TRY ||
			       kind == Kind::ASSOC_TRY ||
			       kind == Kind::ASSOCIATED;
	if (i_.open) {
		i_.open->a.end = e_.time; // its last event, so far
		keep_line(i_.open->a);
		if (!may_begin)
			take_names(i_.open->a, f);
	}
	switch (kind) {
	case Kind::AUTH_TRY: {
		// SAE may send its authentication again (a token, another
		// group): the same try while it has gone no further.
		const Attempt *a = i_.open ? &i_.open->a : nullptr;
		go_on_or_begin(
			a != nullptr && a->stages.size() == 1 &&
				has_stage(*a, Stage::AUTHENTICATION_TRIED) &&
				same_or_unknown(f.bssid, a->bssid),
			Stage::AUTHENTICATION_TRIED);
		break;
	}
	case Kind::ASSOC_TRY: {
		// The SME's authentication goes on to association: one try.
		const Attempt *a = i_.open ? &i_.open->a : nullptr;
		go_on_or_begin(
			a != nullptr &&
				has_stage(*a, Stage::AUTHENTICATION_TRIED) &&
				!has_stage(*a, Stage::ASSOCIATION_TRIED) &&
				same_or_unknown(f.bssid, a->bssid),
			Stage::ASSOCIATION_TRIED);
		break;
	}
	case Kind::ASSOCIATED:
		// Without a try open, one begins here (wired 802.1X prints no
		// "Trying"; a driver may roam on its own).
		go_on_or_begin(i_.open != nullptr, Stage::ASSOCIATED);
		break;
	case Kind::EAP_STARTED:
		if (!i_.open) {
			Try &t = begin(false);
			t.a.while_connected = i_.connected;
		}
		++i_.open->a.eap_starts;
		reach(i_.open->a, Stage::EAP_STARTED, e_.time);
		break;
	case Kind::EAP_METHOD:
		if (Try *t = progress())
			reach(t->a, Stage::EAP_METHOD, e_.time);
		break;
	case Kind::EAP_SUCCESS:
		if (Try *t = progress())
			reach(t->a, Stage::EAP_SUCCESS, e_.time);
		break;
	case Kind::KEYS_DONE:
		if (Try *t = progress())
			reach(t->a, Stage::KEYS_NEGOTIATED, e_.time);
		break;
	case Kind::CERT_ERROR:
		if (i_.open && i_.open->cert_error.empty())
			i_.open->cert_error = f.cert_error;
		break;
	case Kind::EAP_STATUS:
		if (i_.open && !f.tls_alert.empty())
			i_.open->tls_alert = f.tls_alert;
		break;
	case Kind::PSK_MISMATCH:
		if (i_.open)
			i_.open->wrong_key = true;
		break;
	case Kind::CONNECTED:
		connected();
		break;
	case Kind::EAP_FAILURE:
		fail(End::EAP_FAILURE, "authentication failure", "EAP failure");
		break;
	case Kind::AUTH_TIMEOUT: {
		const bool eap = i_.open && eap_unanswered(i_.open->a);
		const unsigned starts = eap ? i_.open->a.eap_starts : 0;
		fail(End::AUTH_TIMEOUT, "authentication failure",
		     eap ? "EAP timed out: no answer from the authentication "
			   "server (" +
				     starts_text(starts) + ")"
			 : "authentication timed out (no key exchange "
			   "finished in time)");
		break;
	}
	case Kind::ASSOC_REJECT: {
		const int code = f.status_code;
		if (f.timed_out)
			fail(End::REJECTED, "association timed out",
			     timeout_cause(f.timeout));
		else
			fail(End::REJECTED, "association rejected",
			     code >= 0 ? status_cause(code)
				       : "association rejected");
		take_status(i_.held.back().a, code);
		break;
	}
	case Kind::AUTH_REJECT:
		fail(End::REJECTED, "authentication failure",
		     f.status_code >= 0 ? "authentication rejected: " +
						  status_cause(f.status_code)
					: "authentication rejected");
		take_status(i_.held.back().a, f.status_code);
		break;
	case Kind::TEMP_DISABLED:
		// Back-off without a failure seen: the try open ends by it;
		// with none, it makes no attempt.
		if (i_.open && !i_.open->a.while_connected) {
			const std::string &why = f.disabled_reason;
			const bool key = why == "WRONG_KEY";
			const bool auth = key || why == "AUTH_FAILED";
			fail(End::TEMP_DISABLED,
			     auth ? "authentication failure"
				  : "SSID temporarily disabled",
			     key    ? "wrong password"
			     : auth ? "authentication failed (the supplicant's "
				      "back-off: AUTH_FAILED)"
			     : why == "CONN_FAILED"
				     ? std::string("connection failed (the "
						   "supplicant's back-off: "
						   "CONN_FAILED)")
			     : why.empty()
				     ? std::string("SSID temporarily "
						   "disabled")
				     : "the supplicant's back-off: " + why);
			refines_held(kind);
		}
		break;
	case Kind::NOT_FOUND:
		// A scan's report, not a try's end: an attempt of its own,
		// with those that repeat it folded in.
		if (!i_.open)
			begin(false);
		fail(End::NOT_FOUND, "network not found", "network not found");
		i_.held.back().not_found = 1;
		break;
	case Kind::BEACON_LOSS:
		if (i_.connected)
			++i_.beacon_losses;
		break;
	case Kind::DISCONNECTED:
		disconnected();
		break;
	case Kind::TERMINATING:
		end_open("supplicant stopped");
		end_connection("supplicant stopped", false);
		release_held();
		break;
	case Kind::REENABLED:
	case Kind::NONE:
		break;
	}
	// The attempt's own lines: the event that began it or went into it.
	if (i_.open && i_.open->a.lines.empty())
		keep_line(i_.open->a);
	if (!i_.held.empty() && i_.held.back().a.lines.empty())
		keep_line(i_.held.back().a);
}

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
	Interface &iface = *found->second;
	EventFields none;
	none.iface = recent_.back();
	const Event e{"", 0, false, iface.last, none};
	Step step(*this, iface, e);
	step.release_held();
	if (iface.open && !iface.open->a.while_connected) {
		Try &t = *iface.open;
		t.a.cause = "no longer followed: more than " +
			    std::to_string(INTERFACES_FOLLOWED) + " interfaces";
		ended_.push_back(std::move(t.a));
	}
	ifaces_.erase(found);
	recent_.pop_back();
}

namespace {

// Whether an event's text holds an attempt's step past its start.
bool holds_attempt_words(const char *text, size_t len)
{
	return std::any_of(std::begin(ATTEMPT_WORDS), std::end(ATTEMPT_WORDS),
			   [text, len](const char *word) {
				   return memmem(text, len, word,
						 strlen(word)) != nullptr;
			   });
}

} // namespace

// An event that is none of the attempts', looked at for a view that
// found none: a few of its interfaces and names, and whether it holds an
// attempt's step in a form the view does not read.
void Attempts::look_at(const char *text, size_t len)
{
	EventFields f;
	event_fields(text, len, &f);
	constexpr size_t FEW = 4;
	const auto note = [](std::vector<std::string> &few,
			     const std::string &v) {
		if (!v.empty() && few.size() < FEW &&
		    std::find(few.begin(), few.end(), v) == few.end())
			few.push_back(v);
	};
	note(seen_.interfaces, f.iface);
	note(seen_.names, f.name);
	const bool step = kind_of(f.name) != Kind::NONE;
	if ((step && f.iface.empty()) ||
	    (!step && f.name.empty() && holds_attempt_words(text, len)))
		++seen_.in_other_forms;
}

void Attempts::event(const char *text, size_t len, bool timed,
		     const timespec &time)
{
	len = strnlen(text, len);
	++seen_.events;
	const bool looking =
		seen_.attempt_events == 0 && seen_.events <= EVENTS_LOOKED_AT;
	if (!may_be_attempt_event(text, len)) {
		if (looking)
			look_at(text, len);
		return;
	}
	EventFields f;
	event_fields(text, len, &f);
	const Kind kind = kind_of(f.name);
	if (kind == Kind::NONE || f.iface.empty()) {
		if (looking)
			look_at(text, len);
		return;
	}
	++seen_.attempt_events;
	Interface &iface = interface_of(f.iface);
	timespec at = timed ? time : timespec{};
	if (later(iface.last, at))
		at = iface.last;
	iface.last = at;
	const Event e{text, len, timed, at, f};
	Step(*this, iface, e).run(kind);
}

void Attempts::bridge_report(const char *text, size_t len, bool timed,
			     const timespec &time)
{
	len = strnlen(text, len);
	const std::string_view t(text, len);
	static const std::string_view gone = ": supplicant gone";
	const size_t at = t.find(gone);
	if (at == std::string_view::npos || at == 0)
		return;
	const auto found = ifaces_.find(std::string(t.substr(0, at)));
	if (found == ifaces_.end())
		return;
	Interface &iface = *found->second;
	EventFields f;
	f.iface = found->first;
	timespec when = timed ? time : timespec{};
	if (later(iface.last, when))
		when = iface.last;
	const Event e{text, len, timed, when, f};
	Step step(*this, iface, e);
	step.release_held();
	step.end_open("supplicant gone");
	step.end_connection("supplicant gone", false);
	step.release_held();
}

// What is still held or open, in the order it ended across the
// interfaces (each interface's own order kept).
void Attempts::close_all()
{
	const size_t first = ended_.size();
	for (const std::string &name : recent_) {
		Interface &iface = *ifaces_.at(name);
		EventFields f;
		f.iface = name;
		const Event e{"", 0, false, iface.last, f};
		Step(*this, iface, e).release_held();
		if (iface.open && !iface.open->a.while_connected) {
			Attempt &a = iface.open->a;
			a.cause = "no outcome before the end";
			note_eap_unanswered(a);
			ended_.push_back(std::move(a));
		}
		iface.open.reset();
	}
	std::stable_sort(ended_.begin() + static_cast<long>(first),
			 ended_.end(), [](const Attempt &x, const Attempt &y) {
				 return later(y.end, x.end);
			 });
}
