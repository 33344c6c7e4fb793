// The summary of a fleet's attempts by scope: its counts, its times to
// connect, its failures by phase and where each class of them comes from,
// and its two forms.
#include "answers/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The four addresses sort in the order of their numbers, which the tests of the whole output count
// on: there the BSSID rows come out in key order. They are spelled out again inside some expected
// strings, so a change here must be made there too.
const char *const B1 = "02:00:00:00:01:00";
const char *const B2 = "02:00:00:00:02:00";
const char *const B3 = "02:00:00:00:03:00";
const char *const B4 = "02:00:00:00:04:00";

// The default cause of failed(). The expected texts of JsonLines and Readable hold it in full,
// parentheses included.
const char *const WRONG_KEY =
	"wrong password (4-way handshake timed out: reason 15)";
const char *const AUTH = "authentication failure";
const char *const REJECTED = "association rejected";
const char *const NOT_FOUND = "network not found";

// An attempt as a test writes it down: where, how it ended and in how
// long (µs; -1 untimed).
struct Try {
	// An empty name stands for one that is not known: it comes out as the key null in JSON and as
	// (none) in the readable tables.
	std::string device, ssid, bssid;
	const char *outcome = "connected";
	// Kept as a pointer, so the text handed in must outlive the Try; the tests pass literals and
	// the constants above.
	const char *klass = "none";
	std::string cause;
	std::vector<Stage> stages;
	long long us = -1;
};

// Turns a Try into the Attempt that Summary::add takes. The kind is not set here: a caller that
// wants a disconnection must set it afterwards, as summary_of() and mixed_fleet() do.
Attempt attempt_of(const Try &t)
{
	Attempt a;
	a.device = t.device;
	a.ssid = t.ssid;
	a.bssid = t.bssid;
	a.outcome = t.outcome;
	a.klass = t.klass;
	a.cause = t.cause;
	// Zero is a timed attempt that took no time; a negative value is an untimed one.
	a.timed = t.us >= 0;
	// The start is the same for every attempt, as only the difference between end and start
	// matters to these tests. An untimed attempt keeps end equal to start, so nothing but the flag
	// tells it from one that took 0 µs.
	a.start = {1798192800, 0};
	a.end = a.start;
	if (a.timed) {
		// Whole seconds and the remainder go to separate fields: 1234000 µs adds 1 s and leaves
		// 234000000 ns. As start has no nanoseconds, the remainder can be assigned without a
		// carry.
		a.end.tv_sec += static_cast<time_t>(t.us / 1000000);
		a.end.tv_nsec = static_cast<long>(t.us % 1000000) * 1000;
	}
	// Each stage gets the start time, so only which stages were reached, and the order they are
	// listed in, differs between attempts.
	for (Stage s : t.stages)
		a.stages.push_back({s, a.start});
	return a;
}

// Takes milliseconds where Try holds microseconds. Outcome and class keep the defaults of Try,
// "connected" and "none", and the stages are those of a connection by password, without EAP.
Try connected(const std::string &device, const std::string &ssid,
	      const std::string &bssid, long long ms = -1)
{
	Try t;
	t.device = device;
	t.ssid = ssid;
	t.bssid = bssid;
	// Any negative ms becomes -1 before the multiplication, so "untimed" stays a single value; 0
	// ms stays timed.
	t.us = ms < 0 ? -1 : ms * 1000;
	t.stages = {Stage::AUTHENTICATION_TRIED, Stage::ASSOCIATION_TRIED,
		    Stage::ASSOCIATED, Stage::KEYS_NEGOTIATED,
		    Stage::CONNECTED};
	return t;
}

// An attempt that neither connected nor failed (the supplicant stopped).
Try ended(const std::string &device, const std::string &ssid,
	  const std::string &bssid)
{
	// No stages and no duration are set, so failed() and disconnection(), which start from this,
	// add only what differs.
	Try t;
	t.device = device;
	t.ssid = ssid;
	t.bssid = bssid;
	t.outcome = "ended";
	t.klass = "unknown";
	return t;
}

// The defaults belong together: the stages stop at ASSOCIATED, which puts the failure in the 4-way
// handshake phase, where the default cause places it as well. A test that passes another class or
// cause should pass stages that suit it.
Try failed(const std::string &device, const std::string &ssid,
	   const std::string &bssid, const char *klass = AUTH,
	   const std::string &cause = WRONG_KEY,
	   std::vector<Stage> stages = {Stage::AUTHENTICATION_TRIED,
					Stage::ASSOCIATION_TRIED,
					Stage::ASSOCIATED})
{
	Try t = ended(device, ssid, bssid);
	t.outcome = "failed";
	t.klass = klass;
	t.cause = cause;
	t.stages = std::move(stages);
	return t;
}

// The outcome stays "ended"; only the class marks this as the end of a connection. summary_of()
// reads that class to set the attempt's kind, without which it would be counted as one more ended
// attempt.
Try disconnection(const std::string &device, const std::string &ssid,
		  const std::string &bssid)
{
	Try t = ended(device, ssid, bssid);
	t.klass = "disconnected";
	return t;
}

std::string json_of(const Summary &s)
{
	std::string out;
	s.write(true, &out);
	return out;
}

// The bound on keys holds for each scope; the bound on causes stays at its default. Tries are
// added in the order given, which matters once a bound is passed, since the first keys to arrive
// are the ones kept.
Summary summary_of(const std::vector<Try> &tries, size_t keys = SUMMARY_KEYS)
{
	Summary s(keys);
	for (const Try &t : tries) {
		Attempt a = attempt_of(t);
		// Made a std::string so that the texts are compared; two plain pointers would compare by
		// address.
		if (t.klass == std::string("disconnected"))
			a.kind = Attempt::DISCONNECTION;
		s.add(a);
	}
	return s;
}

// The JSON lines that hold every piece, in order.
std::vector<std::string> lines_with(const std::string &json,
				    const std::vector<std::string> &pieces)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at < json.size()) {
		// Every line has to end in a newline, since the next one is taken to start just past it.
		// An empty text yields no lines.
		const size_t end = json.find('\n', at);
		const std::string line = json.substr(at, end - at);
		at = end + 1;
		// The pieces may stand anywhere in the line and in any order, as each is looked for by
		// itself. An empty list of pieces matches every line.
		if (std::all_of(pieces.begin(), pieces.end(),
				[&](const std::string &p) {
					return line.find(p) !=
					       std::string::npos;
				}))
			out.push_back(line);
	}
	return out;
}

