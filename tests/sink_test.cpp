// EVENT and BLACKBOX driven as a host drives them: a real default list in
// the rooted tree, a real listening daemon socket, and checks of what
// arrives there, what the system log got and what standard output shows.
// Start-up happens once per process, so each test needs a process of its
// own (CTest runs them so).
#include "colliding_list.h"
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>

namespace {

const std::string CONNECT_FAILED = "Failed to connect socket\n";

// The step a typical supplicant event takes, from the call to the daemon.
TEST_F(Host, ListedEventTravelsToTheDaemon)
{
	install_list("^EVT-A^");
	write_file(WIFI_WORKING_LIST, "stale working copy");
	start_daemon();

	StdoutCapture out;
	EVENT("wlan0 EVT-A detail", 0);
	EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE)}));
	EXPECT_EQ(log_texts("wifi_log"), std::vector<std::string>{OPEN_LINE});
	EXPECT_EQ(read_file(WIFI_WORKING_LIST), "^EVT-A^");
	EXPECT_EQ(std::string(Logevent), "^EVT-A^");

	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE});
	const wifi_event_record f = frame_at(bytes, 0);
	EXPECT_STREQ(f.event, "wlan0 EVT-A detail");
	EXPECT_STREQ(f.name, "EVT-A");
	EXPECT_EQ(f.force, 0);
	EXPECT_EQ(f.logtype, 0);
}

TEST_F(Host, EventsAreFilteredByTheirCutName)
{
	const std::string long_name(100, 'L');
	const std::string longest_name(99, 'M');
	install_list("^EVT-A^EVT-B^" + longest_name + "^");
	start_daemon();

	struct Case {
		std::string line;
		int force;
		bool delivered;
		const char *name; // as the frame carries it
	};
	const Case cases[] = {
		{"wlan0 EVT-A detail", 0, true, "EVT-A"},
		{"p2p0 EVT-B x", 0, true, "EVT-B"},
		{"EVT-B x", 0, true, "EVT-B"}, // no interface: the line's start
		{"wlan0 EVT-C x", 0, false, ""},
		{"wlan0 EVT-C x", 1, true, "EVT-C"},
		{"wlan0 EVT-C x", -7, true, "EVT-C"},
		{"EVT-A", 0, false, ""}, // no space ends the name
		{"EVT-A", 1, true, ""},
		{"wlan0  EVT-A x", 0, false, ""}, // empty name
		{"wlan0  EVT-A x", 1, true, ""},
		{"p2p-wlan0-0 EVT-B x", 0, false, ""},
		{"p2p-wlan0-0 EVT-B x", 1, true, "0"},
		{"p2p0 wlan0 EVT-A x", 0, true, "EVT-A"}, // wlan0 wins
		{"<3>wlan0:EVT-B state", 0, true, "EVT-B"},
		{"wlan0", 1, true, ""}, // ends among the skipped characters
		{"wlan0 EVT-A^EVT-B x", 0, true, "EVT-A^EVT-B"},
		{"wlan0 " + longest_name + " x", 0, true, longest_name.c_str()},
		{"wlan0 " + long_name + " x", 0, false, ""},
		{"wlan0 " + long_name + " x", 1, true, ""}, // never cut
	};
	for (const Case &c : cases) {
		StdoutCapture out;
		EVENT(c.line.c_str(), c.force);
		const std::string printed = out.finish();
		const std::string bytes = received();
		if (!c.delivered) {
			EXPECT_EQ(bytes, "") << c.line;
			EXPECT_EQ(printed, "") << "a drop prints nothing";
			continue;
		}
		ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE}) << c.line;
		const wifi_event_record f = frame_at(bytes, 0);
		EXPECT_EQ(f.event, c.line) << c.line;
		EXPECT_EQ(field(f.name, sizeof f.name), c.name) << c.line;
		EXPECT_EQ(f.force, c.force) << c.line;
	}
}

