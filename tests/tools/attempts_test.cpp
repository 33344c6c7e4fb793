// Connection attempts drawn from sequences of supplicant events, on the
// answers alone: each row is a sequence and the attempts an engineer
// writes down for it.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds timed wpa_supplicant event texts to Attempts and checks the records it draws from them.
// Small builders make the texts, and attempts_of plays a sequence through a fresh view, closes
// what is still open and returns the ended records in order. The table-driven test reduces those
// records with seen to outcome, class and cause; the later tests read further fields, such as
// durations, stages and status codes, from the records themselves. Ends of connections are records
// of a second kind in the same list, so a test must pick the kind it means. The last test stands
// apart and checks how utc_time writes a time.
const char *const A = "02:00:00:00:01:00";
const char *const B = "02:00:00:00:02:00";

// One event as the daemon hands it on: ms from the start, and its text
// ("IFNAME EVENT ...", as the library files it).
struct Line {
	// Fractions are allowed, since some sequences need events less than a millisecond apart. Keep
	// it at zero or above: attempts_of splits it with %, which would give a negative nanosecond
	// part for a negative time.
	double ms;
	std::string text;
};

// What an engineer writes down of an attempt.
struct Seen {
	// In the rows a plain success reads "connected", "none" and an empty cause, a roam has the
	// class "roam", and an attempt that ended without a verdict is "ended" with the class
	// "unknown".
	std::string outcome, klass, cause;
};

// Plays the lines through one view and gathers attempts and ends of connections alike, in the
// order the view ended them. Each call has its own view, so no state passes from one sequence to
// the next.
std::vector<Attempt> attempts_of(const std::vector<Line> &lines)
{
	Attempts view(false);
	std::vector<Attempt> out;
	// Moves the ended records out and then empties the view's list. Without the clear, the next
	// call would add the same records again, by then moved from.
	const auto take = [&] {
		for (Attempt &a : view.ended())
			out.push_back(std::move(a));
		view.ended().clear();
	};
	for (const Line &l : lines) {
		// Goes through whole nanoseconds so that seconds and remainder come from one integer. For
		// example, 1005.5 ms is 1005500000 ns, which gives the base second plus 1 and 5500000 ns.
		const auto ns = static_cast<long long>(l.ms * 1e6);
		const timespec t{
			static_cast<time_t>(1798192800 + ns / 1000000000),
			static_cast<long>(ns % 1000000000)};
		view.event(l.text.data(), l.text.size(), true, t);
		take();
	}
	// What is still open gets its record only here, so a second take has to follow. The row
	// LogEndsMidTry depends on it: its two events give no outcome, and the record reads "no
	// outcome before the end".
	view.close_all();
	take();
	return out;
}

// What an engineer writes down of the records of one kind: the attempts
// alone, or the ends of the connections they made.
std::vector<Seen> seen(const std::vector<Attempt> &all,
		       Attempt::Kind kind = Attempt::ATTEMPT)
{
	// Keeps the order of the records and drops those of the other kind, so a sequence with one
	// connection that was made and lost gives one entry for each kind.
	std::vector<Seen> out;
	for (const Attempt &a : all)
		if (a.kind == kind)
			out.push_back({a.outcome, a.klass, a.cause});
	return out;
}

// The network name is fixed to 'lab'. Two tries made with this builder for different BSSIDs are
// therefore tries for the same network, which is what lets the rows expect a roam from A to B.
std::string trying(const char *bssid)
{
	return std::string("wlan0 Trying to associate with ") + bssid +
	       " (SSID='lab' freq=5180 MHz)";
}

std::string associated(const char *bssid)
{
	return std::string("wlan0 Associated with ") + bssid;
}

// Names the BSSID but no SSID. A test that expects an SSID after this event alone, as the roam
// checks do, relies on the one known from the earlier try.
std::string connected(const char *bssid)
{
	return std::string("wlan0 CTRL-EVENT-CONNECTED - Connection to ") +
	       bssid + " completed [id=0 id_str=]";
}

std::string ev(const std::string &text)
{
	return "wlan0 " + text;
}

// Comes before trying in the rows that go through the SME. The pair belongs to one attempt, and so
// does a repeat for the same BSSID: SaeAuthenticationSentAgain sends it at 0 and 400 ms and
// expects a single connected attempt.
std::string sme_auth(const char *bssid)
{
	return std::string("wlan0 SME: Trying to authenticate with ") + bssid +
	       " (SSID='lab' freq=5180 MHz)";
}