// The one scope line of a row: what follows its key.
std::string row_of(const std::string &json, const std::string &scope,
		   const std::string &key)
{
	// The key is put in as JSON text, so the caller brings the quotes of a name, or the bare word
	// null.
	const std::string head =
		"{\"schema\":1,\"kind\":\"scope\",\"scope\":\"" + scope +
		"\",\"key\":" + key + ",";
	const auto rows = lines_with(json, {head});
	// A missing row and a repeated one both give "", so a test that expects a row fails on either.
	return rows.size() == 1 ? rows[0].substr(head.size()) : "";
}

TEST(SummaryCounts, EachAttemptCountsOnceInEveryScope)
{
	// Seven tries make six attempts, as the disconnection is not one. Each name appears in
	// differing numbers, so a count that lands in the wrong scope or row shows up.
	const Summary s = summary_of({
		connected("lab-01", "corp", B1, 120),
		connected("lab-01", "corp", B2, 80),
		failed("lab-01", "corp", B1),
		ended("lab-02", "corp", B1),
		disconnection("lab-02", "corp", B1),
		connected("", "", "", 3000),
		ended("lab-02", "guest", B3),
	});
	const std::string json = json_of(s);
	// The share leaves out the two that only ended: 3 of 3 + 1 is 0.75. The times are 80, 120 and
	// 3000 ms, so the median is rank 2, 120, and the 95th percentile is rank 3, 3000.
	EXPECT_EQ(row_of(json, "fleet", "null"),
		  "\"attempts\":6,\"connected\":3,\"failed\":1,\"ended\":2,"
		  "\"disconnections\":1,\"share_connected\":0.750000,"
		  "\"ttc_count\":3,\"ttc_median_ms\":120,\"ttc_p95_ms\":3000}");
	// Two times, 80 and 120 ms: the median by nearest rank is the first of them, 80, not their
	// mean of 100.
	EXPECT_EQ(row_of(json, "device", "\"lab-01\""),
		  "\"attempts\":3,\"connected\":2,\"failed\":1,\"ended\":0,"
		  "\"disconnections\":0,\"share_connected\":0.666667,"
		  "\"ttc_count\":2,\"ttc_median_ms\":80,\"ttc_p95_ms\":120}");
	// Attempts that only ended give no share; a connection's end is
	// counted in its row without making an attempt.
	EXPECT_EQ(
		row_of(json, "device", "\"lab-02\""),
		"\"attempts\":2,\"connected\":0,\"failed\":0,\"ended\":2,"
		"\"disconnections\":1,\"share_connected\":null,"
		"\"ttc_count\":0,\"ttc_median_ms\":null,\"ttc_p95_ms\":null}");
	// "" is the key null, a key of its own in each scope.
	for (const char *scope : {"device", "ssid", "bssid"})
		EXPECT_NE(row_of(json, scope, "null")
				  .find("\"attempts\":1,\"connected\":1,"),
			  std::string::npos)
			<< scope;
	// Position 0 means the row begins with these counts; the rest of it is left open. Five tries
	// name "corp", one of them the disconnection, hence four attempts.
	EXPECT_EQ(row_of(json, "ssid", "\"corp\"")
			  .find("\"attempts\":4,\"connected\":2,\"failed\":1,"
				"\"ended\":1,"),
		  0u);
	EXPECT_EQ(row_of(json, "bssid", "\"" + std::string(B1) + "\"")
			  .find("\"attempts\":3,\"connected\":1,\"failed\":1,"
				"\"ended\":1,\"disconnections\":1,"),
		  0u);
	// One fleet row, three devices, three SSIDs and four BSSIDs, where each of the last three
	// numbers includes the key null.
	EXPECT_EQ(lines_with(json, {"\"kind\":\"scope\""}).size(),
		  1u + 3 + 3 + 4);
	EXPECT_FALSE(s.empty());
	// Nothing to sum: no share, no time, no table.
	const Summary none;
	// An empty summary still writes its fleet row. Its zero counts are real numbers, while the
	// share and the times, which would have nothing to divide or rank, are null.
	EXPECT_TRUE(none.empty());
	std::string text;
	none.write(false, &text);
	EXPECT_EQ(text, "fleet: 0 attempts, 0 connected, 0 failed, 0 ended, 0 "
			"disconnections\ntime to connect: none timed\n");
	EXPECT_EQ(json_of(none),
		  "{\"schema\":1,\"kind\":\"scope\",\"scope\":\"fleet\","
		  "\"key\":null,\"attempts\":0,\"connected\":0,\"failed\":0,"
		  "\"ended\":0,\"disconnections\":0,\"share_connected\":null,"
		  "\"ttc_count\":0,\"ttc_median_ms\":null,\"ttc_p95_ms\":null}"
		  "\n");
}

TEST(SummaryTimeToConnect, BinsKeepThreeDigitsFromOneSecond)
{
	// Below 1000 ms a value is its own bin. From there the digits after the third are cut, never
	// rounded: 9999 gives 9990 and 1234567 gives 1230000. So the bins widen with the value: 10 ms
	// up to 10 s, 100 ms up to 100 s, and so on.
	const struct {
		long long ms, bin;
	} cases[] = {
		{0, 0},		{999, 999},	    {1000, 1000},
		{1009, 1000},	{1234, 1230},	    {9999, 9990},
		{98765, 98700}, {1234567, 1230000}, {10123456, 10100000},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Summary::ttc_bin(c.ms), c.bin) << c.ms;
}