// The filter answers from an index of the list; whatever the host writes
// into Logevent, each answer must still be the one a search of the list
// as it stands gives.
TEST_F(Host, FilterFollowsTheListAsTheHostWritesIt)
{
	const std::string start = "^EVT-A^EVT-B^EVT-C^";
	install_list(start);
	start_daemon();
	StdoutCapture out;
	auto delivered = [this](const std::string &name) {
		EVENT(("wlan0 " + name + " x").c_str(), 0);
		return frames().size() == 1;
	};
	auto set_list = [](const std::string &list) {
		memset(Logevent, 0, sizeof Logevent);
		memcpy(Logevent, list.data(), list.size());
	};
	EXPECT_TRUE(delivered("EVT-B"));

	struct Write {
		const char *what;
		std::function<void()> write;
		std::set<std::string> listed;
	};
	const Write writes[] = {
		{"an entry changed in place",
		 [] { Logevent[11] = 'X'; },
		 {"EVT-A", "EVT-X", "EVT-C"}},
		{"an entry removed",
		 [&] { set_list("^EVT-A^EVT-C^"); },
		 {"EVT-A", "EVT-C"}},
		{"an entry added",
		 [] { strcat(Logevent, "EVT-D^"); },
		 {"EVT-A", "EVT-C", "EVT-D"}},
		{"a NUL inside the text",
		 [] { Logevent[7] = '\0'; },
		 {"EVT-A"}},
		{"the text emptied", [] { Logevent[0] = '\0'; }, {}},
		{"back as it was",
		 [&] { set_list(start); },
		 {"EVT-A", "EVT-B", "EVT-C"}},
		{"other names, the same length",
		 [&] { set_list("^EVT-Q^EVT-B^EVT-R^"); },
		 {"EVT-Q", "EVT-B", "EVT-R"}},
		{"an entry moved",
		 [&] { set_list("^EVT-R^x^EVT-Q^"); },
		 {"EVT-R", "EVT-Q"}},
		{"no longer delimited", [] { Logevent[14] = 'x'; }, {"EVT-R"}},
	};
	const char *const names[] = {"EVT-A", "EVT-B", "EVT-C", "EVT-D",
				     "EVT-X", "EVT-Q", "EVT-R", "EVT"};
	for (const Write &w : writes) {
		w.write();
		for (int round = 0; round < 2;
		     ++round) { // found anew, then again
			for (const char *name : names) {
				const bool want = w.listed.count(name) == 1;
				ASSERT_EQ(findstr(Logevent, name) >= 0, want)
					<< w.what;
				EXPECT_EQ(delivered(name), want)
					<< w.what << ": " << name;
			}
		}
	}
}

