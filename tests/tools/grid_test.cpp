// The grid of a fleet's attempts, on the answers alone: its buckets
// whatever the order times come in, its merge, its colours, its bounds on
// rows, and a file that parses whatever the keys hold.
#include "answers/grid.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long long T0 = 1798192800; // 2026-12-25T10:00:00Z

Attempt attempt(const std::string &key, long long second, const char *outcome,
		const char *klass = "unknown")
{
	Attempt a;
	a.bssid = key;
	a.device = "dev-" + key;
	a.timed = true;
	a.start.tv_sec = static_cast<time_t>(second);
	a.start.tv_nsec = 250000000;
	a.end = a.start;
	// Two seconds long, but at the end of time.
	if (a.end.tv_sec <= std::numeric_limits<time_t>::max() - 2)
		a.end.tv_sec += 2;
	a.outcome = outcome;
	a.klass = outcome == std::string("failed") ? klass : "none";
	return a;
}

// A directory of the test's own, removed with what it holds.
class TempDir {
public:
	TempDir()
	{
		std::string pattern = testing::TempDir() + "grid_test.XXXXXX";
		if (mkdtemp(pattern.data()) != nullptr)
			path_ = pattern;
	}
	~TempDir()
	{
		for (const std::string &f : files_)
			unlink(f.c_str());
		if (!path_.empty())
			rmdir(path_.c_str());
	}
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	// A file's path in it, removed with it.
	std::string file(const std::string &name)
	{
		files_.push_back(path_ + "/" + name);
		return files_.back();
	}

private:
	std::string path_;
	std::vector<std::string> files_;
};