TEST(SummaryTimeToConnect, PercentilesByNearestRank)
{
	// The durations 1 to n ms, so that each value equals its rank and the expected percentile can
	// be read as the rank itself.
	const auto upto = [](long long n) {
		std::vector<long long> us;
		for (long long i = 1; i <= n; ++i)
			us.push_back(i * 1000);
		return us;
	};
	// The rank is the share of the count, rounded up: for 21 values 10.5 gives 11 and 19.95 gives
	// 20. For the four with ties the median is rank 2, 7 ms, and the 95th percentile rank 4, 100
	// ms. Values are binned before they are ranked, so results are bin values such as 98700.
	const struct {
		const char *what;
		std::vector<long long> us; // each attempt's duration
		long long count, median, p95;
	} cases[] = {
		{"one value", {5000}, 1, 5, 5},
		{"n=20: ranks 10 and 19", upto(20), 20, 10, 19},
		{"n=21: ranks 11 and 20", upto(21), 21, 11, 20},
		{"ties fill their rank", {7000, 7000, 7000, 100000}, 4, 7, 100},
		{"above 1 s, cut to three digits",
		 {1234000, 98765000, 1234567000},
		 3,
		 98700,
		 1230000},
		{"µs cut to whole ms", {999999, 1999}, 2, 1, 999},
		{"a negative duration counts as 0", {-5000}, 1, 0, 0},
	};
	for (const auto &c : cases) {
		Summary s;
		for (long long us : c.us) {
			Try t = connected("d", "s", B1);
			// A negative duration cannot go through Try, where it would mean untimed. So the
			// attempt is made timed with no length, and its end is moved by hand.
			t.us = 0; // timed; the duration set below
			Attempt a = attempt_of(t);
			a.end.tv_sec += static_cast<time_t>(us / 1000000);
			a.end.tv_nsec += static_cast<long>(us % 1000000) * 1000;
			// Division and remainder cut toward zero, so a negative duration leaves negative
			// nanoseconds. For -5000 µs that is -5000000 ns, which becomes 995000000 ns of the
			// second before, since a timespec keeps its nanoseconds from 0 to 999999999.
			if (a.end.tv_nsec < 0) {
				a.end.tv_nsec += 1000000000;
				--a.end.tv_sec;
			}
			s.add(a);
		}
		// The closing brace is part of what is looked for, so the last number must match to its
		// end: 10 cannot pass for 100.
		const std::string expected =
			"\"ttc_count\":" + std::to_string(c.count) +
			",\"ttc_median_ms\":" + std::to_string(c.median) +
			",\"ttc_p95_ms\":" + std::to_string(c.p95) + "}";
		const std::string fleet = row_of(json_of(s), "fleet", "null");
		EXPECT_NE(fleet.find(expected), std::string::npos)
			<< c.what << ": " << fleet;
	}
}

TEST(SummaryTimeToConnect, OnlyTimedConnectionsCount)
{
	// Has a duration of 500 ms and is marked timed, so the flag set below is the only thing that
	// can keep it out.
	Try before = connected("d", "s", B1, 500);
	Attempt begun = attempt_of(before);
	begun.begun_before_log = true;
	Try fail = failed("d", "s", B1);
	// 700 ms, and timed: only its outcome keeps it out. Had any of the three been let in, the
	// count would not be 1.
	fail.us = 700000;
	Summary s;
	s.add(begun);
	s.add(attempt_of(connected("d", "s", B1)));	// untimed
	s.add(attempt_of(fail));			// not connected
	s.add(attempt_of(connected("d", "s", B1, 40))); // the one counted
	EXPECT_NE(row_of(json_of(s), "fleet", "null")
			  .find("\"ttc_count\":1,\"ttc_median_ms\":40,"
				"\"ttc_p95_ms\":40}"),
		  std::string::npos);
}

TEST(SummaryPhases, TheFurthestStageReachedNamesThePhase)
{
	using S = Stage;
	// A failure belongs to the step that was under way, which is the one after the last stage
	// completed: associated but with no keys yet means the 4-way handshake, and so does a finished
	// EAP. With no stage at all the attempt never got past the scan.
	const struct {
		std::vector<Stage> stages;
		const char *phase;
	} cases[] = {
		{{}, "scan"},
		{{S::AUTHENTICATION_TRIED}, "authentication"},
		{{S::AUTHENTICATION_TRIED, S::ASSOCIATION_TRIED},
		 "association"},
		{{S::ASSOCIATION_TRIED, S::ASSOCIATED}, "4-way handshake"},
		{{S::ASSOCIATED, S::EAP_STARTED}, "EAP"},
		{{S::ASSOCIATED, S::EAP_STARTED, S::EAP_METHOD}, "EAP"},
		{{S::EAP_STARTED, S::EAP_METHOD, S::EAP_SUCCESS},
		 "4-way handshake"},
		{{S::KEYS_NEGOTIATED}, "4-way handshake"},
		{{S::CONNECTED}, "4-way handshake"},
		// By the stages' order, not the order they were listed in.
		{{S::EAP_METHOD, S::AUTHENTICATION_TRIED}, "EAP"},
	};
	// One failure to a summary, so the expected line has a count of 1 and no other phase can hide
	// a wrong one.
	for (const auto &c : cases) {
		const Summary s = summary_of(
			{failed("d", "s", B1, AUTH, WRONG_KEY, c.stages)});
		const std::string json = json_of(s);
		const std::string line =
			std::string(
				"{\"schema\":1,\"kind\":\"phase\",\"scope\":"
				"\"fleet\",\"key\":null,\"phase\":\"") +
			c.phase + "\",\"count\":1}";
		EXPECT_EQ(lines_with(json, {line}).size(), 1u)
			<< c.phase << "\n"
			<< json;
		// One line for each of fleet, device, SSID and BSSID: the failure is counted under a
		// single phase in every scope.
		EXPECT_EQ(lines_with(json, {"\"kind\":\"phase\""}).size(), 4u);
	}
}

// n copies of an attempt.
void add_times(std::vector<Try> *tries, int n, const Try &t)
{
	for (int i = 0; i < n; ++i)
		tries->push_back(t);
}

// The verdict line of a class (what follows its class), or "", of a
// summary holding keys keys a scope.
std::string verdict_of(const std::vector<Try> &tries, const char *klass,
		       size_t keys = SUMMARY_KEYS)
{
	// The class is put in as it stands, with no JSON escaping, so it must hold no quotes or
	// backslashes.
	const std::string head =
		std::string("{\"schema\":1,\"kind\":\"verdict\",\"class\":\"") +
		klass + "\",";
	const auto lines = lines_with(json_of(summary_of(tries, keys)), {head});
	return lines.size() == 1 ? lines[0].substr(head.size()) : "";
}

