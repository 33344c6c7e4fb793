// wifi_logd's command line as parse_options reads it: the values it takes
// and the ones it refuses, each refusal naming its option.
#include "options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct Parsed {
	int status; // -1: go on with opt
	Options opt;
	std::string said; // standard error
};

Parsed parse(std::initializer_list<const char *> args)
{
	std::vector<std::string> words{"wifi_logd"};
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(&w[0]);
	argv.push_back(nullptr);
	optind = 0; // getopt_long starts afresh
	Parsed p;
	::testing::internal::CaptureStderr();
	p.status = parse_options(static_cast<int>(words.size()), argv.data(),
				 &p.opt);
	p.said = ::testing::internal::GetCapturedStderr();
	return p;
}

// The usage error for text given to option.
void expect_refused(const Parsed &p, const char *option, const char *text)
{
	EXPECT_EQ(p.status, 2) << option << " " << text;
	EXPECT_NE(p.said.find(std::string(option) + " takes "),
		  std::string::npos)
		<< p.said;
	EXPECT_NE(p.said.find(std::string("not '") + text + "'"),
		  std::string::npos)
		<< p.said;
}

Parsed with_rotate_size(const char *size)
{
	return parse({"--capture", "f.pcap", "--rotate-size", size,
		      "--rotate-count", "2"});
}

TEST(LogdOptions, RotateSizesTaken)
{
	const struct {
		const char *text;
		unsigned long long bytes;
	} cases[] = {
		{"1", 1},
		{"4096", 4096},
		{"10k", 10240},
		{"10K", 10240},
		{"7k", 7168},
		{"3M", 3ULL << 20},
		{"2G", 2ULL << 30},
		{"1125899906842624", 1ULL << 50},
		{"1048576G", 1ULL << 50},
	};
	for (const auto &c : cases) {
		const Parsed p = with_rotate_size(c.text);
		ASSERT_EQ(p.status, -1) << c.text << ": " << p.said;
		EXPECT_EQ(p.opt.rotate_size, c.bytes) << c.text;
	}
}

TEST(LogdOptions, RotateSizesRefused)
{
	const char *const cases[] = {
		"0",
		"0k",
		"",
		"k",
		"10x",
		"10kk",
		"10 k",
		" 10",
		"+10",
		"-1k",
		"1.5M",
		"10KB",
		"10m",
		"10g",
		"0x10",
		"1e6",
		// Past 1 PiB, and past what a long long holds.
		"1125899906842625",
		"1048577G",
		"1099511627777M",
		"99999999999999999999",
		"99999999999999999999k",
	};
	for (const char *text : cases)
		expect_refused(with_rotate_size(text), "--rotate-size", text);
}

TEST(LogdOptions, CountIsOneOrMore)
{
	const Parsed one = parse({"--count", "1"});
	ASSERT_EQ(one.status, -1) << one.said;
	EXPECT_EQ(one.opt.count, 1);
	EXPECT_EQ(parse({}).opt.count, -1); // no --count: no end
	for (const char *text : {"0", "-1", " 5", "+5", "5x", ""})
		expect_refused(parse({"--count", text}), "--count", text);
}

TEST(LogdOptions, TimesOfTheFilters)
{
	const Parsed p =
		parse({"--decode", "f.pcap", "--since", "2026-12-24T10:00:00Z",
		       "--until", "@1766574000.5"});
	ASSERT_EQ(p.status, -1) << p.said;
	EXPECT_TRUE(p.opt.filters.since_set);
	EXPECT_EQ(p.opt.filters.since.tv_sec, 1798106400);
	EXPECT_EQ(p.opt.filters.since.tv_nsec, 0);
	EXPECT_TRUE(p.opt.filters.until_set);
	EXPECT_EQ(p.opt.filters.until.tv_sec, 1766574000);
	EXPECT_EQ(p.opt.filters.until.tv_nsec, 500000000);

	for (const char *option : {"--since", "--until"}) {
		const Parsed bad =
			parse({"--decode", "f.pcap", option, "2026-02-31"});
		expect_refused(bad, option, "2026-02-31");
		// The message names the forms taken.
		for (const char *form : {"YYYY-MM-DD", "HH:MM", "-5min", "now",
					 "@SECONDS", "local time"})
			EXPECT_NE(bad.said.find(form), std::string::npos)
				<< form << " in " << bad.said;
	}
}

} // namespace
