// Connection attempts drawn from sequences of supplicant events, on the
// answers alone: each row is a sequence and the attempts an engineer
// writes down for it.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

const char *const A = "02:00:00:00:01:00";
const char *const B = "02:00:00:00:02:00";

// One event as the daemon hands it on: ms from the start, and its text
// ("IFNAME EVENT ...", as the library files it).
struct Line {
	double ms;
	std::string text;
};

// What an engineer writes down of an attempt.
struct Seen {
	std::string outcome, klass, cause;
};

std::vector<Attempt> attempts_of(const std::vector<Line> &lines)
{
	Attempts view(false);
	std::vector<Attempt> out;
	const auto take = [&] {
		for (Attempt &a : view.ended())
			out.push_back(std::move(a));
		view.ended().clear();
	};
	for (const Line &l : lines) {
		const auto ns = static_cast<long long>(l.ms * 1e6);
		const timespec t{
			static_cast<time_t>(1798192800 + ns / 1000000000),
			static_cast<long>(ns % 1000000000)};
		view.event(l.text.data(), l.text.size(), true, t);
		take();
	}
	view.close_all();
	take();
	return out;
}

// The attempts alone, not the ends of the connections they made.
std::vector<Seen> seen(const std::vector<Attempt> &all)
{
	std::vector<Seen> out;
	for (const Attempt &a : all)
		if (a.kind == Attempt::ATTEMPT)
			out.push_back({a.outcome, a.klass, a.cause});
	return out;
}

std::string trying(const char *bssid)
{
	return std::string("wlan0 Trying to associate with ") + bssid +
	       " (SSID='lab' freq=5180 MHz)";
}

std::string associated(const char *bssid)
{
	return std::string("wlan0 Associated with ") + bssid;
}

std::string connected(const char *bssid)
{
	return std::string("wlan0 CTRL-EVENT-CONNECTED - Connection to ") +
	       bssid + " completed [id=0 id_str=]";
}

const std::string EAP_STARTED =
	"wlan0 CTRL-EVENT-EAP-STARTED EAP authentication started";
const std::string EAP_PEAP =
	"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) selected";
const std::string EAP_SUCCESS = "wlan0 CTRL-EVENT-EAP-SUCCESS EAP "
				"authentication completed successfully";
const std::string EAP_FAILURE =
	"wlan0 CTRL-EVENT-EAP-FAILURE EAP authentication failed";

struct Row {
	const char *name;
	std::vector<Line> lines;
	std::vector<Seen> attempts;
};

class Sequence : public testing::TestWithParam<Row> {};

TEST_P(Sequence, GivesTheAttemptsAnEngineerWritesDown)
{
	const Row &row = GetParam();
	const std::vector<Seen> got = seen(attempts_of(row.lines));
	ASSERT_EQ(got.size(), row.attempts.size());
	for (size_t i = 0; i < got.size(); ++i) {
		SCOPED_TRACE("attempt " + std::to_string(i + 1));
		EXPECT_EQ(got[i].outcome, row.attempts[i].outcome);
		EXPECT_EQ(got[i].klass, row.attempts[i].klass);
		EXPECT_EQ(got[i].cause, row.attempts[i].cause);
	}
}

const Row ROWS[] = {
	{"Peap",
	 {{0, trying(A)},
	  {3, associated(A)},
	  {5, EAP_STARTED},
	  {9, EAP_PEAP},
	  {120, EAP_SUCCESS},
	  {131, connected(A)}},
	 {{"connected", "none", ""}}},
	{"WrongPasswordOverEap",
	 {{0, trying(A)},
	  {3, associated(A)},
	  {5, EAP_STARTED},
	  {9, EAP_PEAP},
	  {150, EAP_FAILURE}},
	 {{"failed", "authentication failure", "EAP failure"}}},
	{"NewTryBeforeAnOutcome",
	 {{0, trying(A)},
	  {700, trying(B)},
	  {720, associated(B)},
	  {760, connected(B)}},
	 {{"failed", "superseded", "superseded by a new attempt"},
	  {"connected", "none", ""}}},
	{"Roam",
	 {{0, trying(A)},
	  {5, associated(A)},
	  {9, connected(A)},
	  {5000, trying(B)},
	  {5004, associated(B)},
	  {5009, connected(B)}},
	 {{"connected", "none", ""}, {"connected", "roam", "roamed"}}},
	{"LogEndsMidTry",
	 {{0, trying(A)}, {3, associated(A)}},
	 {{"ended", "unknown", "no outcome before the end"}}},
};

INSTANTIATE_TEST_SUITE_P(Attempts, Sequence, testing::ValuesIn(ROWS),
			 [](const testing::TestParamInfo<Row> &info) {
				 return std::string(info.param.name);
			 });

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
	const std::vector<Stage> want = {
		Stage::ASSOCIATION_TRIED, Stage::ASSOCIATED,
		Stage::EAP_STARTED,	  Stage::EAP_METHOD,
		Stage::EAP_SUCCESS,	  Stage::CONNECTED};
	ASSERT_EQ(a.stages.size(), want.size());
	for (size_t i = 0; i < want.size(); ++i)
		EXPECT_EQ(a.stages[i].stage, want[i]);
	EXPECT_NEAR(ms_between(a.start, a.stages[2].at), 5, 1e-6);
	EXPECT_NEAR(ms_between(a.start, a.end), 131, 1e-6);
	EXPECT_EQ(a.bssid, A);
	EXPECT_EQ(a.ssid, "lab");
	EXPECT_EQ(a.method, "PEAP");
}

} // namespace