// A class found everywhere may still be mostly one device's, as a wrong
// password on one device among failures spread over the rest: the
// readable verdict names what holds the most of it in each scope.
TEST(SummaryVerdicts, EverywhereSaysWhatHoldsTheMost)
{
	// Nine failures: four of lab-01, one each of the other five devices. lab-01 holds 4 of 9, far
	// from the 90% that would make it the scope. At B1 there are 4 + 1 failures and 4 × 3
	// connections, hence 5 of 9 and 12 of 17.
	std::vector<Try> tries;
	add_times(&tries, 4, failed("lab-01", "corp", B1));
	for (const char *d : {"lab-02", "lab-03", "lab-04", "lab-05"}) {
		add_times(&tries, 1, failed(d, "corp", B2));
		add_times(&tries, 3, connected(d, "corp", B1));
	}
	add_times(&tries, 1, failed("lab-06", "corp", B1));
	std::string text;
	summary_of(tries).write(false, &text);
	const std::string verdict =
		std::string(
			"authentication failure: everywhere: 9 failures "
			"across 6 devices, 2 BSSIDs, 1 SSID\n"
			"    the most on one device: \"lab-01\", 4 of 9 (it "
			"connected 0 of 4)\n"
			"    the most at one BSSID: ") +
		B1 + ", 5 of 9 (it connected 12 of 17)\n";
	EXPECT_NE(text.find(verdict), std::string::npos) << text;
}

// The keys past the bound are summed apart from a real key "(others)",
// which is a key as any other: here, where the failures come from.
TEST(SummaryVerdicts, ARealKeyNamedOthersIsOneOfItsOwn)
{
	// No device holds more than 3 of the 9 failures and B1 holds only 6, so the SSID, with all 9,
	// is left as the scope. The connections at "corp" give that scope a second key, without which
	// it could not be blamed.
	std::vector<Try> tries;
	for (const char *d : {"lab-01", "lab-02"}) {
		add_times(&tries, 3, failed(d, "(others)", B1));
		add_times(&tries, 3, connected(d, "corp", B2));
	}
	add_times(&tries, 3, failed("lab-03", "(others)", B2));
	std::string json, text;
	summary_of(tries).write(true, &json);
	summary_of(tries).write(false, &text);
	EXPECT_NE(json.find("\"kind\":\"verdict\",\"class\":\"" +
			    std::string(AUTH) +
			    "\",\"failures\":9,\"scope\":\"ssid\","
			    "\"key\":\"(others)\""),
		  std::string::npos)
		<< json;
	// Quoted, as real keys are; the lumped row is not.
	EXPECT_NE(text.find("one SSID \"(others)\": 9 of 9 failures"),
		  std::string::npos)
		<< text;
}