// Lists and names much alike, empty entries, carets at the ends, lists
// without carets, the longest list, and host writes between events: the
// filter agrees with findstr on every one.
TEST_F(Host, FilterAgreesWithFindstrOnRandomListsAndNames)
{
	install_list("^seed^");
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 seed x", 0); // start-up first: it loads Logevent
	ASSERT_EQ(frames().size(), 1u);
	std::mt19937 rng(11);
	auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
	const char *const parts[] = {"A", "B", "AB", "BA", "ABA",
				     "^", "^", "^^", "\n", "A-1"};
	auto text = [&](size_t parts_wanted) {
		std::string t;
		for (size_t i = 0; i < parts_wanted; ++i)
			t += parts[pick(std::size(parts))];
		return t;
	};
	std::string longest;
	while (longest.size() < WIFI_LIST_MAX)
		longest += "^" + text(1 + pick(4));
	longest.resize(WIFI_LIST_MAX);

	int delivered_count = 0, checked = 0;
	const char *const entries[] = {"A", "B", "AB", "BA", "ABA", "A-1", ""};
	auto entry_list =
		[&]() { // entries, empty ones too; carets at the ends or not
			std::string t = pick(2) ? "^" : "";
			for (size_t i = 0, n = pick(12); i < n; ++i)
				t += std::string(entries[pick(
					     std::size(entries))]) +
				     "^";
			return pick(4) ? t
				       : t.substr(0,
						  t.size() -
							  (t.empty() ? 0 : 1));
		};
	for (int list_no = 0; list_no < 60; ++list_no) {
		std::string list = list_no == 0	      ? longest
				   : list_no % 2 == 1 ? entry_list()
						      : text(pick(40));
		if (list_no % 6 == 4) // a list without carets
			list.erase(std::remove(list.begin(), list.end(), '^'),
				   list.end());
		memset(Logevent, 0, sizeof Logevent);
		memcpy(Logevent, list.data(), list.size());
		for (int i = 0; i < 60; ++i) {
			if (pick(8) == 0 && !list.empty()) // a host write
				Logevent[pick(list.size() + 1)] =
					"AB^\0"[pick(4)];
			// Mostly one entry's text; sometimes any text, carets too.
			std::string name =
				pick(3) ? entries[pick(std::size(entries))]
					: text(1 + pick(3));
			name.erase(std::remove(name.begin(), name.end(), '\n'),
				   name.end());
			if (name.empty())
				continue;
			const bool want = findstr(Logevent, name.c_str()) >= 0;
			EVENT(("wlan0 " + name + " x").c_str(), 0);
			const size_t got = frames().size();
			ASSERT_EQ(got, want ? 1u : 0u)
				<< "name \"" << name << "\" list \"" << Logevent
				<< "\"";
			delivered_count += want;
			++checked;
		}
	}
	EXPECT_GT(delivered_count, checked / 10)
		<< "the cases deliver too seldom";
	EXPECT_LT(delivered_count, checked * 9 / 10)
		<< "the cases drop too seldom";
}

// A list built against the index's hash as it once was, unseeded: every
// entry and every absent name that collided with them gets findstr's
// answer, from the start-up's index and from one built after a host write.
TEST_F(Host, FilterAgreesWithFindstrOnAListBuiltToCollide)
{
	const std::vector<std::string> names =
		colliding_names(COLLIDING_ENTRIES + 200);
	install_list(colliding_list(names));
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 START x", 0); // start-up first: it loads Logevent
	auto check_all = [&]() {
		size_t delivered = 0;
		for (const std::string &name : names) {
			const bool want = findstr(Logevent, name.c_str()) >= 0;
			EVENT(("wlan0 " + name + " x").c_str(), 0);
			const size_t got = frames().size();
			ASSERT_EQ(got, want ? 1u : 0u) << name;
			delivered += got;
		}
		EXPECT_GE(delivered, size_t{COLLIDING_ENTRIES} - 1);
	};
	check_all();
	Logevent[1] = 'x'; // the first entry changes: the index is built anew
	check_all();
}

TEST_F(Host, LongLineTravelsAsItsFirst256Characters)
{
	install_list("");
	start_daemon();
	const std::string line = "wlan0 EVT-A " + std::string(300, 'x');
	StdoutCapture out;
	EVENT(line.c_str(), 1);
	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_EQ(frame_at(bytes, 0).event, line.substr(0, 256));
}