// A nonzero local adds locally_generated=1, and zero leaves the field out altogether. The expected
// wording turns on it: reason 4 with the field is "disconnected by this station", while reason 8
// without it is given as the reason received.
std::string disconnected(const char *bssid, int reason, int local)
{
	return std::string("wlan0 CTRL-EVENT-DISCONNECTED bssid=") + bssid +
	       " reason=" + std::to_string(reason) +
	       (local ? " locally_generated=1" : "");
}

// The counts are fixed at one failure and 10 seconds, and FoldedReportsKeepWhatTheySaid expects
// those very numbers in auth_failures and disabled_s. Only the reason varies; it becomes the cause
// only where the try showed no other failure.
std::string temp_disabled(const char *why)
{
	return std::string("wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 "
			   "ssid=\"lab\" auth_failures=1 duration=10 reason=") +
	       why;
}

// Wired 802.1X: the port's group address stands for the AP.
const char *const PORT = "01:80:c2:00:00:03";
// These strings are built during static initialisation in the order they are defined, and ROWS
// copies them. They must stay above ROWS, or the table would read strings that do not exist yet.
const std::string EAP_STARTED =
	ev("CTRL-EVENT-EAP-STARTED EAP authentication started");
const std::string EAP_MD5 =
	ev("CTRL-EVENT-EAP-METHOD EAP vendor 0 method 4 (MD5) selected");
const std::string EAP_PEAP =
	ev("CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) selected");
const std::string EAP_SUCCESS =
	ev("CTRL-EVENT-EAP-SUCCESS EAP authentication completed successfully");
const std::string EAP_FAILURE =
	ev("CTRL-EVENT-EAP-FAILURE EAP authentication failed");
const std::string EAP_COMPLETION_FAILURE =
	ev("CTRL-EVENT-EAP-STATUS status='completion' parameter='failure'");
// The subject itself holds a quote and a false err='x' ahead of the real field. The row
// UntrustedServerCertificate expects "self-signed certificate", so a reader that took the first
// err= it met would fail there.
const std::string CERT_ERROR =
	ev("CTRL-EVENT-EAP-TLS-CERT-ERROR reason=1 depth=0 subject='/CN=lab "
	   "err='x'' err='self-signed certificate'");
const std::string TLS_ALERT = ev("CTRL-EVENT-EAP-STATUS status='local TLS "
				 "alert' parameter='unknown CA'");
// Arrives after the disconnect in the rows, not before it. The verdict on an attempt thus has to
// take in lines that follow the disconnect, as WrongPskTheSupplicantTimesOut shows: without this
// line the same sequence is a plain authentication timeout.
const std::string PSK_MISMATCH =
	ev("WPA: 4-Way Handshake failed - pre-shared key may be incorrect");
// Follows a local disconnect by 1 ms in the rows for a clean stop, and changes what that
// disconnect means: the expected cause is then "supplicant stopped".
const std::string TERMINATING = ev("CTRL-EVENT-TERMINATING");
const std::string BEACON_LOSS = ev("CTRL-EVENT-BEACON-LOSS");

std::string keys_done(const char *bssid)
{
	return std::string("wlan0 WPA: Key negotiation completed with ") +
	       bssid + " [PTK=CCMP GTK=CCMP]";
}

// Differs from trying in its SSID, and that decides the expected result: after a connection to A,
// a connection to B through this try is a new one with the class "none", not a roam.
std::string other_network(const char *bssid)
{
	return std::string("wlan0 Trying to associate with ") + bssid +
	       " (SSID='other' freq=2412 MHz)";
}

// The same text serves two causes. After EAP starts without an answer the rows expect an EAP
// timeout with the number of starts; after a bare association they expect that no key exchange
// finished in time.
std::string auth_timed_out(const char *bssid)
{
	return std::string("wlan0 Authentication with ") + bssid +
	       " timed out.";
}

// The caller gives the rest of the line as raw text, so a row can add fields after the status.
// With status_code=1, timeout=auth and timeout=assoc lead to different causes, and neither is
// reported as a rejection.
std::string assoc_reject(const char *bssid, const char *rest)
{
	return std::string("wlan0 CTRL-EVENT-ASSOC-REJECT bssid=") + bssid +
	       " " + rest;
}