TEST(SummaryVerdicts, EachScopeIsFound)
{
	// One fleet to a case, with the verdict expected for one class. The verdict is the JSON line
	// from just past its class to the closing brace, so every count in it is checked.
	struct Case {
		const char *what;
		std::vector<Try> tries;
		const char *klass, *verdict;
		size_t keys = SUMMARY_KEYS; // the keys a scope holds
	};
	std::vector<Case> cases;
	{
		// A wrong password on one device, at every BSSID it tries.
		Case c{"one device", {}, AUTH, ""};
		// lab-07 fails 4 times at each of three BSSIDs, so a BSSID holds 4 of 12 while the device
		// holds all. The rest is 2 devices × 3 BSSIDs × 10 connections, 60.
		for (const char *b : {B1, B2, B3}) {
			add_times(&c.tries, 4, failed("lab-07", "corp", b));
			add_times(&c.tries, 10, connected("lab-01", "corp", b));
			add_times(&c.tries, 10, connected("lab-02", "corp", b));
		}
		c.verdict = "\"failures\":12,\"scope\":\"device\",\"key\":"
			    "\"lab-07\",\"in_scope\":12,\"devices\":1,"
			    "\"bssids\":3,\"ssids\":1,\"key_attempts\":12,"
			    "\"key_connected\":0,\"rest_attempts\":60,"
			    "\"rest_connected\":60}";
		cases.push_back(c);
	}
	{
		// One access point refuses every device; its neighbour in the
		// same network takes them.
		Case c{"one BSSID", {}, REJECTED, ""};
		// Each device holds 3 of the 9 failures and the BSSID all of them. The 15 connections at
		// B1 are the rest, against which the 0 of 9 is read.
		for (const char *d : {"lab-01", "lab-02", "lab-03"}) {
			add_times(
				&c.tries, 3,
				failed(d, "corp", B4, REJECTED,
				       "status 17: AP_UNABLE_TO_HANDLE_NEW_STA",
				       {Stage::AUTHENTICATION_TRIED,
					Stage::ASSOCIATION_TRIED}));
			add_times(&c.tries, 5, connected(d, "corp", B1));
		}
		c.verdict =
			"\"failures\":9,\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:04:00\",\"in_scope\":9,\"devices\":3,"
			"\"bssids\":1,\"ssids\":1,\"key_attempts\":9,"
			"\"key_connected\":0,\"rest_attempts\":15,"
			"\"rest_connected\":15}";
		cases.push_back(c);
	}
	{
		// One network fails at both its access points, for every
		// device; another network works.
		Case c{"one SSID", {}, AUTH, ""};
		// Devices and BSSIDs each hold 4 of 8. The key's own numbers count all its attempts,
		// whatever their outcome: 8 failures and 2 connections make 10.
		for (const char *d : {"lab-01", "lab-02"}) {
			add_times(&c.tries, 2, failed(d, "guest", B1));
			add_times(&c.tries, 2, failed(d, "guest", B2));
			add_times(&c.tries, 1, connected(d, "guest", B2));
			add_times(&c.tries, 4, connected(d, "corp", B3));
		}
		c.verdict = "\"failures\":8,\"scope\":\"ssid\",\"key\":"
			    "\"guest\",\"in_scope\":8,\"devices\":2,"
			    "\"bssids\":2,\"ssids\":1,\"key_attempts\":10,"
			    "\"key_connected\":2,\"rest_attempts\":8,"
			    "\"rest_connected\":8}";
		cases.push_back(c);
	}
	{
		Case c{"everywhere", {}, AUTH, ""};
		for (const char *d : {"lab-01", "lab-02"})
			for (const char *n : {"corp", "guest"}) {
				// Ties each network to an access point of its own, so devices, BSSIDs and SSIDs
				// all split the 8 failures into 4 and 4. With no key to name, the counts of the
				// key and of the rest are null.
				const char *b = n[0] == 'c' ? B1 : B2;
				add_times(&c.tries, 2, failed(d, n, b));
				add_times(&c.tries, 1, connected(d, n, b));
			}
		c.verdict = "\"failures\":8,\"scope\":\"everywhere\",\"key\":"
			    "null,\"in_scope\":8,\"devices\":2,\"bssids\":2,"
			    "\"ssids\":2,\"key_attempts\":null,"
			    "\"key_connected\":null,\"rest_attempts\":null,"
			    "\"rest_connected\":null}";
		cases.push_back(c);
	}
	{
		// Failures that name no BSSID, among attempts that do, share
		// the key null, which names no access point: the network out
		// of everyone's range is where they come from.
		Case c{"the null BSSID", {}, NOT_FOUND, ""};
		// The null BSSID holds 8 of 8 and is passed over, yet it is still counted in "bssids":1.
		// Each device holds just 4 of 8, which leaves the network.
		for (const char *d : {"lab-01", "lab-02"}) {
			add_times(&c.tries, 4,
				  failed(d, "warehouse", "", NOT_FOUND,
					 "network not found (3 scans)", {}));
			add_times(&c.tries, 1, connected(d, "corp", B1));
			add_times(&c.tries, 1, connected(d, "guest", B2));
		}
		c.verdict = "\"failures\":8,\"scope\":\"ssid\",\"key\":"
			    "\"warehouse\",\"in_scope\":8,\"devices\":2,"
			    "\"bssids\":1,\"ssids\":1,\"key_attempts\":8,"
			    "\"key_connected\":0,\"rest_attempts\":4,"
			    "\"rest_connected\":4}";
		cases.push_back(c);
	}
	{
		// A fleet of one device cannot say the device is the cause:
		// the BSSID can.
		Case c{"one device only: skipped", {}, AUTH, ""};
		// The SSID is a single key as well, so neither it nor the device can be told from the
		// whole fleet. B2, where the same device connects, is what makes B1 stand out.
		add_times(&c.tries, 5, failed("lab-01", "corp", B1));
		add_times(&c.tries, 5, connected("lab-01", "corp", B2));
		c.verdict = "\"failures\":5,\"scope\":\"bssid\",\"key\":"
			    "\"02:00:00:00:01:00\",\"in_scope\":5,"
			    "\"devices\":1,\"bssids\":1,\"ssids\":1,"
			    "\"key_attempts\":5,\"key_connected\":0,"
			    "\"rest_attempts\":5,\"rest_connected\":5}";
		cases.push_back(c);
	}
	{
		// The unknown device holds every failure, but is no one
		// device; half at each BSSID is no one BSSID either.
		Case c{"the null device", {}, AUTH, ""};
		add_times(&c.tries, 3, failed("", "corp", B1));
		add_times(&c.tries, 3, failed("", "corp", B2));
		add_times(&c.tries, 3, connected("lab-01", "corp", B1));
		add_times(&c.tries, 3, connected("lab-01", "corp", B2));
		c.verdict = "\"failures\":6,\"scope\":\"everywhere\",\"key\":"
			    "null,\"in_scope\":6,\"devices\":1,\"bssids\":2,"
			    "\"ssids\":1,\"key_attempts\":null,"
			    "\"key_connected\":null,\"rest_attempts\":null,"
			    "\"rest_connected\":null}";
		cases.push_back(c);
	}
	{
		// The unknown device is still a key for the count of keys:
		// with it, the fleet has two devices, and the named one
		// holding the failures is their scope.
		Case c{"the null device counts as a key", {}, AUTH, ""};
		// All six attempts share one SSID and one BSSID, so the device scope is the only one with
		// two keys to compare.
		add_times(&c.tries, 3, failed("lab-01", "corp", B1));
		add_times(&c.tries, 3, connected("", "corp", B1));
		c.verdict = "\"failures\":3,\"scope\":\"device\",\"key\":"
			    "\"lab-01\",\"in_scope\":3,\"devices\":1,"
			    "\"bssids\":1,\"ssids\":1,\"key_attempts\":3,"
			    "\"key_connected\":0,\"rest_attempts\":3,"
			    "\"rest_connected\":3}";
		cases.push_back(c);
	}
	{
		// 18 of 20 is 90%: enough.
		Case c{"90% met", {}, AUTH, ""};
		// B1 holds the same 18 failures as lab-01. The device is looked at first, so it is the one
		// named. The rest is the two other failures, with no connection among them.
		add_times(&c.tries, 18, failed("lab-01", "corp", B1));
		add_times(&c.tries, 1, failed("lab-02", "corp", B2));
		add_times(&c.tries, 1, failed("lab-03", "corp", B2));
		c.verdict = "\"failures\":20,\"scope\":\"device\",\"key\":"
			    "\"lab-01\",\"in_scope\":18,\"devices\":3,"
			    "\"bssids\":2,\"ssids\":1,\"key_attempts\":18,"
			    "\"key_connected\":0,\"rest_attempts\":2,"
			    "\"rest_connected\":0}";
		cases.push_back(c);
	}
	{
		// 17 of 19 is 89.5%: the device is passed by, and the BSSID
		// too (the same 17), but the one SSID is only one key.
		Case c{"90% missed", {}, AUTH, ""};
		add_times(&c.tries, 17, failed("lab-01", "corp", B1));
		add_times(&c.tries, 1, failed("lab-02", "corp", B2));
		add_times(&c.tries, 1, failed("lab-03", "corp", B2));
		c.verdict = "\"failures\":19,\"scope\":\"everywhere\",\"key\":"
			    "null,\"in_scope\":19,\"devices\":3,\"bssids\":2,"
			    "\"ssids\":1,\"key_attempts\":null,"
			    "\"key_connected\":null,\"rest_attempts\":null,"
			    "\"rest_connected\":null}";
		cases.push_back(c);
	}
	{
		// Past a bound of 3 devices every failing device is lumped
		// under "(others)": many devices, not one. The network they
		// all fail at is the scope.
		Case c{"(others)", {}, AUTH, ""};
		// dev-0 to dev-2 must be added first, as they take the three places. The bound holds for
		// the other scopes too: three BSSIDs just fit it and two SSIDs are within it, so only
		// devices are lumped.
		c.keys = 3;
		for (int i = 0; i < 3; ++i)
			add_times(&c.tries, 1,
				  connected("dev-" + std::to_string(i), "corp",
					    B1));
		// Odd numbers go to B2 and even ones to B3, five each, so no BSSID holds 90%. The ten
		// lumped devices count as the one key in "devices":1.
		for (int i = 3; i < 13; ++i)
			add_times(&c.tries, 1,
				  failed("dev-" + std::to_string(i), "guest",
					 i % 2 ? B2 : B3));
		c.verdict = "\"failures\":10,\"scope\":\"ssid\",\"key\":"
			    "\"guest\",\"in_scope\":10,\"devices\":1,"
			    "\"bssids\":2,\"ssids\":1,\"key_attempts\":10,"
			    "\"key_connected\":0,\"rest_attempts\":3,"
			    "\"rest_connected\":3}";
		cases.push_back(c);
	}
	for (const Case &c : cases)
		EXPECT_EQ(verdict_of(c.tries, c.klass, c.keys), c.verdict)
			<< c.what;
}