// The name is cut from the event as its frame carries it: an interface
// or a space past the line's first 256 characters is not there.
TEST_F(Host, TheNameIsCutFromTheFirst256CharactersOnly)
{
	install_list("^EVT-A^EVT-B^");
	start_daemon();
	struct Case {
		std::string line;
		const char *name; // as the frame carries it; NULL: dropped
	};
	const std::string x244(244, 'x'), x245(245, 'x'), x246(246, 'x');
	const Case cases[] = {
		// the space after the name is character 256, the last one
		{x244 + "wlan0 EVT-A ", "EVT-A"},
		// it is character 257
		{x245 + "wlan0 EVT-A ", nullptr},
		// "wlan0" ("p2p0") ends at character 257: the name starts the
		// line
		{"EVT-B " + x246 + "wlan0 EVT-A ", "EVT-B"},
		{"EVT-B " + x246 + "xp2p0 EVT-A ", "EVT-B"},
		// it is wholly past them
		{"EVT-B " + x246 + x246 + "wlan0 EVT-A ", "EVT-B"},
		{"EVT-B " + x246 + x246 + "p2p0 EVT-A ", "EVT-B"},
		// "wlan0" and one more end at character 256: no name after it
		{"EVT-B " + std::string(245, 'x') + "wlan0", nullptr},
	};
	StdoutCapture out;
	for (const Case &c : cases) {
		EVENT(c.line.c_str(), 0);
		const std::string bytes = received();
		if (c.name == nullptr) {
			EXPECT_EQ(bytes, "") << c.line;
			continue;
		}
		ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE}) << c.line;
		const wifi_event_record f = frame_at(bytes, 0);
		EXPECT_EQ(f.event, c.line.substr(0, 256));
		EXPECT_STREQ(f.name, c.name) << c.line;
	}
}

TEST_F(Host, NullLineOrTitleDoesNothing)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	EVENT(nullptr, 1);
	BLACKBOX(nullptr, 2, "n=%d", 3);
	BLACKBOX(nullptr, 1, nullptr);
	EXPECT_EQ(out.finish(), "");
	EXPECT_TRUE(log_entries().empty());
	EXPECT_EQ(received(), "");
	EXPECT_FALSE(file_exists(WIFI_WORKING_LIST)) << "no start-up";
}

TEST_F(Host, EmptyListPassesOnlyForcedEventsAndBlackboxReports)
{
	install_list("");
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A x", 0);
	EXPECT_EQ(received(), "");
	EVENT("wlan0 EVT-A x", 1);
	EXPECT_EQ(received().size(), size_t{WIFI_FRAME_SIZE});
	BLACKBOX("Scan", 2, nullptr);
	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_EQ(frame_at(bytes, 0).logtype, 2);
}

TEST_F(Host, MissingDefaultListDisablesDeliveryForTheProcess)
{
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A x", 1);
	EXPECT_TRUE(diag_matches(
		out.finish(),
		{lit(std::string("cannot read ") + WIFI_DEFAULT_LIST +
		     ": No such file or directory\n"),
		 err_line("wifi_log_event")}));
	EXPECT_FALSE(file_exists(WIFI_WORKING_LIST));

	// Later records print nothing of the sink; reports still print.
	install_list("^EVT-A^");
	StdoutCapture later;
	EVENT("wlan0 EVT-A x", 1);
	BLACKBOX("Scan", 2, nullptr);
	EXPECT_TRUE(
		diag_matches(later.finish(),
			     {lit("BLACKBOX | [title] : Scan [logtype] : 2")}));
	EXPECT_EQ(daemon_->accept_conn(0), -1) << "no connection attempted";
}

TEST_F(Host, UnwritableWorkingCopyDisablesDelivery)
{
	install_list("^EVT-A^");
	const std::string path = WIFI_WORKING_LIST;
	const std::string dir = path.substr(0, path.rfind('/'));
	std::filesystem::remove_all(dir);
	write_file(dir, "a file where a directory should be");
	start_daemon();

	StdoutCapture out;
	BLACKBOX("Scan", 1, nullptr);
	EVENT("wlan0 EVT-A x", 0);
	EXPECT_TRUE(diag_matches(
		out.finish(),
		{lit("BLACKBOX | [title] : Scan [logtype] : 1"),
		 lit("cannot write " + path + ": Not a directory\n"),
		 err_line("wifi_log_event")}));
	EXPECT_EQ(daemon_->accept_conn(0), -1);
}

TEST_F(Host, AbsentDaemonCostsOneAttemptPerQualifyingRecord)
{
	install_list("^EVT-A^");
	for (int i = 0; i < 2; ++i) {
		StdoutCapture out;
		EVENT("wlan0 EVT-A x", 0);
		EVENT("wlan0 EVT-Z x", 0); // unlisted: costs nothing
		EXPECT_TRUE(diag_matches(out.finish(),
					 {lit(OPEN_LINE), lit(CONNECT_FAILED),
					  err_line("wifi_event_send"),
					  err_line("wifi_log_event")}));
	}
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A now", 0);
	EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE)}));
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A now"});
}

