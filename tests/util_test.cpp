// The text helpers: delimited name search, integer to text, pair
// replacement.
#include "harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>

namespace {

// A copy of text in a buffer of exactly its size, terminator included.
char *strdup_exact(const char *text)
{
	const size_t size = strlen(text) + 1;
	char *copy = new char[size];
	memcpy(copy, text, size);
	return copy;
}

struct FindCase {
	const char *list;
	const char *name;
	int want;
};

TEST(Findstr, FindsOnlyDelimitedNames)
{
	const FindCase cases[] = {
		{"^AB^CD^", "AB", 1},
		{"^AB^CD^", "CD", 4},
		{"^AB^CD^", "B", -1}, // no '^' before it
		{"^AB^CD^", "D", -1},
		{"^AB^CD^", "ABC", -1},
		{"^AB^CD^", "^AB", -1}, // its only occurrence starts at 0
		{"x^AB^AB^", "AB", 2},	// the first of two entries
		{"^AB", "AB", -1},	// no closing '^'
		{"AB^", "AB", -1},	// no opening '^'
		{"AB", "AB", -1},
		{"^A^B^", "A", 1},
		{"^A^B^", "B", 3},
		{"xA^", "A", -1},
		{"^AB^\n^CD^", "CD", 6}, // entries on two lines
		{"^A^B^", "A^B", 1},	 // a name may span two entries
		{"^^", "^", -1},
		{"^^^", "^", 1},
		{"^ABC^AB^", "AB", 5}, // a longer entry is no match
		{"^XAB^AB^", "AB", 5},
		{"", "AB", -1},
		{"^AB^", "", -1},
		{"", "", -1},
		{"^EVT-A^EVT-B^", "EVT-B", 7},
	};
	for (const FindCase &c : cases)
		EXPECT_EQ(findstr(c.list, c.name), c.want)
			<< "list \"" << c.list << "\" name \"" << c.name
			<< "\"";
}

// The search as defined: every start position, three conditions.
int reference_findstr(const char *list, const char *name)
{
	size_t len = strlen(list), n = strlen(name);
	if (len == 0 || n == 0 || n > len)
		return -1;
	for (size_t i = 0; i + n <= len; ++i)
		if (memcmp(list + i, name, n) == 0 && i > 0 &&
		    list[i - 1] == '^' && list[i + n] == '^')
			return static_cast<int>(i);
	return -1;
}

// Random lists over a tiny alphabet make near-misses, shared delimiters
// and names holding '^' common.
TEST(Findstr, AgreesWithThePlainScanOnRandomInput)
{
	std::mt19937 rng(12345);
	const char alphabet[] = "^^AB";
	auto random_text = [&](size_t max_len) {
		std::string s(rng() % (max_len + 1), '\0');
		for (char &c : s)
			c = alphabet[rng() % (sizeof alphabet - 1)];
		return s;
	};
	for (int round = 0; round < 40000; ++round) {
		// Short and long lists, so that every stretch of the scan runs;
		// names cut from the list itself hit often.
		std::string list = random_text(round % 2 ? 40 : 400);
		std::string name = random_text(6);
		if (round % 3 == 0 && !list.empty()) {
			size_t at = rng() % list.size();
			name = list.substr(at, 1 + rng() % 30);
		}
		ASSERT_EQ(findstr(list.c_str(), name.c_str()),
			  reference_findstr(list.c_str(), name.c_str()))
			<< "list \"" << list << "\" name \"" << name << "\"";
	}
}

struct ItoaCase {
	int value;
	int base;
	const char *want;
};

TEST(Witoa, WritesDigitsInEveryBase)
{
	const ItoaCase cases[] = {
		{-15, 10, "-15"},
		{255, 16, "ff"},
		{-1, 16, "ffffffff"},
		{0, 2, "0"},
		{5, 2, "101"},
		{35, 36, "z"},
		{36, 36, "10"},
		{0, 10, "0"},
		{2147483647, 10, "2147483647"},
		{-2147483647 - 1, 10, "-2147483648"},
		{-1, 2, "11111111111111111111111111111111"},
		{-1, 8, "37777777777"},
		{-2147483647 - 1, 16, "80000000"},
		{-5, 36, "1z141yz"}, // no sign outside base 10
		{100, 10, "100"},
	};
	for (const ItoaCase &c : cases) {
		char buf[33];
		memset(buf, 'X', sizeof buf);
		EXPECT_EQ(witoa(c.value, buf, c.base), buf);
		EXPECT_STREQ(buf, c.want)
			<< "value " << c.value << " base " << c.base;
	}
}

TEST(Witoa, RoundTripsThroughStrtoulInEveryBase)
{
	const int values[] = {0,    1,	     -1,	 7,
			      1000, -123456, 2147483647, -2147483647 - 1};
	for (int base = 2; base <= 36; ++base) {
		for (int v : values) {
			char buf[33];
			witoa(v, buf, base);
			bool negative = base == 10 && v < 0;
			unsigned long back =
				strtoul(buf + negative, nullptr, base);
			unsigned int want =
				negative ? 0u - static_cast<unsigned>(v)
					 : static_cast<unsigned>(v);
			EXPECT_EQ(back, want) << buf << " in base " << base;
		}
	}
}

TEST(Witoa, BaseOutsideTheRangeGivesEmptyText)
{
	for (int base : {-10, 0, 1, 37, 100}) {
		char buf[33] = "unchanged";
		EXPECT_EQ(witoa(42, buf, base), buf);
		EXPECT_STREQ(buf, "") << "base " << base;
	}
}

struct ReplaceCase {
	const char *find;
	const char *repl;
	const char *text;
	const char *want;
};

TEST(Replace2byte, ReplacesNonOverlappingPairs)
{
	const ReplaceCase cases[] = {
		{"ab", "xy", "aabab", "axyxy"},
		{"ab", "xy", "abab", "xyxy"},
		{"aa", "bb", "aaa", "bba"},
		{"aa", "ab", "aaaa",
		 "abab"}, // replaced bytes are not rescanned
		{"ab", "xy", "", ""},
		{"ab", "xy", "a", "a"},
		{"ab", "xy", "ba", "ba"},
		{"ab", "xyz", "ab", "xy"}, // only two bytes of each pair count
	};
	for (const ReplaceCase &c : cases) {
		char text[32];
		snprintf(text, sizeof text, "%s", c.text);
		EXPECT_EQ(replace2byte(c.find, c.repl, text), 0);
		EXPECT_STREQ(text, c.want) << "text \"" << c.text << "\"";
	}
}

// A pair holding a NUL is no pair. To find, it would match the
// terminator; as the replacement, it would be read past its end (each is
// on the heap at its exact size, for the sanitizers to see). Nothing is
// replaced, and nothing past the terminator is touched.
TEST(Replace2byte, PairHoldingNulReplacesNothing)
{
	struct Case {
		const char *find, *repl;
	};
	for (const Case &c : {Case{"", "xy"}, Case{"a", "xy"}, Case{"ba", ""},
			      Case{"ba", "x"}, Case{"aa", "x"}}) {
		const std::unique_ptr<char[]> find(strdup_exact(c.find));
		const std::unique_ptr<char[]> repl(strdup_exact(c.repl));
		char text[8] = {'b', 'a', '\0', 'a', 'a', '\0', 'z', 'z'};
		const std::string before(text, sizeof text);
		EXPECT_EQ(replace2byte(find.get(), repl.get(), text), 0);
		EXPECT_EQ(std::string(text, sizeof text), before)
			<< "find \"" << c.find << "\" repl \"" << c.repl
			<< "\"";
	}
}

} // namespace