// The most of an "everywhere" is a named key too: past the null BSSID
// and the devices lumped under "(others)", which hold more.
TEST(SummaryVerdicts, TheMostIsNeitherNullNorOthers)
{
	// The bound of 3 lets dev-0 to dev-2 in and lumps the ten that follow. The lumped row and the
	// null BSSID then each hold 10 of 11 failures, over 90%, and still neither may be the scope or
	// be named as the most. That leaves dev-1 and B1, with one failure each.
	std::vector<Try> tries;
	for (int i = 0; i < 3; ++i)
		add_times(&tries, 1,
			  connected("dev-" + std::to_string(i), "corp", B1));
	add_times(&tries, 1, failed("dev-1", "corp", B1));
	for (int i = 3; i < 13; ++i)
		add_times(&tries, 1,
			  failed("dev-" + std::to_string(i),
				 i % 2 ? "guest" : "lab", ""));
	std::string text;
	summary_of(tries, 3).write(false, &text);
	// "guest" and "lab" tie at 5 of 11, and the one that sorts first is named. The counts of keys
	// do include the lumped row and the null BSSID, hence 2 devices and 2 BSSIDs.
	const std::string verdict =
		std::string(
			"authentication failure: everywhere: 11 failures "
			"across 2 devices, 2 BSSIDs, 3 SSIDs\n"
			"    the most on one device: \"dev-1\", 1 of 11 (it "
			"connected 1 of 2)\n"
			"    the most at one BSSID: ") +
		B1 +
		", 1 of 11 (it connected 3 of 4)\n"
		"    the most at one SSID: \"guest\", 5 of 11 (it connected "
		"0 of 5)\n";
	EXPECT_NE(text.find(verdict), std::string::npos) << text;
}

TEST(SummaryVerdicts, TheMostFailuresFirstThenByClass)
{
	// The tied classes are added with "zeta" before "alpha", and the largest comes last, so the
	// order of arrival cannot pass for the expected one.
	std::vector<Try> tries;
	add_times(&tries, 2, failed("a", "s", B1, "zeta", ""));
	add_times(&tries, 2, failed("b", "s", B1, "alpha", ""));
	add_times(&tries, 3, failed("c", "s", B2, "mid", ""));
	const auto lines = lines_with(json_of(summary_of(tries)),
				      {"\"kind\":\"verdict\""});
	// An ASSERT, as the lines below index into the result.
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_NE(lines[0].find("\"class\":\"mid\""), std::string::npos);
	EXPECT_NE(lines[1].find("\"class\":\"alpha\""), std::string::npos);
	EXPECT_NE(lines[2].find("\"class\":\"zeta\""), std::string::npos);
}

// A fleet with every kind of row: many devices, networks, access points,
// outcomes, classes and causes, times to connect over many bins.
std::vector<Attempt> mixed_fleet()
{
	static const char *const CLASSES[] = {AUTH, REJECTED, NOT_FOUND};
	static const char *const BSSIDS[] = {B1, B2, B3, B4, ""};
	std::vector<Attempt> out;
	unsigned x = 12345;
	// A small generator with a fixed seed, so the fleet does not change from run to run. The
	// unsigned product wraps by definition, and the upper bits are used because the low ones of
	// such a generator repeat after short cycles.
	const auto next = [&x](unsigned n) {
		x = x * 1103515245 + 12345;
		return (x >> 16) % n;
	};
	for (int i = 0; i < 600; ++i) {
		const std::string device =
			next(9) == 0 ? "" : "dev-" + std::to_string(next(17));
		// A lone 0xff byte is not valid UTF-8, so the comparisons cover keys that have to be
		// escaped.
		const std::string ssid = next(2) ? "corp" : "guest\xff";
		const std::string bssid = BSSIDS[next(5)];
		Try t;
		switch (next(5)) {
		case 0:
		case 1:
			// Up to 39999 ms, which spreads the times over the bins 1, 10 and 100 ms wide.
			t = connected(device, ssid, bssid,
				      static_cast<long long>(next(40000)));
			break;
		case 2:
			// The language does not fix which argument is worked out first, so the class and the
			// cause may draw their numbers in either order. Tests should compare summaries of one
			// such fleet, not rely on numbers worked out from it.
			t = failed(device, ssid, bssid, CLASSES[next(3)],
				   next(4) ? "cause " + std::to_string(next(6))
					   : "");
			break;
		case 3:
			t = disconnection(device, ssid, bssid);
			break;
		default:
			t = ended(device, ssid, bssid);
		}
		Attempt a = attempt_of(t);
		if (t.klass == std::string("disconnected"))
			a.kind = Attempt::DISCONNECTION;
		out.push_back(a);
	}
	return out;
}

TEST(SummaryMerge, EqualsAddingEveryAttemptToOne)
{
	const std::vector<Attempt> all = mixed_fleet();
	Summary one;
	for (const Attempt &a : all)
		one.add(a);
	// Two workers, each with every other attempt, one of them taking its
	// own in reverse.
	Summary even, odd;
	for (size_t i = 0; i < all.size(); i += 2)
		even.add(all[i]);
	// Counts down to index 0: the test comes before the decrement, so the unsigned index is never
	// used after it wraps.
	for (size_t i = all.size(); i-- > 0;)
		if (i % 2 == 1)
			odd.add(all[i]);
	// Copies, so that each merge starts from the untouched half and both orders can be tried. The
	// third takes everything through an empty summary.
	Summary even_odd = even, odd_even = odd, from_empty;
	even_odd.merge(odd);
	odd_even.merge(even);
	from_empty.merge(even_odd);
	for (bool json : {true, false}) {
		// Makes sure the fleet yields verdicts at all; otherwise the equality below would say
		// nothing about them.
		std::string expected, got;
		one.write(json, &expected);
		ASSERT_NE(expected.find(json ? "\"kind\":\"verdict\""
					     : "where failures come from"),
			  std::string::npos);
		// The string is not cleared between writes, so this also requires write() to replace what
		// it held.
		for (const Summary *s : {&even_odd, &odd_even, &from_empty}) {
			s->write(json, &got);
			EXPECT_EQ(got, expected) << (json ? "json" : "text");
		}
	}
	// A summary merged into itself holds every attempt twice.
	Summary twice, self = one;
	// Merging a summary into itself reads the very counts it is changing, so the result is held
	// against one that was given each attempt twice.
	for (const Attempt &a : all) {
		twice.add(a);
		twice.add(a);
	}
	self.merge(self);
	EXPECT_EQ(json_of(self), json_of(twice));
}