// A report's failures (here, no daemon to connect to) stay inside it:
// the caller's errno is what it was before the call.
TEST_F(Host, ReportsKeepTheCallersErrno)
{
	const std::function<void()> reports[] = {
		[] { EVENT("wlan0 EVT-A x", 0); },
		[] { EVENT("wlan0 EVT-Z x", 1); },
		[] { BLACKBOX("Scan", 2, "n=%d", 3); },
		[] {
			EVENT("wlan0 WPA-EVENT-BLACKBOX BLACKBOX | [title] : T "
			      "[logtype] : 2 [msg] : m",
			      0);
		},
	};
	install_list("^EVT-A^");
	for (const auto &report : reports) {
		StdoutCapture out;
		errno = EOWNERDEAD;
		report();
		EXPECT_EQ(errno, EOWNERDEAD);
		EXPECT_NE(out.finish().find(CONNECT_FAILED), std::string::npos)
			<< "the report met no failure to hide";
	}
}

// The daemon drops the connection under a host whose SIGPIPE would kill
// it: the next record's write fails, and that record goes once more on a
// new connection; nothing is lost.
TEST_F(Host, DroppedConnectionIsReopenedAndTheRecordWrittenAgain)
{
	signal(SIGPIPE, SIG_DFL);
	deliver_one_then_drop("^EVT-A^");

	StdoutCapture out;
	EVENT("wlan0 EVT-A 2", 0);
	EVENT("wlan0 EVT-A 3", 0);
	EXPECT_TRUE(diag_matches(out.finish(),
				 {lit("Failed to write socket errno = 32\n"),
				  err_line("wifi_event_send"),
				  err_line("wifi_log_event"), lit(OPEN_LINE)}));
	EXPECT_EQ(events(),
		  (std::vector<std::string>{"wlan0 EVT-A 2", "wlan0 EVT-A 3"}));
}

// A daemon gone for good: the failed write costs one more connect, then
// the link is down and each record costs one attempt, as with no daemon.
TEST_F(Host, DaemonGoneForGoodCostsOneReconnectThenTheLinkIsDown)
{
	deliver_one_then_drop("^EVT-A^");
	daemon_.reset();

	const std::vector<std::string> no_daemon = {
		lit(OPEN_LINE), lit(CONNECT_FAILED),
		err_line("wifi_event_send"), err_line("wifi_log_event")};
	std::vector<std::string> write_then_reopen = {
		lit("Failed to write socket errno = 32\n"),
		err_line("wifi_event_send"), err_line("wifi_log_event")};
	write_then_reopen.insert(write_then_reopen.end(), no_daemon.begin(),
				 no_daemon.end());
	StdoutCapture out;
	EVENT("wlan0 EVT-A 2", 0);
	EXPECT_TRUE(diag_matches(out.finish(), write_then_reopen));
	StdoutCapture later;
	EVENT("wlan0 EVT-A 3", 0);
	EXPECT_TRUE(diag_matches(later.finish(), no_daemon));
}

TEST_F(Host, ConnectionClosedFromOutsideIsReopened)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A 1", 0);
	EXPECT_EQ(received().size(), size_t{WIFI_FRAME_SIZE});
	wifi_event_socket_close();
	EVENT("wlan0 EVT-A 2", 0);
	EXPECT_TRUE(
		diag_matches(out.finish(),
			     {lit(OPEN_LINE), lit("wifi_event_socket_close \n"),
			      lit(OPEN_LINE)}));
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A 2"});
}

struct BlackboxCase {
	const char *title;
	int type;
	const char *fmt; // with one int argument
	int arg;
	std::string printed;
	std::string title_sent;
	std::string msg_sent;
	int type_sent;
};