struct Row {
	// Also becomes the last part of the test's name, so it must be unique in the table and hold
	// only letters, digits and underscores.
	const char *name;
	std::vector<Line> lines;
	std::vector<Seen> attempts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Row. Without it a failure would show the parameter as raw bytes instead of its name.
void PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

class Sequence : public testing::TestWithParam<Row> {};

TEST_P(Sequence, GivesTheAttemptsAnEngineerWritesDown)
{
	const Row &row = GetParam();
	const std::vector<Seen> got = seen(attempts_of(row.lines));
	// Stops the test when the counts differ, because the loop below uses one index for both
	// vectors. It also makes an empty list meaningful: a row without attempts passes only if none
	// was drawn.
	ASSERT_EQ(got.size(), row.attempts.size());
	for (size_t i = 0; i < got.size(); ++i) {
		SCOPED_TRACE("attempt " + std::to_string(i + 1));
		EXPECT_EQ(got[i].outcome, row.attempts[i].outcome);
		EXPECT_EQ(got[i].klass, row.attempts[i].klass);
		EXPECT_EQ(got[i].cause, row.attempts[i].cause);
	}
}

// Holds for the rows where the disconnect carries reason 15. A wrong password that shows itself
// through a timeout has a text of its own in its row.
const char *const WRONG_PSK =
	"wrong password (4-way handshake timed out: reason 15)";
const char *const STATUS_17 = "status 17: Association denied because AP is "
			      "unable to handle additional associated STAs";

// Rows from real runs (wpa_supplicant 2.10 and hostapd over a wired link)
// and, for what needs a radio, from the supplicant's own format strings.
const Row ROWS[] = {
	// Real runs.
	{"RightPasswordMd5",
	 {{0, EAP_STARTED},
	  {4, EAP_MD5},
	  {9, EAP_SUCCESS},
	  {10, connected(PORT)}},
	 {{"connected", "none", ""}}},
	{"WrongPasswordOverEap",
	 {{0, EAP_STARTED},
	  {4, EAP_MD5},
	  {30, EAP_COMPLETION_FAILURE},
	  {30, EAP_FAILURE},
	  {31, temp_disabled("AUTH_FAILED")}},
	 {{"failed", "authentication failure",
	   "EAP failure: credentials rejected"}}},
	{"UntrustedServerCertificate",
	 {{0, EAP_STARTED},
	  {4, EAP_PEAP},
	  {20, CERT_ERROR},
	  {20, TLS_ALERT},
	  {21, EAP_FAILURE},
	  {22, temp_disabled("AUTH_FAILED")}},
	 {{"failed", "authentication failure",
	   "EAP failure: server certificate rejected (self-signed "
	   "certificate)"}}},
	{"ServerNeverAnswersThenStopped",
	 {{0, EAP_STARTED},
	  {30000, EAP_STARTED},
	  {60000, EAP_STARTED},
	  {70000, disconnected(PORT, 3, 1)},
	  {70001, TERMINATING}},
	 {{"ended", "unknown",
	   "supplicant stopped (EAP had no answer: 3 starts)"}}},
	{"ServerNeverAnswersSupplicantGivesUp",
	 {{0, EAP_STARTED},
	  {30000, EAP_STARTED},
	  {60000, EAP_STARTED},
	  {70000, auth_timed_out(PORT)},
	  {70001, disconnected(PORT, 3, 1)}},
	 {{"failed", "authentication failure",
	   "EAP timed out: no answer from the authentication server (3 "
	   "starts)"}}},
	{"ReauthenticationsThenCleanStop",
	 {{0, EAP_STARTED},
	  {4, EAP_MD5},
	  {9, EAP_SUCCESS},
	  {10, connected(PORT)},
	  {5000, EAP_STARTED},
	  {5004, EAP_MD5},
	  {5009, EAP_SUCCESS},
	  {10000, EAP_STARTED},
	  {10009, EAP_SUCCESS},
	  {12000, disconnected(PORT, 3, 1)},
	  {12001, TERMINATING}},
	 {{"connected", "none", ""}}},
	{"KilledWhileReauthenticatingRestartedAtOnce",
	 {{0, EAP_STARTED},
	  {4, EAP_MD5},
	  {9, EAP_SUCCESS},
	  {10, connected(PORT)},
	  {5000, EAP_STARTED},
	  {5000.4, EAP_SUCCESS},
	  {10331, associated(PORT)},
	  {10340, EAP_STARTED},
	  {10344, EAP_MD5},
	  {10350, EAP_SUCCESS},
	  {11005, connected(PORT)}},
	 {{"connected", "none", ""}, {"connected", "none", ""}}},
	{"CleanStopWhileAssociated",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {5, associated(A)},
	  {900, disconnected(A, 3, 1)},
	  {901, TERMINATING}},
	 {{"ended", "unknown", "supplicant stopped"}}},
	// From the supplicant's format strings.
	{"WrongPskTwiceWithBackOff",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {5, associated(A)},
	  {4005, disconnected(A, 15, 0)},
	  {4005, PSK_MISMATCH},
	  {4006, temp_disabled("WRONG_KEY")},
	  {14006, ev("CTRL-EVENT-SSID-REENABLED id=0 ssid=\"lab\"")},
	  {14100, sme_auth(A)},
	  {14102, trying(A)},
	  {14105, associated(A)},
	  {18105, disconnected(A, 15, 0)},
	  {18105, PSK_MISMATCH},
	  {18106, temp_disabled("WRONG_KEY")}},
	 {{"failed", "authentication failure", WRONG_PSK},
	  {"failed", "authentication failure", WRONG_PSK}}},
	{"WrongPskTheSupplicantTimesOut",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {5, associated(A)},
	  {10005, auth_timed_out(A)},
	  {10005, disconnected(A, 3, 1)},
	  {10005, PSK_MISMATCH},
	  {10006, temp_disabled("WRONG_KEY")}},
	 {{"failed", "authentication failure",
	   "wrong password (authentication timed out)"}}},
	{"AuthenticationTimedOut",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {5, associated(A)},
	  {10005, auth_timed_out(A)},
	  {10005, disconnected(A, 3, 1)}},
	 {{"failed", "authentication failure",
	   "authentication timed out (no key exchange finished in time)"}}},
	{"RejectedByDriverAndSme",
	 {{0, trying(A)},
	  {3, assoc_reject(A, "status_code=17")},
	  {3, assoc_reject(A, "status_code=17")},
	  {4, temp_disabled("CONN_FAILED")}},
	 {{"failed", "association rejected", STATUS_17}}},
	{"SaeAuthRejectBesideAssocReject",
	 {{0, sme_auth(A)},
	  {40, assoc_reject(A, "status_code=16")},
	  {40, ev(std::string("CTRL-EVENT-AUTH-REJECT ") + A +
		  " auth_type=3 auth_transaction=1 status_code=1")},
	  {41, temp_disabled("CONN_FAILED")}},
	 {{"failed", "association rejected",
	   "status 16: Authentication rejected due to timeout waiting for "
	   "next frame in sequence"}}},
	{"AssociationTimedOutAtAuthentication",
	 {{0, sme_auth(A)},
	  {900, assoc_reject(A, "status_code=1 timeout=auth")}},
	 {{"failed", "association timed out",
	   "association timed out: no answer to 802.11 authentication"}}},
	{"AssociationTimedOutAtAssociation",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {900, assoc_reject(A, "status_code=1 timeout=assoc")}},
	 {{"failed", "association timed out",
	   "association timed out: no answer to the association request"}}},
	{"RoamThroughTheSme",
	 {{0, sme_auth(A)},
	  {2, trying(A)},
	  {5, associated(A)},
	  {30, keys_done(A)},
	  {31, connected(A)},
	  {60000, sme_auth(B)},
	  {60002, trying(B)},
	  {60005, associated(B)},
	  {60030, keys_done(B)},
	  {60031, connected(B)}},
	 {{"connected", "none", ""}, {"connected", "roam", "roamed"}}},
	{"NetworkNotFoundOnEveryScan",
	 {{0, ev("CTRL-EVENT-NETWORK-NOT-FOUND")},
	  {5000, ev("CTRL-EVENT-NETWORK-NOT-FOUND")},
	  {10000, ev("CTRL-EVENT-NETWORK-NOT-FOUND")}},
	 {{"failed", "network not found", "network not found (3 scans)"}}},
	{"LogBeginsMidTry",
	 {{0, assoc_reject(A, "status_code=17")},
	  {1, temp_disabled("CONN_FAILED")}},
	 {{"failed", "association rejected", STATUS_17}}},
	{"WrongPskAtTheLogsStart",
	 {{0, disconnected(A, 15, 0)},
	  {0, PSK_MISMATCH},
	  {1, temp_disabled("WRONG_KEY")}},
	 {{"failed", "authentication failure", WRONG_PSK}}},
	{"SaeAuthenticationSentAgain",
	 {{0, sme_auth(A)},
	  {400, sme_auth(A)},
	  {420, trying(A)},
	  {425, associated(A)},
	  {460, connected(A)}},
	 {{"connected", "none", ""}}},
	{"AnotherNetworkWithoutADisconnect",
	 {{0, trying(A)},
	  {5, connected(A)},
	  {9000, other_network(B)},
	  {9005, connected(B)}},
	 {{"connected", "none", ""}, {"connected", "none", ""}}},
	{"ADriversRoamSeenAtItsEnd",
	 {{0, trying(A)}, {5, connected(A)}, {9000, connected(B)}},
	 {{"connected", "none", ""}, {"connected", "roam", "roamed"}}},
	{"BackOffAfterATryWithoutAFailureSeen",
	 {{0, sme_auth(A)}, {800, temp_disabled("CONN_FAILED")}},
	 {{"failed", "SSID temporarily disabled",
	   "connection failed (the supplicant's back-off: CONN_FAILED)"}}},
	{"ALoneDisconnectIsNoAttempt",
	 {{0, disconnected(A, 3, 1)}, {1, TERMINATING}},
	 {}},
	{"BackOffAloneMakesNoAttempt",
	 {{0, temp_disabled("WRONG_KEY")},
	  {10000, ev("CTRL-EVENT-SSID-REENABLED id=0 ssid=\"lab\"")}},
	 {}},
	{"NewTryBeforeAnOutcome",
	 {{0, trying(A)},
	  {700, trying(B)},
	  {720, associated(B)},
	  {760, connected(B)}},
	 {{"failed", "superseded", "superseded by a new attempt"},
	  {"connected", "none", ""}}},
	{"LogEndsMidTry",
	 {{0, trying(A)}, {3, associated(A)}},
	 {{"ended", "unknown", "no outcome before the end"}}},
};