TEST(SummaryForms, JsonLines)
{
	// The two bytes after "caf" are valid UTF-8 and come out unchanged. 1234 ms comes out as its
	// bin, 1230.
	Try slow = connected("lab-01", "caf\xc3\xa9", B1, 1234);
	const Summary s = summary_of({
		slow,
		failed("lab-01", "caf\xc3\xa9", B1),
		failed("", "caf\xc3\xa9", B2, NOT_FOUND, "", {}),
		disconnection("lab-01", "caf\xc3\xa9", B1),
	});
	const std::string prefix = "{\"schema\":1,\"kind\":";
	// The whole text is fixed, so the order is part of the form: scope rows, causes, phases, then
	// verdicts, each going through fleet, devices, SSIDs and BSSIDs, with the null key before
	// named ones. An empty cause is written as null. For "network not found" the only failing
	// device is null, so its verdict falls to the BSSID.
	EXPECT_EQ(
		json_of(s),
		prefix +
			"\"scope\",\"scope\":\"fleet\",\"key\":null,"
			"\"attempts\":3,\"connected\":1,\"failed\":2,"
			"\"ended\":0,\"disconnections\":1,"
			"\"share_connected\":0.333333,\"ttc_count\":1,"
			"\"ttc_median_ms\":1230,\"ttc_p95_ms\":1230}\n" +
			prefix +
			"\"scope\",\"scope\":\"device\",\"key\":null,"
			"\"attempts\":1,\"connected\":0,\"failed\":1,"
			"\"ended\":0,\"disconnections\":0,"
			"\"share_connected\":0.000000,\"ttc_count\":0,"
			"\"ttc_median_ms\":null,\"ttc_p95_ms\":null}\n" +
			prefix +
			"\"scope\",\"scope\":\"device\",\"key\":\"lab-01\","
			"\"attempts\":2,\"connected\":1,\"failed\":1,"
			"\"ended\":0,\"disconnections\":1,"
			"\"share_connected\":0.500000,\"ttc_count\":1,"
			"\"ttc_median_ms\":1230,\"ttc_p95_ms\":1230}\n" +
			prefix +
			"\"scope\",\"scope\":\"ssid\",\"key\":\"caf\xc3\xa9\","
			"\"attempts\":3,\"connected\":1,\"failed\":2,"
			"\"ended\":0,\"disconnections\":1,"
			"\"share_connected\":0.333333,\"ttc_count\":1,"
			"\"ttc_median_ms\":1230,\"ttc_p95_ms\":1230}\n" +
			prefix +
			"\"scope\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:01:00\",\"attempts\":2,\"connected\":1,"
			"\"failed\":1,\"ended\":0,\"disconnections\":1,"
			"\"share_connected\":0.500000,\"ttc_count\":1,"
			"\"ttc_median_ms\":1230,\"ttc_p95_ms\":1230}\n" +
			prefix +
			"\"scope\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:02:00\",\"attempts\":1,\"connected\":0,"
			"\"failed\":1,\"ended\":0,\"disconnections\":0,"
			"\"share_connected\":0.000000,\"ttc_count\":0,"
			"\"ttc_median_ms\":null,\"ttc_p95_ms\":null}\n" +
			prefix +
			"\"cause\",\"scope\":\"fleet\",\"key\":null,"
			"\"class\":\"authentication failure\",\"cause\":"
			"\"wrong password (4-way handshake timed out: reason "
			"15)\",\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"fleet\",\"key\":null,"
			"\"class\":\"network not found\",\"cause\":null,"
			"\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"device\",\"key\":null,"
			"\"class\":\"network not found\",\"cause\":null,"
			"\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"device\",\"key\":\"lab-01\","
			"\"class\":\"authentication failure\",\"cause\":"
			"\"wrong password (4-way handshake timed out: reason "
			"15)\",\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"ssid\",\"key\":\"caf\xc3\xa9\","
			"\"class\":\"authentication failure\",\"cause\":"
			"\"wrong password (4-way handshake timed out: reason "
			"15)\",\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"ssid\",\"key\":\"caf\xc3\xa9\","
			"\"class\":\"network not found\",\"cause\":null,"
			"\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:01:00\",\"class\":\"authentication "
			"failure\",\"cause\":\"wrong password (4-way handshake "
			"timed out: reason 15)\",\"count\":1}\n" +
			prefix +
			"\"cause\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:02:00\",\"class\":\"network not "
			"found\",\"cause\":null,\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"fleet\",\"key\":null,"
			"\"phase\":\"scan\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"fleet\",\"key\":null,"
			"\"phase\":\"4-way handshake\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"device\",\"key\":null,"
			"\"phase\":\"scan\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"device\",\"key\":\"lab-01\","
			"\"phase\":\"4-way handshake\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"ssid\",\"key\":\"caf\xc3\xa9\","
			"\"phase\":\"scan\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"ssid\",\"key\":\"caf\xc3\xa9\","
			"\"phase\":\"4-way handshake\",\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:01:00\",\"phase\":\"4-way handshake\","
			"\"count\":1}\n" +
			prefix +
			"\"phase\",\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:02:00\",\"phase\":\"scan\","
			"\"count\":1}\n" +
			prefix +
			"\"verdict\",\"class\":\"authentication failure\","
			"\"failures\":1,\"scope\":\"device\",\"key\":"
			"\"lab-01\",\"in_scope\":1,\"devices\":1,\"bssids\":1,"
			"\"ssids\":1,\"key_attempts\":2,\"key_connected\":1,"
			"\"rest_attempts\":1,\"rest_connected\":0}\n" +
			prefix +
			"\"verdict\",\"class\":\"network not found\","
			"\"failures\":1,\"scope\":\"bssid\",\"key\":"
			"\"02:00:00:00:02:00\",\"in_scope\":1,\"devices\":1,"
			"\"bssids\":1,"
			"\"ssids\":1,\"key_attempts\":1,\"key_connected\":0,"
			"\"rest_attempts\":2,\"rest_connected\":1}\n");
	// Bytes outside UTF-8 come back through JSON's lone surrogates.
	const std::string odd =
		json_of(summary_of({connected("lab-\xff\"", "s", B1)}));
	EXPECT_NE(odd.find("\"key\":\"lab-\\udcff\\\"\""), std::string::npos)
		<< odd;
}