TEST_F(Host, BlackboxPrintsTheReportAndDeliversItsRecord)
{
	const std::string title120(120, 't');
	const BlackboxCase cases[] = {
		{"Scan", 2, nullptr, 0,
		 "BLACKBOX | [title] : Scan [logtype] : 2", "Scan", "", 2},
		{"Scan", 5, "n=%d", 3,
		 "BLACKBOX | [title] : Scan [logtype] : 5 [msg] : n=3", "Scan",
		 "n=3", 1},
		{"T", 1, "", 0,
		 "BLACKBOX | [title] : T [logtype] : 1 [msg] : ", "T", "", 1},
		{"T", 0, nullptr, 0, "BLACKBOX | [title] : T [logtype] : 0",
		 "T", "", 1},
		{"T", -4, nullptr, 0, "BLACKBOX | [title] : T [logtype] : -4",
		 "T", "", 1},
		{"", 2, nullptr, 0, "BLACKBOX | [title] :  [logtype] : 2", "",
		 "", 2},
		{"W", 2, "%150d", 7,
		 "BLACKBOX | [title] : W [logtype] : 2 [msg] : " +
			 std::string(99, ' '),
		 "W", std::string(99, ' '), 2},
		{title120.c_str(), 1, nullptr, 0,
		 "BLACKBOX | [title] : " + title120 + " [logtype] : 1",
		 title120.substr(0, 100), "", 1},
	};
	install_list("^EVT-A^");
	start_daemon();
	for (const BlackboxCase &c : cases) {
		log_entries().clear();
		StdoutCapture out;
		BLACKBOX(c.title, c.type, c.fmt, c.arg);
		const wifi_event_record f =
			expect_report(out.finish(), c.printed);
		EXPECT_EQ(field(f.title, sizeof f.title), c.title_sent);
		EXPECT_EQ(field(f.msg, sizeof f.msg), c.msg_sent);
		EXPECT_EQ(f.logtype, c.type_sent);
		EXPECT_EQ(f.event[0], '\0');
	}
}

TEST_F(Host, BlackboxFormatsItsArguments)
{
	install_list("");
	start_daemon();
	StdoutCapture out;
	BLACKBOX("Conn", 1, "%s to %02x:%02x, rssi %d", "joined", 0xab, 0x1,
		 -61);
	EXPECT_TRUE(diag_matches(out.finish(),
				 {lit("BLACKBOX | [title] : Conn [logtype] : 1 "
				      "[msg] : joined to "
				      "ab:01, rssi -61"),
				  lit(OPEN_LINE)}));
	EXPECT_STREQ(frame_at(received(), 0).msg, "joined to ab:01, rssi -61");
}

struct RefileCase {
	std::string line;
	std::string
		printed; // the report, after its label "BLACKBOX | [title] : "
	std::string title;
	std::string msg;
	int type;
};

