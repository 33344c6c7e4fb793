// The times --since and --until take, read against a fixed now in a zone
// with summer time.
#include "time_option.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

// Central European time by its rule, which needs no zone files: UTC+1,
// and UTC+2 from the last Sunday of March, 02:00, to the last Sunday of
// October, 03:00.
const char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// A moment written in UTC, YYYY-MM-DDTHH:MM:SSZ, as seconds: the
// expected results are written as moments, not counted.
time_t utc(const char *text)
{
	tm t{};
	EXPECT_EQ(sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &t.tm_year,
			 &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
			 &t.tm_sec),
		  6)
		<< text;
	t.tm_year -= 1900;
	t.tm_mon -= 1;
	return timegm(&t);
}

class TimeOption : public ::testing::Test {
protected:
	void SetUp() override
	{
		const char *tz = getenv("TZ");
		had_tz_ = tz != nullptr;
		if (had_tz_)
			old_tz_ = tz;
		setenv("TZ", ZONE, 1);
		tzset();
	}

	void TearDown() override
	{
		if (had_tz_)
			setenv("TZ", old_tz_.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

	// Late on December 24 in UTC, already December 25 in local time.
	const timespec now_{utc("2026-12-24T23:30:15Z"), 250000000};

private:
	bool had_tz_ = false;
	std::string old_tz_;
};

struct Taken {
	const char *text;
	const char *utc; // the moment expected
	long nsec;
};

TEST_F(TimeOption, FormsTaken)
{
	const Taken cases[] = {
		// A date and a time of day, local: winter, then summer time.
		{"2026-12-24 10:00:00", "2026-12-24T09:00:00Z", 0},
		{"2026-12-24T10:00:00", "2026-12-24T09:00:00Z", 0},
		{"2026-12-24 10:00", "2026-12-24T09:00:00Z", 0},
		{"2026-07-01 10:00:00", "2026-07-01T08:00:00Z", 0},
		{"2026-12-24T10:00:00.5", "2026-12-24T09:00:00Z", 500000000},
		{"2026-12-24 10:00:00.000000001", "2026-12-24T09:00:00Z", 1},
		{"2026-12-24T10:00:00.123456789", "2026-12-24T09:00:00Z",
		 123456789},
		{"2024-02-29 12:00", "2024-02-29T11:00:00Z", 0},
		{"2000-02-29 12:00", "2000-02-29T11:00:00Z", 0},
		{"2026-12-31 23:59:59", "2026-12-31T22:59:59Z", 0},
		// In UTC or at an offset, with a space before it or not.
		{"2026-12-24T10:00:00Z", "2026-12-24T10:00:00Z", 0},
		{"2026-12-24T10:00:00.25Z", "2026-12-24T10:00:00Z", 250000000},
		{"2026-12-24 10:00:00 UTC", "2026-12-24T10:00:00Z", 0},
		{"2026-12-24 10:00 Z", "2026-12-24T10:00:00Z", 0},
		{"2026-12-24T10:00:00+01:00", "2026-12-24T09:00:00Z", 0},
		{"2026-12-24T10:00:00-0500", "2026-12-24T15:00:00Z", 0},
		{"2026-12-24 10:00:00 -05", "2026-12-24T15:00:00Z", 0},
		{"2026-12-24 00:30+05:30", "2026-12-23T19:00:00Z", 0},
		// A date alone: its start, local.
		{"2026-12-24", "2026-12-23T23:00:00Z", 0},
		{"2026-07-01", "2026-06-30T22:00:00Z", 0},
		// A time alone: today where that time is read.
		{"10:00", "2026-12-25T09:00:00Z", 0},
		{"10:00:30.5", "2026-12-25T09:00:30Z", 500000000},
		{"10:00Z", "2026-12-24T10:00:00Z", 0},
		{"10:00 -05:00", "2026-12-24T15:00:00Z", 0},
		{"10:00+14:00", "2026-12-24T20:00:00Z", 0},
		// Words.
		{"now", "2026-12-24T23:30:15Z", 250000000},
		{"today", "2026-12-24T23:00:00Z", 0},
		{"yesterday", "2026-12-23T23:00:00Z", 0},
		{"tomorrow", "2026-12-25T23:00:00Z", 0},
		// Relative to now.
		{"-5min", "2026-12-24T23:25:15Z", 250000000},
		{"+30s", "2026-12-24T23:30:45Z", 250000000},
		{"-30sec", "2026-12-24T23:29:45Z", 250000000},
		{"-2h", "2026-12-24T21:30:15Z", 250000000},
		{"-1h30min", "2026-12-24T22:00:15Z", 250000000},
		{"-1h 30m", "2026-12-24T22:00:15Z", 250000000},
		{"1h 30min ago", "2026-12-24T22:00:15Z", 250000000},
		{"5 min ago", "2026-12-24T23:25:15Z", 250000000},
		{"-2d", "2026-12-22T23:30:15Z", 250000000},
		{"-1w", "2026-12-17T23:30:15Z", 250000000},
		{"-500ms", "2026-12-24T23:30:14Z", 750000000},
		{"+750ms", "2026-12-24T23:30:16Z", 0},
		{"+10us", "2026-12-24T23:30:15Z", 250010000},
		// Seconds since the epoch.
		{"@0", "1970-01-01T00:00:00Z", 0},
		{"@1766534400", "2025-12-24T00:00:00Z", 0},
		{"@1766534400.5", "2025-12-24T00:00:00Z", 500000000},
	};
	for (const Taken &c : cases) {
		timespec t{};
		ASSERT_TRUE(parse_time_option(c.text, now_, &t)) << c.text;
		EXPECT_EQ(t.tv_sec, utc(c.utc)) << c.text;
		EXPECT_EQ(t.tv_nsec, c.nsec) << c.text;
	}
}

TEST_F(TimeOption, FormsRefused)
{
	const char *const cases[] = {
		// Dates and times that do not exist, which mktime and timegm
		// would carry into the next field.
		"2026-02-31",
		"2026-02-29 10:00",
		"2100-02-29",
		"2026-04-31",
		"2026-13-01",
		"2026-00-10",
		"2026-12-00",
		"2026-12-32",
		"2026-12-24 24:00",
		"2026-12-24 10:60",
		"2026-12-24 10:00:60",
		"2026-12-24 10:00:61",
		"24:00",
		"23:60",
		// The hour the clocks skip in spring, local.
		"2026-03-29 02:30",
		// Offsets out of range or of other shapes.
		"2026-12-24 10:00+24:00",
		"2026-12-24 10:00+01:60",
		"2026-12-24 10:00+1",
		"2026-12-24 10:00+01:00:00",
		"2026-12-24 10:00 +",
		"10:00 ",
		"10:00Zx",
		"10:00 utc",
		// Loose shapes.
		"2026-1-5",
		"2026-12-24x",
		"2026-12-24T10",
		"2026-12-24 10:0",
		"2026-12-24 10:00:00.",
		"2026-12-24 10:00:00.1234567891",
		"2026-12-24 10:00.5",
		"2026-12-24  10:00",
		"9:00",
		"10:00:0",
		"2026-12-24Z",
		// Relative forms.
		"-5",
		"+5",
		"5min",
		"-5min ago",
		"- 5min",
		"+-5min",
		"-5y",
		"-5minx",
		"-1.5h",
		"-5min 3",
		"5min ago ",
		"-99999999999999w",
		"--5min",
		// Seconds since the epoch.
		"@",
		"@ 5",
		"@+5",
		"@-5",
		"@5.",
		"@5x",
		"@5.1234567891",
		"@99999999999999999999",
		// Words, which are whole and lower case.
		"",
		"Now",
		" now",
		"now ",
		"today+1",
		"noon",
	};
	for (const char *text : cases) {
		timespec t{123, 456};
		EXPECT_FALSE(parse_time_option(text, now_, &t)) << text;
		EXPECT_EQ(t.tv_sec, 123) << text;
		EXPECT_EQ(t.tv_nsec, 456) << text;
	}
}

} // namespace
