// A supplicant's lines in the forms users paste them, read to the
// interface, text and time the supplicant printed.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

// The reader takes a time printed without a zone as the local one: the
// tests fix the zone.
class LogLine_ : public testing::Test {
protected:
	void SetUp() override { zone("UTC"); }
	void TearDown() override { zone("UTC"); }
	static void zone(const char *tz)
	{
		setenv("TZ", tz, 1);
		tzset();
	}
};

// 2027-01-01T10:00:01Z, and the same with a fraction.
constexpr long long AT = 1798797601LL * 1000000;
const char *const TEXT = "CTRL-EVENT-CONNECTED - Connection to "
			 "02:00:00:00:01:00 completed [id=0 id_str=]";

struct Form {
	const char *name;
	std::string line;
	LogLine::Kind kind;
	std::string ifname, text;
	long long micros; // -1: none
};

std::string with(const char *prefix, const char *rest = "wlan0: ")
{
	return std::string(prefix) + rest + TEXT;
}

TEST_F(LogLine_, EveryFormAUserPastes)
{
	const LogLine::Kind S = LogLine::SUPPLICANT;
	const Form forms[] = {
		{"printed", with(""), S, "wlan0", TEXT, -1},
		{"-t", with("1798797601.250000: "), S, "wlan0", TEXT,
		 AT + 250000},
		{"journal short",
		 with("Jan 01 10:00:01 host wpa_supplicant[4242]: "), S,
		 "wlan0", TEXT, AT},
		{"journal short-precise",
		 with("Jan 01 10:00:01.123456 host wpa_supplicant[4242]: "), S,
		 "wlan0", TEXT, AT + 123456},
		{"journal short-iso",
		 with("2027-01-01T11:00:01+0100 host wpa_supplicant[4242]: "),
		 S, "wlan0", TEXT, AT},
		{"RFC 3339 syslog",
		 with("2027-01-01T10:00:01.5+00:00 host "
		      "wpa_supplicant[4242]: "),
		 S, "wlan0", TEXT, AT + 500000},
		{"journal short-monotonic",
		 with("[  123.456789] host wpa_supplicant[4242]: "), S, "wlan0",
		 TEXT, 123456789},
		{"classic syslog, the day padded",
		 with("Jan  1 10:00:01 host wpa_supplicant[4242]: "), S,
		 "wlan0", TEXT, AT},
		{"OpenWrt logread",
		 with("Fri Jan  1 10:00:01 2027 daemon.notice "
		      "wpa_supplicant[1234]: "),
		 S, "wlan0", TEXT, AT},
		{"logcat threadtime",
		 with("01-01 10:00:01.123  1234  1250 I wpa_supplicant: "), S,
		 "wlan0", TEXT, AT + 123000},
		{"logcat -v time",
		 with("01-01 10:00:01.123 I/wpa_supplicant( 1234): "), S,
		 "wlan0", TEXT, AT + 123000},
		{"journal short-full",
		 with("Fri 2027-01-01 10:00:01 UTC host "
		      "wpa_supplicant[4242]: "),
		 S, "wlan0", TEXT, AT},
		{"wpa_cli", with("<3>", ""), S, "", TEXT, -1},
		{"wpa_cli's prompt", with("> <3>", ""), S, "", TEXT, -1},
		{"wpa_cli, global", with("IFNAME=wlp2s0 <3>", ""), S, "wlp2s0",
		 TEXT, -1},
		{"wpa_cli, level first", with("<3>IFNAME=wlp2s0 ", ""), S,
		 "wlp2s0", TEXT, -1},
		{"indented", with("    "), S, "wlan0", TEXT, -1},
		{"-d's state line", "wlan0: State: ASSOCIATING -> ASSOCIATED",
		 S, "wlan0", "State: ASSOCIATING -> ASSOCIATED", -1},
		{"an event name alone gets its space back",
		 "wlan0: CTRL-EVENT-BEACON-LOSS", S, "wlan0",
		 "CTRL-EVENT-BEACON-LOSS ", -1},
		{"another program's line",
		 "Jan 01 10:00:01 host NetworkManager[812]: <info> device "
		 "(wlan0): state change",
		 LogLine::OTHER_PROGRAM, "", "", AT},
		{"-d's module line", "nl80211: Event message available",
		 LogLine::UNREAD, "", "", -1},
		{"a shell's command",
		 "root@host:~# journalctl -u wpa_supplicant", LogLine::UNREAD,
		 "", "", -1},
		{"blank", "   \r\n", LogLine::BLANK, "", "", -1},
	};
	for (const Form &f : forms) {
		SCOPED_TRACE(f.name);
		const LogLine l = read_log_line(f.line, 2027);
		EXPECT_EQ(l.kind, f.kind);
		EXPECT_EQ(l.ifname, f.ifname);
		EXPECT_EQ(l.text, f.text);
		EXPECT_EQ(l.timed ? l.micros : -1, f.micros);
	}
	EXPECT_EQ(
		read_log_line("Jan 01 10:00:01 host NetworkManager[1]: x", 2027)
			.program,
		"NetworkManager");
}