// Lines carrying a black-box report: each gives one report and, with the
// empty list and no force, no supplicant frame.
TEST_F(Host, BlackboxLinesAreRefiledAsReports)
{
	const std::string mark = "WPA-EVENT-BLACKBOX ";
	const std::string t130(130, 'T'), m200(200, 'm');
	const RefileCase cases[] = {
		{mark + "BLACKBOX | [title] : Scan [logtype] : 2 [msg] : took "
			"5 s",
		 "Scan [logtype] : 2 [msg] : took 5 s", "Scan", "took 5 s", 2},
		{mark + "[msg] : hi", " [logtype] : 2 [msg] : hi", "", "hi", 2},
		{mark + "BLACKBOX | [title] : T [logtype] : 7",
		 "T [logtype] : 7 [msg] : ", "T", "", 1},
		{mark + "BLACKBOX | [title] : T [logtype] : x",
		 "T [logtype] : 0 [msg] : ", "T", "", 1},
		{mark + "BLACKBOX | [title] : T [logtype] :   -2 [msg] : m",
		 "T [logtype] : -2 [msg] : m", "T", "m", 1},
		{mark + "BLACKBOX | [title] : T [logtype] : 99999999999",
		 "T [logtype] : 2147483647 [msg] : ", "T", "", 1},
		{mark + "BLACKBOX | [title] : T [logtype] : 1 [msg] : %s%n%d",
		 "T [logtype] : 1 [msg] : %s%n%d", "T", "%s%n%d", 1},
		{mark + "BLACKBOX | [title] : " + t130 + " [logtype] : 1",
		 t130.substr(0, 100) + " [logtype] : 1 [msg] : ",
		 t130.substr(0, 100), "", 1},
		{mark + "BLACKBOX | [title] : T [logtype] : 2 [msg] : " + m200,
		 "T [logtype] : 2 [msg] : " + m200.substr(0, 99), "T",
		 m200.substr(0, 99), 2},
		// No type label after the title label, or one right at its end:
		// the title is empty.
		{mark + "BLACKBOX | [title] : Lost",
		 " [logtype] : 2 [msg] : ", "", "", 2},
		{mark + "BLACKBOX | [title] : [logtype] : 1",
		 " [logtype] : 1 [msg] : ", "", "", 1},
		{mark + "BLACKBOX | [title] :  [logtype] : 1",
		 " [logtype] : 1 [msg] : ", "", "", 1},
		// The title ends at the first type label after the title label;
		// the type is read at the first anywhere.
		{mark + "[logtype] : 1 BLACKBOX | [title] : Late [logtype] : 2",
		 "Late [logtype] : 1 [msg] : ", "Late", "", 1},
		{"<3>" + mark +
			 "BLACKBOX | [title] : X [logtype] : 2 [msg] : end",
		 "X [logtype] : 2 [msg] : end", "X", "end", 2},
	};
	install_list("");
	start_daemon();
	for (const RefileCase &c : cases) {
		log_entries().clear();
		StdoutCapture out;
		EVENT(c.line.c_str(), 0);
		const wifi_event_record f = expect_report(
			out.finish(), "BLACKBOX | [title] : " + c.printed);
		EXPECT_EQ(field(f.title, sizeof f.title), c.title) << c.line;
		EXPECT_EQ(field(f.msg, sizeof f.msg), c.msg) << c.line;
		EXPECT_EQ(f.logtype, c.type) << c.line;
	}
}

TEST_F(Host, BlackboxLineYieldsReportThenEventInOrder)
{
	const std::string line = "WPA-EVENT-BLACKBOX BLACKBOX | [title] : Scan "
				 "[logtype] : 2 [msg] : took 5 s";
	install_list("^WPA-EVENT-BLACKBOX^");
	start_daemon();
	StdoutCapture out;
	EVENT(line.c_str(), 0);
	EXPECT_TRUE(diag_matches(out.finish(),
				 {lit("BLACKBOX | [title] : Scan [logtype] : 2 "
				      "[msg] : took 5 s"),
				  lit(OPEN_LINE)}));

	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), 2u * WIFI_FRAME_SIZE);
	const wifi_event_record report = frame_at(bytes, 0);
	EXPECT_STREQ(report.title, "Scan");
	EXPECT_STREQ(report.msg, "took 5 s");
	EXPECT_EQ(report.logtype, 2);
	const wifi_event_record event = frame_at(bytes, 1);
	EXPECT_EQ(event.event, line);
	EXPECT_STREQ(event.name, "WPA-EVENT-BLACKBOX");
	EXPECT_EQ(event.logtype, 0);
}

TEST_F(Host, UnlistedBlackboxLineSendsItsEventOnlyWhenForced)
{
	const char *line =
		"WPA-EVENT-BLACKBOX BLACKBOX | [title] : S [logtype] : 1";
	install_list("^OTHER^");
	start_daemon();
	StdoutCapture out;
	EVENT(line, 0);
	EXPECT_EQ(received().size(), size_t{WIFI_FRAME_SIZE});
	EVENT(line, 1);
	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), 2u * WIFI_FRAME_SIZE);
	EXPECT_EQ(frame_at(bytes, 0).logtype, 1);
	EXPECT_STREQ(frame_at(bytes, 1).event, line);
}