TEST(SummaryForms, Readable)
{
	// 12 failures of lab-07, then 10 connections and 3 rejections for each of two devices, make
	// 38. The ended attempt brings them to 39 but stays out of the share: 20 of 38 is 52.6%.
	std::vector<Try> tries;
	for (const char *b : {B1, B2, B3})
		add_times(&tries, 4, failed("lab-07", "corp", b));
	for (const char *d : {"lab-01", "lab-02"}) {
		add_times(&tries, 9, connected(d, "corp", B1, 1500));
		add_times(&tries, 1, connected(d, "corp", B2, 250));
		add_times(&tries, 3,
			  failed(d, "corp", B4, REJECTED,
				 "status 17: AP_UNABLE_TO_HANDLE_NEW_STA",
				 {Stage::AUTHENTICATION_TRIED,
				  Stage::ASSOCIATION_TRIED}));
	}
	// Shows only in the count on the first line; the tables have no column for disconnections.
	tries.push_back(disconnection("lab-01", "corp", B1));
	// Gives a row without a name and without a share. It does count in the verdicts' "the rest",
	// which take in every attempt: 39 less the 12 of lab-07 is 27.
	tries.push_back(ended("", "corp", B1));
	std::string text;
	summary_of(tries).write(false, &text);
	// Spaces and line ends in the raw string are part of what is compared. Columns are as wide as
	// their widest entry, so a longer name in the fleet shifts every row of its table.
	const char *const expected =
		R"text(fleet: 39 attempts, 20 connected (52.6%), 18 failed, 1 ended, 1 disconnection
time to connect: median 1500 ms, p95 1500 ms (of 20 timed)

where failures come from:
  authentication failure: one device "lab-07": 12 of 12 failures (3 BSSIDs, 1 SSID)
    "lab-07" connected 0 of 12, the rest 20 of 27
  association rejected: one BSSID 02:00:00:00:04:00: 6 of 6 failures from 2 devices
    02:00:00:00:04:00 connected 0 of 6, the rest 20 of 33

device    attempts  connected  failed  ended  median ms  p95 ms  top failure
(none)           1          -       0      1          -       -  -
"lab-01"        13      76.9%       3      0       1500    1500  association rejected 3
"lab-02"        13      76.9%       3      0       1500    1500  association rejected 3
"lab-07"        12       0.0%      12      0          -       -  authentication failure 12

SSID    attempts  connected  failed  ended  median ms  p95 ms  top failure
"corp"        39      52.6%      18      1       1500    1500  authentication failure 12

BSSID              attempts  connected  failed  ended  median ms  p95 ms  top failure
02:00:00:00:01:00        23      81.8%       4      1       1500    1500  authentication failure 4
02:00:00:00:02:00         6      33.3%       4      0        250     250  authentication failure 4
02:00:00:00:03:00         4       0.0%       4      0          -       -  authentication failure 4
02:00:00:00:04:00         6       0.0%       6      0          -       -  association rejected 6

failures by class:
  authentication failure: 12 (at 4-way handshake 12)
      12  "wrong password (4-way handshake timed out: reason 15)"
  association rejected: 6 (at association 6)
       6  "status 17: AP_UNABLE_TO_HANDLE_NEW_STA"
)text";
	EXPECT_EQ(text, expected);
}

TEST(SummaryBounds, KeysAndCausesPastTheBoundAreLumpedAndCounted)
{
	// Three keys to a scope, and four causes over the whole summary.
	Summary s(3, 4);
	// Each device connects once and fails once, with a cause of its own. The first three take the
	// places, so dev-3 and dev-4 give the lumped row 4 attempts, 2 of them connected.
	for (int i = 0; i < 5; ++i) {
		const std::string d = "dev-" + std::to_string(i);
		s.add(attempt_of(connected(d, "corp", B1, 10)));
		s.add(attempt_of(failed(d, "corp", B1, AUTH,
					"cause " + std::to_string(i))));
	}
	const std::string json = json_of(s);
	// The fleet still counts every attempt; dev-3 and dev-4 share a row.
	EXPECT_EQ(row_of(json, "fleet", "null").find("\"attempts\":10,"), 0u);
	EXPECT_EQ(row_of(json, "device", "\"(others)\"")
			  .find("\"attempts\":4,\"connected\":2,\"failed\":2,"
				"\"ended\":0,"),
		  0u);
	EXPECT_EQ(row_of(json, "device", "\"dev-3\""), "");
	// Compared as a whole list: SSID and BSSID have one key each, so the device scope must be the
	// only one to report lumped attempts.
	EXPECT_EQ(lines_with(json, {"\"kind\":\"lumped\""}),
		  std::vector<std::string>{
			  "{\"schema\":1,\"kind\":\"lumped\","
			  "\"scope\":\"device\",\"attempts\":4}"});
	// Four causes are held: the fleet's, the device's, the SSID's and the
	// BSSID's of cause 0; every later one is lumped, in every row.
	EXPECT_EQ(
		lines_with(json, {"\"kind\":\"cause\",\"scope\":\"fleet\"",
				  "\"cause\":\"(other causes)\",\"count\":4}"})
			.size(),
		1u);
	std::string text;
	s.write(false, &text);
	EXPECT_NE(text.find("4 attempts of devices past the first 3 are "
			    "counted as (others)\n"),
		  std::string::npos)
		<< text;
	// Cause 0 takes the four places, one for each scope. The four later failures are each counted
	// in four rows, which makes 16.
	EXPECT_NE(text.find("  16 counts past the first 4 causes are under "
			    "(other causes), over all rows\n"),
		  std::string::npos)
		<< text;
	// A summary within its bounds says nothing of them.
	EXPECT_TRUE(lines_with(json_of(summary_of({connected("d", "s", B1)})),
			       {"lumped"})
			    .empty());
}

} // namespace