// -t's time, to the microsecond, and what is not one.
TEST_F(LogLine_, PrintedTimes)
{
	struct Timed {
		const char *line;
		long long micros; // -1: no time
	};
	const Timed cases[] = {
		{"0.000000: wlan0: X", 0},
		// The fraction is a decimal, read to the microsecond.
		{"12.5: wlan0: X", 12500000},
		{"12.0000019: wlan0: X", 12000001},
		{"007.010000: wlan0: X", 7010000},
		// The most seconds that count in microseconds, and more.
		{"9223372036853.999999: wlan0: X", 9223372036853999999},
		{"9223372036854.000000: wlan0: X", -1},
		{"99999999999999999999999.000000: wlan0: X", -1},
		{"1766534400: wlan0: X", -1},
		{"1766534400.: wlan0: X", -1},
		{".123456: wlan0: X", -1},
		{"1766534400.123456 wlan0: X", -1},
		{"-1.000000: wlan0: X", -1},
		{"1.5e3: wlan0: X", -1},
		{"wlan0: 1766534400.123456: X", -1},
	};
	for (const Timed &c : cases) {
		const LogLine l = read_log_line(c.line, 2027);
		EXPECT_EQ(l.timed ? l.micros : -1, c.micros) << c.line;
	}
	// A time too large to count is still taken off.
	EXPECT_EQ(
		read_log_line("99999999999999999999999.000000: wlan0: X", 2027)
			.text,
		"X");
}

// journalctl, syslog and logcat print local times: a reader in Berlin
// takes 11:00 in January as 10:00 UTC; a zone printed is kept.
TEST_F(LogLine_, TimesWithoutAZoneAreLocal)
{
	zone("Europe/Berlin");
	EXPECT_EQ(read_log_line(with("Jan 01 11:00:01 h wpa_supplicant[1]: "),
				2027)
			  .micros,
		  AT);
	EXPECT_EQ(read_log_line(with("01-01 11:00:01.000  1  1 I "
				     "wpa_supplicant: "),
				2027)
			  .micros,
		  AT);
	EXPECT_EQ(read_log_line(with("2027-01-01T10:00:01Z h "
				     "wpa_supplicant[1]: "),
				2027)
			  .micros,
		  AT);
}

// A date without a year: never in the future, and a log across a new
// year's midnight goes on into the next year.
TEST_F(LogLine_, DatesWithoutAYearFollowTheLog)
{
	const time_t now = 1798797601; // 2027-01-01T10:00:01Z
	LogReader across(now);
	const LogLine before =
		across.read(with("Dec 31 23:59:59 h wpa_supplicant[1]: "));
	const LogLine after =
		across.read(with("Jan 01 00:00:01 h wpa_supplicant[1]: "));
	EXPECT_EQ(after.micros - before.micros, 2000000);
	EXPECT_EQ(before.micros, (1798761599LL) * 1000000); // 2026-12-31
	// A line a little out of order, back across the midnight, stays in
	// the year before; the log goes on in the new one.
	LogReader back(now);
	const LogLine first =
		back.read(with("Jan 01 00:00:01 h wpa_supplicant[1]: "));
	const LogLine behind =
		back.read(with("Dec 31 23:59:59 h wpa_supplicant[1]: "));
	const LogLine next =
		back.read(with("Jan 01 00:00:02 h wpa_supplicant[1]: "));
	EXPECT_EQ(first.micros - behind.micros, 2000000);
	EXPECT_EQ(next.micros - first.micros, 1000000);
	LogReader today(now);
	EXPECT_EQ(today.read(with("Jan 01 10:00:00 h wpa_supplicant[1]: "))
			  .micros,
		  AT - 1000000);
}

// Broken and hostile lines give a line read whole or none, never a crash.
TEST_F(LogLine_, BrokenLinesGiveNoneOrAWholeOne)
{
	const std::string huge(100000, '9');
	struct Broken {
		std::string line;
		LogLine::Kind kind;
	};
	const Broken cases[] = {
		{huge + ".5: wlan0: X", LogLine::SUPPLICANT},
		{"[" + huge, LogLine::UNREAD},
		{"Jan 99 99:99:99 h wpa_supplicant[1]: wlan0: X",
		 LogLine::UNREAD},
		{"2027-13-45T25:61:61+9999 h wpa_supplicant: wlan0: X",
		 LogLine::UNREAD},
		{"<" + huge + ">X", LogLine::UNREAD},
		{"IFNAME=", LogLine::UNREAD},
		{"<3", LogLine::UNREAD},
		{": ", LogLine::UNREAD},
		{std::string(200, 'w') + ": X", LogLine::UNREAD},
		{"01-01 10:00:01.1 1 1 Q tag: wlan0: X", LogLine::UNREAD},
		{"Jan 01 10:00:01 host [1]: wlan0: X", LogLine::UNREAD},
	};
	for (const Broken &c : cases)
		EXPECT_EQ(read_log_line(c.line, 2027).kind, c.kind)
			<< c.line.substr(0, 60);
}

} // namespace