TEST_F(Host, MarkerWithoutItsSpaceIsAnOrdinaryLine)
{
	install_list("^EVT^");
	start_daemon();
	StdoutCapture out;
	EVENT("WPA-EVENT-BLACKBOX", 1);
	EVENT("x WPA-EVENT-BLACKBOX\tBLACKBOX | [title] : T [logtype] : 1", 0);
	EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE)}));
	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_EQ(frame_at(bytes, 0).logtype, 0);
}

// A frame as it must arrive: the selected fields, and zero in every other
// byte (past each text's end, the other group, the reserved bytes).
std::string event_frame(const std::string &event, const std::string &name,
			int force)
{
	wifi_event_record f{};
	memcpy(f.event, event.data(), std::min(event.size(), size_t{256}));
	memcpy(f.name, name.data(), name.size());
	f.force = force;
	return std::string(reinterpret_cast<const char *>(&f), sizeof f);
}

std::string blackbox_frame(const std::string &title, const std::string &msg,
			   int type)
{
	wifi_event_record f{};
	memcpy(f.title, title.data(), title.size());
	memcpy(f.msg, msg.data(), msg.size());
	f.logtype = type;
	return std::string(reinterpret_cast<const char *>(&f), sizeof f);
}

// The first byte where two frames differ, or -1.
long first_difference(const std::string &a, const std::string &b)
{
	const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
	return at.first == a.end() && at.second == b.end()
		       ? -1
		       : static_cast<long>(at.first - a.begin());
}

// The sink's frames byte for byte, each shorter one after longer ones of
// its kind: every text bounded to what a frame carries and ended, nothing
// left of an earlier record, the other group and the reserved bytes zero.
TEST_F(Host, EveryDeliveredFrameIsItsFieldsAndZeros)
{
	const std::string name99(99, 'N'), text300(300, 'e');
	const std::string title120(120, 't'), msg150(150, 'm');
	install_list("^EVT-A^" + name99 + "^WPA-EVENT-BLACKBOX^");
	start_daemon();
	StdoutCapture out;

	const std::string long_line = "wlan0 " + name99 + " " + text300;
	const std::string refiled =
		"WPA-EVENT-BLACKBOX BLACKBOX | [title] : " + title120 +
		" [logtype] : 2 [msg] : " + msg150;
	EVENT(long_line.c_str(), 0);
	EVENT("wlan0 EVT-A x", 0);
	BLACKBOX(title120.c_str(), 2, "%s", msg150.c_str());
	BLACKBOX("T", 1, "m");
	EVENT(refiled.c_str(), 0);
	EVENT("wlan0 EVT-C z", 3);
	BLACKBOX("U", 2, nullptr);
	out.finish();

	const std::vector<std::string> expected = {
		event_frame(long_line, name99, 0),
		event_frame("wlan0 EVT-A x", "EVT-A", 0),
		blackbox_frame(title120.substr(0, 100), msg150.substr(0, 99),
			       2),
		blackbox_frame("T", "m", 1),
		blackbox_frame(title120.substr(0, 100), msg150.substr(0, 99),
			       2),
		event_frame(refiled, "WPA-EVENT-BLACKBOX", 0),
		event_frame("wlan0 EVT-C z", "EVT-C", 3),
		blackbox_frame("U", "", 2),
	};
	const std::string bytes = received();
	ASSERT_EQ(bytes.size(), expected.size() * WIFI_FRAME_SIZE);
	for (size_t i = 0; i < expected.size(); ++i)
		EXPECT_EQ(first_difference(bytes.substr(i * WIFI_FRAME_SIZE,
							WIFI_FRAME_SIZE),
					   expected[i]),
			  -1)
			<< "frame " << i << " differs at that byte";
}

} // namespace