// Makes one test for each row, so that a failing sequence can be run alone by its name.
INSTANTIATE_TEST_SUITE_P(Attempts, Sequence, testing::ValuesIn(ROWS),
			 [](const testing::TestParamInfo<Row> &info) {
				 return std::string(info.param.name);
			 });

// Looks at the records of the connections' ends, which the table above leaves out, and compares
// their cause only.
TEST(Attempts, ConnectionsEndAsTheyDid)
{
	struct Case {
		// Goes into the trace alone, so unlike a row's name it may contain spaces and punctuation.
		const char *name;
		std::vector<Line> lines;
		std::string cause;
	};
	const Case cases[] = {
		{"a clean stop",
		 {{0, trying(A)},
		  {5, connected(A)},
		  {9000, disconnected(A, 3, 1)},
		  {9001, TERMINATING}},
		 "supplicant stopped"},
		{"the AP's reason",
		 {{0, trying(A)},
		  {5, connected(A)},
		  {9000, disconnected(A, 8, 0)}},
		 "disconnected: reason 8: Disassociated because sending STA "
		 "is leaving (or has left) BSS"},
		{"beacons lost first",
		 {{0, trying(A)},
		  {5, connected(A)},
		  {8000, BEACON_LOSS},
		  {8100, BEACON_LOSS},
		  {9000, disconnected(A, 4, 1)}},
		 "beacon lost 2 times, then disconnected by this station "
		 "(reason 4)"},
		{"a try for another network",
		 {{0, trying(A)},
		  {5, connected(A)},
		  {9000, other_network(B)},
		  {9005, connected(B)}},
		 "no disconnect seen before a try for another network"},
		{"a supplicant killed and restarted at once",
		 {{0, EAP_STARTED},
		  {9, EAP_SUCCESS},
		  {10, connected(PORT)},
		  {5000, EAP_STARTED},
		  {5000.4, EAP_SUCCESS},
		  {10331, associated(PORT)},
		  {11005, connected(PORT)}},
		 "no disconnect seen: the supplicant restarted"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<Seen> got =
			seen(attempts_of(c.lines), Attempt::DISCONNECTION);
		// Two of the cases finish with a second connection still up. One record is expected all
		// the same, so a connection that merely outlasts the log must not be counted as having
		// ended.
		ASSERT_EQ(got.size(), 1U);
		EXPECT_EQ(got[0].cause, c.cause);
	}
}

// The bridge's report that its supplicant went ends what it had open.
TEST(Attempts, TheBridgeSeeingItsSupplicantGoEndsItsConnection)
{
	// Drives the view directly because attempts_of passes on events only, while the bridge's line
	// goes in through bridge_report. There is no close_all here, so the end can come only from
	// that report.
	Attempts view(false);
	const auto at = [](long ms) {
		return timespec{1798192800 + ms / 1000, (ms % 1000) * 1000000};
	};
	// Both events carry the same time, so the connection begins at 0 and its length is the full
	// 4000 ms up to the report.
	for (const std::string &e : {trying(A), connected(A)})
		view.event(e.data(), e.size(), true, at(0));
	const std::string gone =
		"wlan0: supplicant gone (its socket was removed); waiting for "
		"it";
	view.bridge_report(gone.data(), gone.size(), true, at(4000));
	const std::vector<Attempt> &ended = view.ended();
	// The first record is the attempt that connected and the second is the end of its connection;
	// the checks below use the second.
	ASSERT_EQ(ended.size(), 2U);
	EXPECT_EQ(ended[1].kind, Attempt::DISCONNECTION);
	EXPECT_EQ(ended[1].cause, "supplicant gone");
	EXPECT_NEAR(ms_between(ended[1].start, ended[1].end), 4000, 1e-6);
}

// One try's reports keep each status; back-off refines the failure.
TEST(Attempts, FoldedReportsKeepWhatTheySaid)
{
	const std::vector<Attempt> all =
		attempts_of({{0, trying(A)},
			     {3, assoc_reject(A, "status_code=17")},
			     {3, assoc_reject(A, "status_code=12")},
			     {4, temp_disabled("CONN_FAILED")}});
	ASSERT_EQ(all.size(), 1U);
	// The first status stays the main one, while the list keeps both in order of arrival: 17, then
	// 12.
	EXPECT_EQ(all[0].status_code, 17);
	EXPECT_EQ(all[0].status_codes, (std::vector<int>{17, 12}));
	EXPECT_EQ(all[0].auth_failures, 1);
	EXPECT_EQ(all[0].disabled_s, 10);
	EXPECT_EQ(all[0].disabled_reason, "CONN_FAILED");
	EXPECT_FALSE(all[0].begun_before_log);
	// The roam shows itself only by a connection to B, with no try before it. That must not count
	// as begun before the log, and its SSID comes over from the connection to A.
	const std::vector<Attempt> roam = attempts_of(
		{{0, trying(A)}, {5, connected(A)}, {9000, connected(B)}});
	ASSERT_EQ(roam.size(), 2U);
	EXPECT_FALSE(roam[1].begun_before_log);
	EXPECT_EQ(roam[1].ssid, "lab");
	// The same roam with its middle steps visible: an association with B that no try announced. It
	// has to remain one roam, not become a restart or a separate attempt.
	const std::vector<Attempt> driver = attempts_of({{0, trying(A)},
							 {5, connected(A)},
							 {9000, associated(B)},
							 {9030, keys_done(B)},
							 {9031, connected(B)}});
	ASSERT_EQ(driver.size(), 2U);
	EXPECT_EQ(std::string(driver[1].klass), "roam");
	EXPECT_EQ(driver[1].ssid, "lab");
	// A rejection with no try before it still makes an attempt, but one whose beginning was not
	// seen. The flag must also reach the printed line, which is searched for a part so that the
	// rest of its layout may change.
	const std::vector<Attempt> cut =
		attempts_of({{0, assoc_reject(A, "status_code=17")}});
	ASSERT_EQ(cut.size(), 1U);
	EXPECT_TRUE(cut[0].begun_before_log);
	std::string line;
	attempt_line(cut[0], false, &line);
	EXPECT_NE(line.find("wlan0 attempt failed (begun before the log)"),
		  std::string::npos)
		<< line;
}

// Times that go back never give a negative duration.
TEST(Attempts, TimesThatGoBackAreTakenAsTheLast)
{
	const std::vector<Attempt> all =
		attempts_of({{1000, trying(A)}, {500, connected(A)}});
	ASSERT_EQ(all.size(), 1U);
	// Taken as they stand, the two times would give 500 - 1000 = -500 ms.
	EXPECT_GE(ms_between(all[0].start, all[0].end), 0);
}

// Hostile text gives a well-formed attempt or none: no class drawn from
// words inside a value, no crash, bounded memory.
TEST(Attempts, HostileTextGivesAWellFormedAttemptOrNone)
{
	const std::string huge(5000, 'x');
	// Each line after the first has its own trap: event names inside quoted values, a status too
	// large for an integer next to a quote that never closes, a 100-character interface name, and
	// a 5000-character reason.
	const std::vector<Attempt> all = attempts_of({
		{0, trying(A)},
		{1, ev("CTRL-EVENT-EAP-PEER-CERT depth=0 "
		       "subject='CTRL-EVENT-EAP-FAILURE reason=WRONG_KEY'")},
		{2,
		 ev("CTRL-EVENT-ASSOC-REJECT bssid=" + std::string(A) +
		    " status_code=99999999999999999999 ssid=\"never closed")},
		{3, std::string(100, 'w') + " CTRL-EVENT-EAP-FAILURE"},
		{4, ev("CTRL-EVENT-SSID-TEMP-DISABLED "
		       "ssid=\"CTRL-EVENT-CONNECTED\\x41\" reason=" +
		       huge)},
	});
	// Counts records of both kinds, so it also shows that the CTRL-EVENT-CONNECTED inside the
	// quoted SSID made no connection.
	ASSERT_EQ(all.size(), 1U);
	EXPECT_EQ(std::string(all[0].klass), "association rejected");
	EXPECT_EQ(all[0].cause, "association rejected");
	// The status that does not fit is left as -1, not cut down to some other number, and for that
	// reason the cause above names no status.
	EXPECT_EQ(all[0].status_code, -1);
}

// The stages come in time order, each at its first event, measured from
// the attempt's start.
TEST(Attempts, StagesInOrderFromTheStart)
{
	const std::vector<Attempt> all = attempts_of({{1000, trying(A)},
						      {1003, associated(A)},
						      {1005, EAP_STARTED},
						      {1005.5, EAP_STARTED},
						      {1009, EAP_PEAP},
						      {1120, EAP_SUCCESS},
						      {1131, connected(A)}});
	ASSERT_EQ(all.size(), 1U);
	const Attempt &a = all[0];
	// Six stages from seven events: the second EAP start, at 1005.5 ms, adds no entry of its own.
	const std::vector<Stage> want = {
		Stage::ASSOCIATION_TRIED, Stage::ASSOCIATED,
		Stage::EAP_STARTED,	  Stage::EAP_METHOD,
		Stage::EAP_SUCCESS,	  Stage::CONNECTED};
	ASSERT_EQ(a.stages.size(), want.size());
	for (size_t i = 0; i < want.size(); ++i)
		EXPECT_EQ(a.stages[i].stage, want[i]);
	// Index 2 is the EAP start. The result is 1005 - 1000 = 5 ms; 5.5 would mean that the repeat
	// had replaced the first.
	EXPECT_NEAR(ms_between(a.start, a.stages[2].at), 5, 1e-6);
	EXPECT_NEAR(ms_between(a.start, a.end), 131, 1e-6);
	EXPECT_EQ(a.bssid, A);
	EXPECT_EQ(a.ssid, "lab");
	// The name in parentheses in the event's text, not its method number 25.
	EXPECT_EQ(a.method, "PEAP");
}

} // namespace