std::string contents(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

std::string svg_of(const Grid &g)
{
	TempDir dir;
	const std::string path = dir.file("g.svg");
	EXPECT_TRUE(g.write(path)) << strerror(errno);
	return contents(path);
}

// The program's status and standard output; -1 when it could not run.
int run(const std::vector<std::string> &argv, std::string *out)
{
	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		close(fds[1]);
		std::vector<char *> args;
		args.reserve(argv.size() + 1);
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	close(fds[1]);
	char buf[4096];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		out->append(buf, static_cast<size_t>(n));
	close(fds[0]);
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program found on PATH, or "".
std::string on_path(const std::string &name)
{
	const char *path = getenv("PATH");
	std::stringstream dirs(path != nullptr ? path : "");
	std::string dir;
	while (std::getline(dirs, dir, ':')) {
		std::string program = dir.append("/").append(name);
		if (access(program.c_str(), X_OK) == 0)
			return program;
	}
	return "";
}

// The rows as an XML parser reads them: the file parsed by Python's
// xml.etree, which refuses any file that is not well-formed XML in UTF-8;
// each row's label and title (its line breaks as line breaks). False when
// Python cannot be run.
struct ParsedRow {
	std::string label, title;
};

bool parsed_rows(const std::string &svg_path, std::vector<ParsedRow> *rows,
		 std::string *why_not)
{
	const std::string python = GRID_PYTHON;
	if (python.empty() || access(python.c_str(), X_OK) != 0) {
		*why_not = "no python3 to parse the SVG with";
		return false;
	}
	const char *script =
		"import sys, xml.etree.ElementTree as E\n"
		"S = '{http://www.w3.org/2000/svg}'\n"
		"root = E.parse(sys.argv[1]).getroot()\n"
		"for g in root.iter(S + 'g'):\n"
		"    if g.get('class') == 'row':\n"
		"        for t in (g.findall(S + 'text')[0], g.find(S + "
		"'title')):\n"
		"            sys.stdout.buffer.write(t.text.encode() + "
		"b'\\0')\n";
	std::string out;
	const int status = run({python, "-c", script, svg_path}, &out);
	EXPECT_EQ(status, 0) << "the SVG does not parse";
	std::stringstream fields(out);
	ParsedRow r;
	while (std::getline(fields, r.label, '\0') &&
	       std::getline(fields, r.title, '\0'))
		rows->push_back(r);
	return true;
}

// Each cell's fill and title, newlines back as newlines.
struct Cell {
	std::string fill, title;
};

std::string between(const std::string &s, size_t from, const char *open,
		    const char *close)
{
	const size_t a = s.find(open, from);
	if (a == std::string::npos)
		return "";
	const size_t start = a + strlen(open);
	const size_t end = s.find(close, start);
	return end == std::string::npos ? "" : s.substr(start, end - start);
}

std::vector<Cell> cells_of(const std::string &svg)
{
	std::vector<Cell> cells;
	for (size_t at = svg.find("<rect class=\"cell\"");
	     at != std::string::npos;
	     at = svg.find("<rect class=\"cell\"", at + 1)) {
		std::string title = between(svg, at, "<title>", "</title>");
		for (size_t nl;
		     (nl = title.find("&#10;")) != std::string::npos;)
			title.replace(nl, 5, "\n");
		cells.push_back({between(svg, at, "fill=\"", "\""), title});
	}
	return cells;
}

// The rows' labels in the order drawn (for keys of plain text).
std::vector<std::string> labels_of(const std::string &svg)
{
	std::vector<std::string> labels;
	for (size_t at = svg.find("<g class=\"row\">"); at != std::string::npos;
	     at = svg.find("<g class=\"row\">", at + 1))
		labels.push_back(
			between(svg, at, "font-size=\"11\">", "</text>"));
	return labels;
}

// The second line of the title block: what is drawn.
std::string drawn_text(const std::string &svg)
{
	return between(svg, svg.find("y=\"38\""), ">", "</text>");
}

// --- Buckets ---

// Attempts of three BSSIDs over about a quarter of an hour, each BSSID's
// a few seconds apart (so that wider buckets take several), the outcomes
// and classes mixed.
std::vector<Attempt> fleet_quarter_hour()
{
	static const char *const OUTCOMES[] = {"connected", "failed", "ended",
					       "connected", "failed"};
	static const char *const CLASSES[] = {"authentication failure",
					      "association rejected",
					      "timeout",
					      "unknown",
					      "wrong key",
					      "no response"};
	std::vector<Attempt> all;
	for (int i = 0; i < 900; i += 2)
		all.push_back(
			attempt("02:00:00:00:0" + std::to_string(i % 3) + ":00",
				T0 + i + (i % 5), OUTCOMES[i % 5],
				CLASSES[(i / 5) % 6]));
	return all;
}

TEST(GridBuckets, TimesInAnyOrderGiveTheSameGrid)
{
	std::vector<Attempt> all = fleet_quarter_hour();
	Grid sorted(Grid::BY_BSSID);
	for (const Attempt &a : all)
		sorted.add(a);
	const std::string want = svg_of(sorted);
	// 904 s: at 16 s, 57 buckets; at 8 s, 113.
	EXPECT_EQ(sorted.shift(), 4);
	// A cell for each BSSID and bucket that holds an attempt.
	std::set<std::pair<std::string, long long>> filled;
	for (const Attempt &a : all)
		filled.emplace(a.bssid, a.start.tv_sec / 16);
	EXPECT_EQ(cells_of(want).size(), filled.size());

	// NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): the same orders each run
	std::mt19937 random(7);
	for (int round = 0; round < 3; ++round) {
		if (round == 0)
			std::reverse(all.begin(), all.end());
		else
			std::shuffle(all.begin(), all.end(), random);
		Grid g(Grid::BY_BSSID);
		for (const Attempt &a : all)
			g.add(a);
		EXPECT_EQ(g.shift(), 4);
		EXPECT_EQ(svg_of(g), want) << "round " << round;
	}
}

// Two times at either end: the width that holds them in GRID_COLUMNS
// buckets aligned at the epoch, the least that does.
struct Span {
	const char *name;
	long long first, last;
	int shift;
};

class GridWidth : public testing::TestWithParam<Span> {};

TEST_P(GridWidth, IsTheLeastThatHoldsTheSpan)
{
	const Span &s = GetParam();
	Grid forward(Grid::BY_BSSID), backward(Grid::BY_BSSID);
	forward.add(attempt("a", s.first, "connected"));
	forward.add(attempt("a", s.last, "failed"));
	backward.add(attempt("a", s.last, "failed"));
	backward.add(attempt("a", s.first, "connected"));
	EXPECT_EQ(forward.shift(), s.shift);
	EXPECT_EQ(backward.shift(), s.shift);
	const std::string svg = svg_of(forward);
	EXPECT_EQ(svg, svg_of(backward));
	EXPECT_EQ(cells_of(svg).size(),
		  s.first >> s.shift == s.last >> s.shift ? 1U : 2U);
}

constexpr long long MOST = std::numeric_limits<time_t>::max();
constexpr long long LEAST = std::numeric_limits<time_t>::min();

INSTANTIATE_TEST_SUITE_P(
	Spans, GridWidth,
	testing::Values(Span{"one_second", T0, T0, 0},
			Span{"sixty_four_seconds", T0, T0 + 63, 0},
			Span{"sixty_five_seconds", T0, T0 + 64, 1},
			// Aligned at the epoch, not at the first time: from
			// an odd second, 128 s take 65 buckets of 2 s.
			Span{"odd_start", T0 + 1, T0 + 128, 2},
			Span{"across_the_epoch", -1, 62, 0},
			Span{"before_the_epoch", -1, 63, 1},
			Span{"a_day", T0, T0 + 86400, 11},
			// 2^58 s hold a 64-bit time's whole range, 2^26 s a
			// 32-bit one's.
			Span{"every_time", LEAST, MOST,
			     sizeof(time_t) == 8 ? 58 : 26}),
	[](const testing::TestParamInfo<Span> &i) { return i.param.name; });

TEST(GridBuckets, WiderBucketsAreAlignedAtTheEpoch)
{
	Grid g(Grid::BY_BSSID);
	// T0 is even: at 2 s, T0 and T0+1 share a bucket, T0+2 has its own.
	g.add(attempt("a", T0, "failed", "timeout"));
	g.add(attempt("a", T0 + 1, "connected"));
	g.add(attempt("a", T0 + 2, "failed", "wrong key"));
	g.add(attempt("a", T0 + 127, "ended"));
	ASSERT_EQ(g.shift(), 1);
	const std::vector<Cell> cells = cells_of(svg_of(g));
	ASSERT_EQ(cells.size(), 3U);
	EXPECT_EQ(cells[0].title, "a\n2026-12-25T10:00:00Z to "
				  "2026-12-25T10:00:02Z\n1 of 2 connected "
				  "(50%)\nfailed: 1 timeout");
	EXPECT_EQ(cells[1].title, "a\n2026-12-25T10:00:02Z to "
				  "2026-12-25T10:00:04Z\n0 of 1 connected "
				  "(0%)\nfailed: 1 wrong key");
	EXPECT_EQ(cells[2].title, "a\n2026-12-25T10:02:06Z to "
				  "2026-12-25T10:02:08Z\nnone connected or "
				  "failed, 1 ended");
}

TEST(GridBuckets, BeforeTheEpochABucketIsTheFloor)
{
	Grid g(Grid::BY_BSSID);
	g.add(attempt("a", -1, "connected"));
	g.add(attempt("a", 1, "failed"));
	g.add(attempt("a", 100, "failed"));
	ASSERT_EQ(g.shift(), 1);
	const std::vector<Cell> cells = cells_of(svg_of(g));
	ASSERT_EQ(cells.size(), 3U);
	EXPECT_EQ(cells[0].title, "a\n1969-12-31T23:59:58Z to "
				  "1970-01-01T00:00:00Z\n1 of 1 connected "
				  "(100%)");
	EXPECT_EQ(cells[1].title.substr(0, 46),
		  "a\n1970-01-01T00:00:00Z to 1970-01-01T00:00:02Z");
}

// --- Merge ---

TEST(GridMerge, EqualsAddingToOneGrid)
{
	std::vector<Attempt> all = fleet_quarter_hour();
	// NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): the same order each run
	std::shuffle(all.begin(), all.end(), std::mt19937(3));
	Grid one(Grid::BY_BSSID);
	// Parts of different widths: the first only a minute's attempts,
	// the others the whole span, in any order.
	std::vector<Grid> parts(3, Grid(Grid::BY_BSSID));
	for (const Attempt &a : all) {
		one.add(a);
		const bool first_minute = a.start.tv_sec < T0 + 60;
		parts[first_minute ? 0 : 1 + a.start.tv_sec % 2].add(a);
	}
	Attempt untimed = attempt("02:00:00:00:09:00", 0, "failed");
	untimed.timed = false;
	one.add(untimed);
	parts[2].add(untimed);
	ASSERT_LT(parts[0].shift(), one.shift());

	Grid narrow_first(Grid::BY_BSSID), wide_first(Grid::BY_BSSID);
	for (const Grid &p : parts)
		narrow_first.merge(p);
	for (auto p = parts.rbegin(); p != parts.rend(); ++p)
		wide_first.merge(*p);
	const std::string want = svg_of(one);
	EXPECT_EQ(svg_of(narrow_first), want);
	EXPECT_EQ(svg_of(wide_first), want);
	EXPECT_EQ(narrow_first.shift(), one.shift());
}

TEST(GridMerge, KeysPastTheBoundAreCountedAsAddingWouldCount)
{
	// Two workers' grids of 3000 keys each, none in both.
	Grid one(Grid::BY_BSSID), first(Grid::BY_BSSID), second(Grid::BY_BSSID);
	for (int k = 0; k < 6000; ++k) {
		const Attempt a = attempt("k" + std::to_string(k), T0 + k % 50,
					  k % 4 == 0 ? "failed" : "connected");
		one.add(a);
		(k < 3000 ? first : second).add(a);
	}
	first.merge(second);
	const std::string svg = svg_of(first);
	EXPECT_EQ(svg, svg_of(one));
	EXPECT_NE(drawn_text(svg).find("; (others): 1904 attempts of the "
				       "BSSIDs past the 4096 kept"),
		  std::string::npos)
		<< drawn_text(svg);
}

// --- Colours ---

struct Share {
	const char *name;
	int connected, failed, ended;
	const char *fill;
	const char *counts;
};

class GridColour : public testing::TestWithParam<Share> {};

TEST_P(GridColour, FollowsTheShareConnected)
{
	const Share &s = GetParam();
	Grid g(Grid::BY_BSSID);
	for (int i = 0; i < s.connected; ++i)
		g.add(attempt("a", T0, "connected"));
	for (int i = 0; i < s.failed; ++i)
		g.add(attempt("a", T0, "failed"));
	for (int i = 0; i < s.ended; ++i)
		g.add(attempt("a", T0, "ended"));
	// Another row's attempt a minute on: a's cell there holds none.
	g.add(attempt("b", T0 + 60, "connected"));
	const std::vector<Cell> cells = cells_of(svg_of(g));
	ASSERT_EQ(cells.size(), 2U) << "a cell of no attempt is drawn";
	EXPECT_EQ(cells[0].fill, s.fill);
	EXPECT_NE(cells[0].title.find(s.counts), std::string::npos)
		<< cells[0].title;
}

INSTANTIATE_TEST_SUITE_P(
	Shares, GridColour,
	testing::Values(Share{"none_connected", 0, 2, 0, "#c62828",
			      "0 of 2 connected (0%)"},
			Share{"half", 2, 2, 1, "#f9a825",
			      "2 of 4 connected (50%), 1 ended"},
			Share{"all", 3, 0, 0, "#2e7d32",
			      "3 of 3 connected (100%)"},
			Share{"one_in_a_thousand_failed", 999, 1, 0, "#2e7d32",
			      "999 of 1000 connected (99%)"},
			Share{"only_ended", 0, 0, 2, "#d6d6d6",
			      "none connected or failed, 2 ended"}),
	[](const testing::TestParamInfo<Share> &i) { return i.param.name; });

TEST(GridColours, ScaleRunsFromRedThroughAmberToGreen)
{
	Grid g(Grid::BY_BSSID);
	// Row a: a quarter connected, row b: three quarters.
	for (int i = 0; i < 4; ++i) {
		g.add(attempt("a", T0, i == 0 ? "connected" : "failed"));
		g.add(attempt("b", T0, i == 0 ? "failed" : "connected"));
	}
	const std::vector<Cell> cells = cells_of(svg_of(g));
	ASSERT_EQ(cells.size(), 2U);
	// Halfway from #c62828 to #f9a825, and from #f9a825 to #2e7d32.
	EXPECT_EQ(cells[0].fill, "#e06827");
	EXPECT_EQ(cells[1].fill, "#94932c");
}

TEST(GridCells, SayTheMostFrequentFailuresAndTheRestAsOther)
{
	Grid g(Grid::BY_BSSID);
	const std::pair<const char *, int> failures[] = {
		{"timeout", 3},	    {"wrong key", 5},
		{"unknown", 1},	    {"association rejected", 4},
		{"no response", 2}, {"roam", 1}};
	for (const auto &[klass, n] : failures)
		for (int i = 0; i < n; ++i)
			g.add(attempt("a", T0, "failed", klass));
	const std::vector<Cell> cells = cells_of(svg_of(g));
	ASSERT_EQ(cells.size(), 1U);
	EXPECT_NE(cells[0].title.find("\nfailed: 5 wrong key, 4 association "
				      "rejected, 3 timeout, 2 no response, 2 "
				      "other"),
		  std::string::npos)
		<< cells[0].title;
}

// --- Rows ---

TEST(GridRows, MostAttemptsFirstAndTheRestSaid)
{
	Grid g(Grid::BY_BSSID);
	// Key k has k attempts, 1 to 100.
	unsigned long long left_out = 0;
	for (int k = 1; k <= 100; ++k) {
		for (int i = 0; i < k; ++i)
			g.add(attempt("k" + std::to_string(k), T0 + i,
				      i % 2 == 0 ? "connected" : "failed"));
		if (k <= 40)
			left_out += static_cast<unsigned long long>(k);
	}
	const std::string svg = svg_of(g);
	const std::vector<std::string> labels = labels_of(svg);
	ASSERT_EQ(labels.size(), GRID_ROWS_DRAWN);
	EXPECT_EQ(labels.front(), "k100");
	EXPECT_EQ(labels.back(), "k41");
	EXPECT_NE(drawn_text(svg).find("; and 40 BSSIDs more, " +
				       std::to_string(left_out) +
				       " attempts, not drawn"),
		  std::string::npos)
		<< drawn_text(svg);
	// k100's share and count at its right.
	EXPECT_NE(svg.find(">50%, 100 attempts</text>"), std::string::npos);
}

TEST(GridRows, KeysPastTheBoundShareOneRowCounted)
{
	Grid g(Grid::BY_BSSID);
	for (size_t k = 0; k < GRID_ROWS_KEPT + 10; ++k)
		g.add(attempt("k" + std::to_string(k), T0, "connected"));
	// A kept key still gets its own row.
	g.add(attempt("k0", T0 + 1, "failed"));
	const std::string svg = svg_of(g);
	const std::vector<std::string> labels = labels_of(svg);
	ASSERT_EQ(labels.size(), GRID_ROWS_DRAWN);
	EXPECT_EQ(labels.front(), "k0");
	EXPECT_EQ(labels.back(), "(others)");
	const std::string drawn = drawn_text(svg);
	EXPECT_NE(drawn.find("; and " + std::to_string(GRID_ROWS_KEPT - 59) +
			     " BSSIDs more, " +
			     std::to_string(GRID_ROWS_KEPT - 59) +
			     " attempts, not drawn"),
		  std::string::npos)
		<< drawn;
	EXPECT_NE(drawn.find("; (others): 10 attempts of the BSSIDs past the "
			     "4096 kept"),
		  std::string::npos)
		<< drawn;
	EXPECT_NE(svg.find(">100%, 10 attempts</text>"), std::string::npos);
}

TEST(GridRows, ByDeviceAndTheUnknownKey)
{
	Grid by_device(Grid::BY_DEVICE), by_bssid(Grid::BY_BSSID);
	for (const Attempt &a :
	     {attempt("x", T0, "connected"), attempt("x", T0 + 1, "failed"),
	      attempt("", T0, "failed")}) {
		by_device.add(a);
		by_bssid.add(a);
	}
	Attempt end = attempt("x", T0, "connected");
	end.kind = Attempt::DISCONNECTION; // not an attempt: not counted
	by_bssid.add(end);
	const std::string bssid_svg = svg_of(by_bssid);
	EXPECT_EQ(labels_of(bssid_svg),
		  (std::vector<std::string>{"x", "(none)"}));
	EXPECT_EQ(labels_of(svg_of(by_device)),
		  (std::vector<std::string>{"dev-x", "dev-"}));
	EXPECT_NE(bssid_svg.find("Connection attempts by BSSID: 3 attempts, 1 "
				 "of 3 connected (33%)"),
		  std::string::npos);
	EXPECT_NE(bssid_svg.find("(none): BSSID unknown"), std::string::npos);
}

// --- The file ---

TEST(GridFile, UntimedAttemptsAreCountedNotPlaced)
{
	Grid g(Grid::BY_BSSID);
	Attempt a = attempt("a", 0, "connected");
	a.timed = false;
	g.add(a);
	const std::string only_untimed = svg_of(g);
	EXPECT_TRUE(cells_of(only_untimed).empty());
	EXPECT_NE(only_untimed.find("1 attempt, 1 of 1 connected (100%); 1 "
				    "without times not placed"),
		  std::string::npos);
	EXPECT_EQ(drawn_text(only_untimed), "no attempt with a time to place");
	g.add(attempt("a", T0, "failed"));
	const std::string svg = svg_of(g);
	EXPECT_EQ(cells_of(svg).size(), 1U);
	EXPECT_NE(svg.find("2 attempts, 1 of 2 connected (50%); 1 without "
			   "times not placed"),
		  std::string::npos);
	EXPECT_NE(drawn_text(svg).find("started 2026-12-25T10:00:00.250Z to "
				       "2026-12-25T10:00:00.250Z"),
		  std::string::npos);
}

TEST(GridFile, HostileKeysGiveAFileThatParses)
{
	// Markup, control bytes, bytes outside UTF-8, U+FFFF (no XML
	// character), the end of a CDATA section.
	const std::string hostile =
		"x\"<&'>\x01\x1b\xff\xfe\xc3(\xef\xbf\xbf]]>";
	const std::string long_key = "\xc3\xa9" + std::string(40, 'w');
	Grid g(Grid::BY_BSSID);
	g.add(attempt(hostile, T0, "failed", "\x02<class>&\xff"));
	g.add(attempt(hostile, T0, "failed", "\x02<class>&\xff"));
	g.add(attempt(long_key, T0 + 5, "connected"));
	g.add(attempt(std::string("nul\0in", 6), T0 + 9, "ended"));
	TempDir dir;
	const std::string path = dir.file("hostile.svg");
	ASSERT_TRUE(g.write(path));
	std::vector<ParsedRow> rows;
	std::string why_not;
	if (!parsed_rows(path, &rows, &why_not))
		GTEST_SKIP() << why_not;
	// As a reader sees them: the markup as it was, the rest as \xHH;
	// a key cut between characters with an ellipsis where it is drawn
	// wider than the room (each escape as wide as its text), whole in
	// its row's title.
	std::string labels;
	for (const ParsedRow &r : rows)
		labels += r.label + "\n";
	EXPECT_EQ(labels, "x\"<&'>\\x01\\x1b\\xff\\xfe\\xc3(\xe2\x80\xa6\n"
			  "nul\\x00in\n"
			  "\xc3\xa9" +
				  std::string(28, 'w') + "\xe2\x80\xa6\n");
	ASSERT_FALSE(rows.empty());
	EXPECT_EQ(rows[0].title.substr(0, rows[0].title.find('\n')),
		  "x\"<&'>\\x01\\x1b\\xff\\xfe\\xc3(\\xef\\xbf\\xbf]]>");
	EXPECT_NE(contents(path).find("failed: 2 \\x02&lt;class&gt;&amp;\\xff"),
		  std::string::npos);
}

// Devices whose names hold what would draw nothing, break a line or turn
// the text around it: each read as its escape, so no name passes for
// another ("\u202Ertl" is no "ltr", "new\x0aline" no "newline"), on its
// label and in its titles, whose own line breaks stay.
TEST(GridFile, KeysThatHideOrMoveTextAreDrawnAsEscapes)
{
	struct Case {
		std::string key, label, title; // title: its first line
	};
	const std::string rlo = "\xe2\x80\xae"; // U+202E
	const std::vector<Case> cases = {
		{rlo + "rtl", "\\u202Ertl", "\\u202Ertl"},
		{"new\nline", "new\\x0aline", "new\\x0aline"},
		{"newline", "newline", "newline"},
		{"cr\rlf", "cr\\x0dlf", "cr\\x0dlf"},
		{"\xe2\x80\x8e"
		 "ltr\xe2\x80\x8f",
		 "\\u200Eltr\\u200F", "\\u200Eltr\\u200F"},
		{"\xe2\x81\xa6"
		 "iso\xe2\x81\xa9",
		 "\\u2066iso\\u2069", "\\u2066iso\\u2069"},
		{"\xe2\x80\xaa"
		 "emb\xe2\x80\xac",
		 "\\u202Aemb\\u202C", "\\u202Aemb\\u202C"},
		{"\xd8\x9c"
		 "alm",
		 "\\u061Calm", "\\u061Calm"},
		{"zero\xe2\x80\x8bwidth\xe2\x81\xa0", "zero\\u200Bwidth\\u2060",
		 "zero\\u200Bwidth\\u2060"},
		{"\xef\xbb\xbf"
		 "bom",
		 "\\uFEFFbom", "\\uFEFFbom"},
		{"c1\xc2\x85\xc2\x9f", "c1\\u0085\\u009F", "c1\\u0085\\u009F"},
		{"line\xe2\x80\xa8sep", "line\\u2028sep", "line\\u2028sep"},
		{"tag\xf3\xa0\x81\x81", "tag\\U000E0041", "tag\\U000E0041"},
		// Letters stay letters, those of a right-to-left script too.
		{"caf\xc3\xa9 \xd7\xa9\xd7\x9c", "caf\xc3\xa9 \xd7\xa9\xd7\x9c",
		 "caf\xc3\xa9 \xd7\xa9\xd7\x9c"},
		// Cut as drawn, each escape as wide as its text.
		{[&] {
			 std::string k;
			 for (int i = 0; i < 10; ++i)
				 k += rlo;
			 return k;
		 }(),
		 "\\u202E\\u202E\\u202E\\u202E\xe2\x80\xa6",
		 "\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\\u20"
		 "2E"
		 "\\u202E"},
	};
	Grid g(Grid::BY_DEVICE);
	for (const Case &c : cases)
		g.add(attempt(c.key, T0, "connected"));
	TempDir dir;
	const std::string path = dir.file("escapes.svg");
	ASSERT_TRUE(g.write(path));
	std::vector<ParsedRow> rows;
	std::string why_not;
	if (!parsed_rows(path, &rows, &why_not))
		GTEST_SKIP() << why_not;
	ASSERT_EQ(rows.size(), cases.size());
	std::set<std::string> labels;
	for (const ParsedRow &r : rows)
		labels.insert(r.label);
	EXPECT_EQ(labels.size(), cases.size()) << "two names drawn the same";
	const std::string svg = contents(path);
	const std::vector<Cell> cells = cells_of(svg);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		const std::string name = "dev-" + c.title;
		const auto row = std::find_if(
			rows.begin(), rows.end(), [&](const ParsedRow &r) {
				return r.label == "dev-" + c.label;
			});
		if (row == rows.end()) {
			ADD_FAILURE() << "no row drawn as dev-" << c.label;
			continue;
		}
		// Two lines: the name, then the counts.
		EXPECT_EQ(row->title, name + "\n1 attempt, 1 of 1 connected "
					     "(100%)");
		// Three lines: the name, the bucket, the outcome.
		const auto cell = std::find_if(
			cells.begin(), cells.end(), [&](const Cell &x) {
				return x.title.compare(0, name.size() + 1,
						       name + "\n") == 0;
			});
		if (cell == cells.end()) {
			ADD_FAILURE() << "no cell titled " << name;
			continue;
		}
		EXPECT_EQ(std::count(cell->title.begin(), cell->title.end(),
				     '\n'),
			  2)
			<< cell->title;
	}
}

TEST(GridFile, StaysSmallForAnyCount)
{
	Grid g(Grid::BY_DEVICE);
	// NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): the same times each run
	std::mt19937 random(11);
	static const char *const OUTCOMES[] = {"connected", "failed", "ended"};
	constexpr unsigned YEAR = 365 * 86400;
	// 200 000 attempts of 6 000 devices over a year, in no order.
	for (int i = 0; i < 200000; ++i)
		g.add(attempt(std::to_string(random() % 6000),
			      T0 + static_cast<long long>(random() % YEAR),
			      OUTCOMES[i % 3]));
	const std::string svg = svg_of(g);
	EXPECT_EQ(labels_of(svg).size(), GRID_ROWS_DRAWN);
	EXPECT_LE(cells_of(svg).size(),
		  GRID_ROWS_DRAWN * static_cast<size_t>(GRID_COLUMNS));
	EXPECT_LT(svg.size(), 2000000U);
	EXPECT_NE(drawn_text(svg).find("(others): "), std::string::npos);
}

TEST(GridFile, AnUnwritablePathFailsWithErrno)
{
	Grid g(Grid::BY_BSSID);
	g.add(attempt("a", T0, "connected"));
	errno = 0;
	EXPECT_FALSE(g.write("/nonexistent-grid-dir/g.svg"));
	EXPECT_EQ(errno, ENOENT);
}

TEST(GridFile, RendersToPng)
{
	const std::string rsvg = on_path("rsvg-convert");
	if (rsvg.empty())
		GTEST_SKIP() << "rsvg-convert is not installed (Debian's "
				"librsvg2-bin)";
	Grid g(Grid::BY_BSSID);
	for (const Attempt &a : fleet_quarter_hour())
		g.add(a);
	g.add(attempt("x\"<&'>\x01\xff", T0 + 30, "failed", "\x1b<&"));
	TempDir dir;
	const std::string svg = dir.file("g.svg"), png = dir.file("g.png");
	ASSERT_TRUE(g.write(svg));
	std::string out;
	ASSERT_EQ(run({rsvg, "-o", png, svg}, &out), 0);
	EXPECT_EQ(contents(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
