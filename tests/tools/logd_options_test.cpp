// wifi_logd's command line as parse_options reads it: the values it takes
// and the ones it refuses, each refusal naming its option.
#include "options.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// What one run of parse_options left behind: its return value, the options it filled in and what
// it printed. The tests expect status 2 for a usage error.
struct Parsed {
	int status; // -1: go on with opt
	Options opt;
	std::string said; // standard error
};

Parsed parse(const std::vector<const char *> &args)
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
	// Two fragments are looked for, such as "--rotate-size takes " and "not '10x'", which leaves
	// the wording between them free. Empty text must show up as "not ''".
	EXPECT_NE(p.said.find(std::string(option) + " takes "),
		  std::string::npos)
		<< p.said;
	EXPECT_NE(p.said.find(std::string("not '") + text + "'"),
		  std::string::npos)
		<< p.said;
}

// Keeps the other options the same, so that the size is the only thing that differs between cases.
Parsed with_rotate_size(const char *size)
{
	return parse({"--capture", "f.pcap", "--rotate-size", size,
		      "--rotate-count", "2"});
}

TEST(LogdOptions, RotateSizesTaken)
{
	// Suffixes count in powers of 1024: 7k is 7 * 1024 = 7168. The last two rows are the same
	// largest size written two ways, as 1048576G is 2^20 * 2^30 = 2^50. k is taken in either case,
	// but M and G only as capitals.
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
	// 1099511627777M is 2^60 + 2^20 bytes, which a long long still holds, so it must fail on the
	// limit and not on overflow. The last two already overflow as plain numbers, before a suffix
	// counts.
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
	// -1 is the value for no limit, yet it is refused when typed: leaving the option out is the
	// way to get it.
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

// What needs a pattern engine is skipped, and says so, in a build
// without one.
#define NEEDS_PATTERN_ENGINE()                                                 \
	do {                                                                   \
		if (!TextPattern::available())                                 \
			GTEST_SKIP() << "wifi_logd built without RE2: it "     \
					"refuses --grep";                      \
	} while (0)

TEST(LogdOptions, InterfacesAndPatternsEachTakeSeveral)
{
	for (const char *text : {"", "wlan0 x", " wlan0"})
		expect_refused(parse({"--iface", text}), "--iface", text);
	NEEDS_PATTERN_ENGINE();
	const Parsed p =
		parse({"--iface", "wlan0", "--grep", "^wlan0 ", "--iface",
		       "p2p-wlan0-0", "--grep", "reason=3"});
	ASSERT_EQ(p.status, -1) << p.said;
	EXPECT_EQ(p.opt.filters.ifaces,
		  (std::vector<std::string>{"wlan0", "p2p-wlan0-0"}));
	EXPECT_EQ(p.opt.filters.greps.size(), 2U);
}

// The patterns are extended expressions, matched anywhere in the text,
// byte by byte, up to the text's first NUL.
TEST(LogdOptions, GrepIsExtendedAndUnanchored)
{
	NEEDS_PATTERN_ENGINE();
	const std::string nul_inside("wlan0 X\0reason=3", 16);
	const struct {
		const char *expression;
		std::string text;
		bool matches;
	} cases[] = {
		{"CTRL-EVENT-(DIS)?CONNECTED", "wlan0 CTRL-EVENT-CONNECTED - x",
		 true},
		{"CTRL-EVENT-(DIS)?CONNECTED", "wlan0 CTRL-EVENT-DISCONNECTED",
		 true},
		{"CTRL-EVENT-(DIS)?CONNECTED", "wlan0 CTRL-EVENT-SCAN", false},
		{"reason=[0-9]+$", "wlan0 X bssid=02:00 reason=15", true},
		{"reason=[0-9]+$", "wlan0 X reason=15 locally_generated=1",
		 false},
		{"a{2}", "baab", true},
		{"a{2}", "abab", false},
		{"a{2,3}b", "xaaab", true},
		{"^a{2,3}b", "aaaab", false},
		{"^p2p0|^wlan1 ", "wlan1 CTRL-EVENT-SCAN-STARTED ", true},
		{"^p2p0|^wlan1 ", "x wlan1 ", false},
		{"SCAN", "wlan0 CTRL-EVENT-SCAN-STARTED ", true},
		{"scan", "wlan0 CTRL-EVENT-SCAN-STARTED ", false},
		{"ssid=\"caf\xe9\"", "wlan0 ssid=\"caf\xe9\"", true},
		{"caf.\"", "wlan0 ssid=\"caf\xe9\"", true},
		{"caf..\"", "wlan0 ssid=\"caf\xc3\xa9\"", true},
		{"caf.\"", "wlan0 ssid=\"caf\xc3\xa9\"", false},
		// Classes, as grep -E names them, and GNU's escapes.
		{"reason=[[:digit:]]+", "x reason=3", true},
		{"reason=[[:digit:]]", "x reason=x3", false},
		{"[[:upper:]][[:space:]]", "wlan0 X\tY", true},
		{"[^[:alnum:] ]", "wlan0 X", false},
		{"[]x]", "a]b", true},
		{"\\w+=3", "x reason=3", true},
		{"\\bson", "reason", false},
		{"\\bre", "x reason", true},
		{"\\.", "a-b", false},
		// ^ and $ are the text's ends, a newline in it no line's end.
		{"^b", "a\nb", false},
		{"a$", "a\nb", false},
		{"a.b", "a\nb", true},
		// What follows a NUL is no part of the text.
		{"reason", nul_inside, false},
		{"X$", nul_inside, true},
		{"", "", true},
	};
	for (const auto &c : cases) {
		const Parsed p = parse({"--grep", c.expression});
		ASSERT_EQ(p.status, -1) << c.expression << ": " << p.said;
		ASSERT_EQ(p.opt.filters.greps.size(), 1U);
		EXPECT_EQ(p.opt.filters.greps[0]->matches(c.text), c.matches)
			<< c.expression << " on " << c.text;
	}
}

// A pattern refused names the pattern and why, a usage error (status 2,
// the usage after it): what is no expression in grep -E's terms as such,
// what the engine does not take with the reason.
TEST(LogdOptions, AWrongPatternIsNamedWithWhy)
{
	NEEDS_PATTERN_ENGINE();
	const struct {
		const char *expression, *said;
	} cases[] = {
		{"(", "--grep takes a POSIX extended regular expression, not "
		      "'(': missing )"},
		{"a{2,1}", "--grep takes a POSIX extended regular expression, "
			   "not 'a{2,1}': invalid repetition size"},
		{"[z-a]", "--grep takes a POSIX extended regular expression, "
			  "not '[z-a]': invalid character class range"},
		{"x\\", "--grep takes a POSIX extended regular expression, not "
			"'x\\': trailing \\"},
		{"(?i)scan", "--grep takes a POSIX extended regular "
			     "expression, not '(?i)scan': "},
		{"(a)\\1", "--grep '(a)\\1': back-references are not supported "
			   "(matching stays linear in the line)"},
		// RE2 would take this one as the octal escape \12.
		{"(a)\\12", "--grep '(a)\\12': back-references are not"},
		{"((a*)*)*\\1\\2b",
		 "--grep '((a*)*)*\\1\\2b': back-references"},
		{"a{1001}", "--grep 'a{1001}': a repetition past 1000 times "
			    "is not supported"},
		{"(a{1,255}){1,255}b",
		 "--grep '(a{1,255}){1,255}b': a repetition past 1000 times is "
		 "not supported, repetitions inside one another counting as "
		 "their product ({1,255})"},
		{"((a{1,50}){1,50}){1,20}b",
		 "--grep '((a{1,50}){1,50}){1,20}b': a repetition past 1000"},
		{"\\<wlan", "--grep '\\<wlan': \\< and \\> are not supported"},
		{"a{,3}", "--grep 'a{,3}': {,N} is not taken: write {0,N}"},
	};
	for (const auto &c : cases) {
		const Parsed p = parse({"--grep", c.expression});
		EXPECT_EQ(p.status, 2) << c.expression;
		EXPECT_EQ(p.said.rfind(std::string("wifi_logd: ") + c.said, 0),
			  0U)
			<< p.said;
		EXPECT_NE(p.said.find("\nusage: "), std::string::npos)
			<< p.said;
	}
}

// Escapes and bracket expressions are read as RE2 reads them: what looks
// like a refused form inside them, or escaped, is a character.
TEST(LogdOptions, RefusedFormsAreOnlyThoseOutsideBracketsAndEscapes)
{
	NEEDS_PATTERN_ENGINE();
	const struct {
		const char *expression, *text;
	} cases[] = {
		{"\\\\1", "a\\1"},	     // a backslash, then 1
		{"[\\<]x", "<x"},	     // < in a bracket expression
		{"[[:digit:]\\]]{,", "]{,"}, // past the class: a literal {,
		{"a\\{,3}", "a{,3}"},
	};
	for (const auto &c : cases) {
		const Parsed p = parse({"--grep", c.expression});
		ASSERT_EQ(p.status, -1) << c.expression << ": " << p.said;
		EXPECT_TRUE(p.opt.filters.greps[0]->matches(c.text))
			<< c.expression << " on " << c.text;
	}
}

// Nested repetitions, alternatives that overlap: patterns that a
// backtracking matcher can take seconds on are matched, in milliseconds
// at most; the line is as long as an event text.
TEST(LogdOptions, CostlyPatternsAreMatched)
{
	NEEDS_PATTERN_ENGINE();
	const std::string as(256, 'a');
	for (const char *expression : {"((a*)*)*b", "((a{1,10}){1,10}){1,10}b",
				       "(a{1,30}){1,30}b", "(a|aa)*b"}) {
		const Parsed p = parse({"--grep", expression});
		ASSERT_EQ(p.status, -1) << expression << ": " << p.said;
		EXPECT_FALSE(p.opt.filters.greps[0]->matches(as)) << expression;
		EXPECT_TRUE(p.opt.filters.greps[0]->matches(as + "b"))
			<< expression;
	}
}

TEST(LogdOptions, APatternTooBigIsRefusedNamingTheBound)
{
	NEEDS_PATTERN_ENGINE();
	// Forty alternatives of some 220 instructions each: any one fits,
	// together they pass the memory bound.
	std::string big;
	for (int i = 0; i < 40; ++i)
		big += (big.empty() ? "" : "|") +
		       std::string("(a{1,10}){1,10}b") + std::to_string(i);
	const Parsed p = parse({"--grep", big.c_str()});
	EXPECT_EQ(p.status, 2);
	EXPECT_NE(p.said.find("': the pattern is too big: matching it would "
			      "take more than 32 KiB"),
		  std::string::npos)
		<< p.said;
}

// A text's work is what all the patterns take: the same alternatives as
// --grep options of their own, past the bound together, are refused at
// the one that passes it; a few ordinary ones are all taken.
TEST(LogdOptions, PatternsTooBigTogetherAreRefused)
{
	NEEDS_PATTERN_ENGINE();
	std::vector<std::string> patterns;
	for (int i = 0; i < 40; ++i)
		patterns.push_back("(a{1,10}){1,10}b" + std::to_string(i));
	std::vector<const char *> args;
	for (const std::string &pattern : patterns) {
		args.push_back("--grep");
		args.push_back(pattern.c_str());
	}
	const Parsed p = parse(args);
	EXPECT_EQ(p.status, 2);
	EXPECT_NE(p.said.find("': the patterns together are too big: "
			      "matching them would take more than 32 KiB"),
		  std::string::npos)
		<< p.said;

	const Parsed few =
		parse({"--grep", "CONNECTED", "--grep", "reason=(3|4)$",
		       "--grep", "(a{1,10}){1,10}b"});
	ASSERT_EQ(few.status, -1) << few.said;
	EXPECT_EQ(few.opt.filters.greps.size(), 3U);
}

TEST(LogdOptions, ABuildWithoutAPatternEngineRefusesGrep)
{
	if (TextPattern::available())
		GTEST_SKIP() << "this build matches --grep through RE2";
	const Parsed p = parse({"--grep", "reason"});
	EXPECT_EQ(p.status, 2);
	EXPECT_EQ(p.said.rfind("wifi_logd: --grep: this build has no "
			       "linear-time pattern engine",
			       0),
		  0U)
		<< p.said;
}

TEST(LogdOptions, TailTakesDecodeAndNoCount)
{
	// The smallest and the largest count taken; 0 and 1000001 just outside them are refused below.
	for (const char *text : {"1", "1000000"}) {
		const Parsed p = parse({"--decode", "f.pcap", "--tail", text});
		ASSERT_EQ(p.status, -1) << text << ": " << p.said;
		EXPECT_EQ(p.opt.tail, atol(text));
	}
	EXPECT_EQ(parse({"--decode", "f.pcap"}).opt.tail, 0); // all of them
	for (const char *text : {"0", "-1", "1000001", "", "5x", " 5"})
		expect_refused(parse({"--decode", "f.pcap", "--tail", text}),
			       "--tail", text);
	// The last two rows hold the same options in both orders, so the clash must be found whichever
	// comes first.
	const struct {
		std::initializer_list<const char *> args;
		const char *said;
	} refused[] = {
		{{"--tail", "5"}, "--tail takes --decode"},
		{{"--socket", "s", "--tail", "5"}, "--tail takes --decode"},
		{{"--decode", "f.pcap", "--tail", "5", "--count", "2"},
		 "--tail and --count do not go together"},
		{{"--decode", "f.pcap", "--count", "2", "--tail", "5"},
		 "--tail and --count do not go together"},
	};
	for (const auto &c : refused) {
		const Parsed p = parse(c.args);
		EXPECT_EQ(p.status, 2) << c.said;
		EXPECT_NE(p.said.find(c.said), std::string::npos) << p.said;
	}
}

} // namespace