// The time of day is worked out once a second and kept: the first time a
// thread asks for may be any second, the one before the epoch among them,
// and each thread keeps its own.
TEST(UtcTime, AnySecondFirstAndOnEachThread)
{
	// The order matters. The second before the epoch comes first, then again with other
	// milliseconds, and after that the second changes, so a kept value that was wrongly reused
	// would show. Nanoseconds count forward even before the epoch: -1 s and 250000000 ns is a
	// quarter past second 59.
	const struct {
		time_t sec;
		long nsec;
		const char *text;
	} TIMES[] = {
		{-1, 250000000, "1969-12-31T23:59:59.250Z"},
		{-1, 500000000, "1969-12-31T23:59:59.500Z"},
		{0, 0, "1970-01-01T00:00:00.000Z"},
		{1798192800, 123000000, "2026-12-25T10:00:00.123Z"},
	};
	for (const auto &t : TIMES)
		EXPECT_EQ(utc_time({t.sec, t.nsec}), t.text);
	std::string other;
	// Joined in the same statement, so the string is completely written before it is read below.
	// The new thread starts with second -1 although this thread last asked for a much later one.
	std::thread([&] { other = utc_time({-1, 0}); }).join();
	EXPECT_EQ(other, "1969-12-31T23:59:59.000Z");
}
