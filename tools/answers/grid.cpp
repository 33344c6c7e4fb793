// The grid: a fleet's attempts counted per row and bucket of time, drawn
// as plain SVG in the timeline's look.
#include "grid.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>

namespace {

// floor(v / 2^s): the bucket a second falls in, times before the epoch
// too (C++17 leaves the right shift of a negative number to the compiler).
long long floor_shift(long long v, int s)
{
	if (s <= 0)
		return v;
	if (s >= 63)
		return v < 0 ? -1 : 0;
	return v >= 0 ? v >> s : -((-(v + 1)) >> s) - 1;
}

// The first second of bucket i, 2^s seconds wide. Every bucket holds a
// second that a time_t can hold, so its first second is one too.
long long bucket_start(long long i, int s)
{
	return static_cast<long long>(static_cast<unsigned long long>(i) << s);
}

// The second after bucket i, or the last one a long long holds.
long long bucket_end(long long i, int s)
{
	const long long start = bucket_start(i, s);
	const unsigned long long width = 1ULL << s;
	constexpr long long MOST = std::numeric_limits<long long>::max();
	if (start >= 0 && width > static_cast<unsigned long long>(MOST - start))
		return MOST;
	return static_cast<long long>(static_cast<unsigned long long>(start) +
				      width);
}

// The day since the epoch a second falls in.
long long day_of(long long s)
{
	constexpr long long DAY = 86400;
	return s >= 0 ? s / DAY : -((-(s + 1)) / DAY) - 1;
}

bool earlier(const timespec &a, const timespec &b)
{
	return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec
				    : a.tv_nsec < b.tv_nsec;
}

enum Outcome { CONNECTED, FAILED, ENDED };

Outcome outcome_of(const Attempt &a)
{
	if (a.outcome != nullptr && strcmp(a.outcome, "connected") == 0)
		return CONNECTED;
	if (a.outcome != nullptr && strcmp(a.outcome, "failed") == 0)
		return FAILED;
	return ENDED;
}

// A second since the epoch in UTC, by the format given; "?" for one the
// C library cannot break down.
std::string utc_second(long long s, const char *format)
{
	constexpr long long MOST = std::numeric_limits<time_t>::max();
	constexpr long long LEAST = std::numeric_limits<time_t>::min();
	const auto secs = static_cast<time_t>(std::clamp(s, LEAST, MOST));
	struct tm utc;
	char text[48];
	if (gmtime_r(&secs, &utc) == nullptr ||
	    strftime(text, sizeof text, format, &utc) == 0)
		return "?";
	return text;
}

std::string utc_second(long long s)
{
	return utc_second(s, "%Y-%m-%dT%H:%M:%SZ");
}

// A width of time in seconds, as "1 h 8 min 16 s".
std::string duration_text(unsigned long long s)
{
	static const struct {
		unsigned long long seconds;
		const char *unit;
	} UNITS[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
	std::string text;
	for (const auto &u : UNITS) {
		if (s < u.seconds)
			continue;
		text += (text.empty() ? "" : " ") +
			std::to_string(s / u.seconds) + " " + u.unit;
		s %= u.seconds;
	}
	return text.empty() ? "0 s" : text;
}

std::string attempts_text(unsigned long long n)
{
	return std::to_string(n) + (n == 1 ? " attempt" : " attempts");
}

// The share of part in whole as a whole percent: 0% and 100% only when
// exact, so that one failure in thousands still shows.
std::string percent(unsigned long long part, unsigned long long whole)
{
	if (whole == 0)
		return "-";
	int p = part == 0	? 0
		: part == whole ? 100
				: static_cast<int>(lround(
					  static_cast<double>(part) * 100.0 /
					  static_cast<double>(whole)));
	if (part != 0 && part != whole)
		p = std::clamp(p, 1, 99);
	return std::to_string(p) + "%";
}

// "N of M connected (P%)", or what there was when none connected or
// failed, then the ended ones.
std::string outcome_text(unsigned long long connected,
			 unsigned long long failed, unsigned long long ended)
{
	const unsigned long long decided = connected + failed;
	std::string t = decided == 0
				? std::string("none connected or failed")
				: std::to_string(connected) + " of " +
					  std::to_string(decided) +
					  " connected (" +
					  percent(connected, decided) + ")";
	if (ended > 0)
		t += ", " + std::to_string(ended) + " ended";
	return t;
}

// The colour scale: red at 0% connected, amber at 50%, green at 100%.
struct Rgb {
	int r, g, b;
};
constexpr Rgb RED{0xc6, 0x28, 0x28};
constexpr Rgb AMBER{0xf9, 0xa8, 0x25};
constexpr Rgb GREEN{0x2e, 0x7d, 0x32};
// A cell whose attempts all ended without an outcome, and the band under
// the cells that hold no attempt.
const char *const UNDECIDED = "#d6d6d6";
const char *const NO_ATTEMPT = "#f5f5f5";

std::string share_colour(double share)
{
	share = std::clamp(share, 0.0, 1.0);
	const bool low = share <= 0.5;
	const Rgb &from = low ? RED : AMBER;
	const Rgb &to = low ? AMBER : GREEN;
	const double f = low ? share * 2 : (share - 0.5) * 2;
	const auto mix = [f](int a, int b) {
		return static_cast<int>(lround(a + (b - a) * f));
	};
	char text[8];
	snprintf(text, sizeof text, "#%02x%02x%02x", mix(from.r, to.r),
		 mix(from.g, to.g), mix(from.b, to.b));
	return text;
}

// A key cut to at most most characters as drawn, an ellipsis last; its
// title holds it whole. It is cut between UTF-8 sequences, never inside
// one.
std::string cut_key(const std::string &key, size_t most)
{
	const auto *p = reinterpret_cast<const unsigned char *>(key.data());
	size_t width = 0, cut = 0;
	// Measured as xml_text writes it: an escape is as wide as its text.
	for (size_t i = 0; i < key.size();) {
		const XmlUnit u = xml_unit(p + i, key.size() - i);
		width += u.drawn;
		i += u.len;
		if (width <= most - 1)
			cut = i;
	}
	return width <= most ? key : key.substr(0, cut) + "\u2026";
}

constexpr int WIDTH = 1200;
constexpr int LEFT = 200;  // the rows' keys
constexpr int RIGHT = 160; // each row's share and count
constexpr int TOP = 76;	   // the title, what is drawn, the colour scale
constexpr int ROW = 16;
constexpr int AXIS = 40;
constexpr size_t KEY_CHARS = 30; // about what LEFT holds at 11 px

void close_file(FILE *f, bool *ok)
{
	const bool written = ferror(f) == 0;
	const int saved = errno;
	if (fclose(f) != 0 || !written) {
		errno = written ? errno : saved;
		*ok = false;
	}
}

} // namespace

Grid::Grid(Rows rows) : rows_(rows) {}

Grid::Row *Grid::row_for(const std::string &key)
{
	const auto it = index_.find(key);
	if (it != index_.end())
		return &kept_[it->second];
	if (kept_.size() >= GRID_ROWS_KEPT)
		return &others_;
	index_.emplace(key, kept_.size());
	kept_.push_back(Row{key, {}, 0});
	return &kept_.back();
}

unsigned Grid::class_index(const std::string &name)
{
	for (size_t i = 0; i < classes_.size(); ++i)
		if (classes_[i] == name)
			return static_cast<unsigned>(i);
	if (classes_.size() >= GRID_CLASSES_KEPT)
		return OTHER_CLASS;
	classes_.push_back(name);
	return static_cast<unsigned>(classes_.size() - 1);
}

namespace {

template <class Cell>
void add_class(Cell *c, unsigned klass, unsigned long long n)
{
	for (auto &[k, count] : c->classes)
		if (k == klass) {
			count += n;
			return;
		}
	c->classes.emplace_back(klass, n);
}

// Adds from's counts to into's, its classes renamed through class_of
// (nullptr: the same grid's).
template <class Cell>
void add_counts(Cell *into, const Cell &from,
		const std::vector<unsigned> *class_of)
{
	into->connected += from.connected;
	into->failed += from.failed;
	into->ended += from.ended;
	for (const auto &[k, n] : from.classes) {
		unsigned klass = k;
		if (class_of != nullptr)
			klass = k < class_of->size() ? (*class_of)[k] : k;
		add_class(into, klass, n);
	}
}

} // namespace

// Each bucket becomes half of one twice as wide: the counts of indices
// 2i and 2i+1 go to i.
void Grid::widen()
{
	++shift_;
	lo_ = floor_shift(lo_, 1);
	hi_ = floor_shift(hi_, 1);
	const auto halve = [](Row &r) {
		std::unordered_map<long long, Cell> wider;
		for (const auto &[i, c] : r.cells)
			add_counts(&wider[floor_shift(i, 1)], c, nullptr);
		r.cells.swap(wider);
	};
	for (Row &r : kept_)
		halve(r);
	halve(others_);
}

// The buckets span lo to hi as well (indices at 2^at_shift seconds,
// at_shift <= shift_), widened until they take at most GRID_COLUMNS. The
// width that results is the least that holds every time seen, whatever
// their order: a wider one never spans more.
void Grid::cover(long long lo, long long hi, int at_shift)
{
	for (;;) {
		long long l = floor_shift(lo, shift_ - at_shift);
		long long h = floor_shift(hi, shift_ - at_shift);
		if (placed_) {
			l = std::min(l, lo_);
			h = std::max(h, hi_);
		}
		// In unsigned: h - l can pass what a long long holds.
		if (static_cast<unsigned long long>(h) -
			    static_cast<unsigned long long>(l) <
		    static_cast<unsigned long long>(GRID_COLUMNS)) {
			lo_ = l;
			hi_ = h;
			placed_ = true;
			return;
		}
		widen();
	}
}

void Grid::add(const Attempt &a)
{
	if (a.kind == Attempt::DISCONNECTION)
		return;
	const Outcome o = outcome_of(a);
	++(o == CONNECTED ? connected_ : o == FAILED ? failed_ : ended_);
	if (!a.timed) {
		++untimed_;
		return;
	}
	if (!placed_ || earlier(a.start, first_))
		first_ = a.start;
	if (!placed_ || earlier(last_, a.start))
		last_ = a.start;
	const long long second = a.start.tv_sec;
	cover(second, second, 0);
	Row *row = row_for(rows_ == BY_BSSID ? a.bssid : a.device);
	++row->attempts;
	Cell &c = row->cells[floor_shift(second, shift_)];
	++(o == CONNECTED ? c.connected : o == FAILED ? c.failed : c.ended);
	if (o == FAILED)
		add_class(&c, class_index(a.klass != nullptr ? a.klass : ""),
			  1);
}

void Grid::merge(const Grid &other)
{
	if (&other == this) {
		merge(Grid(other)); // a copy: this one changes as it is read
		return;
	}
	while (shift_ < other.shift_)
		widen();
	if (other.placed_) {
		if (!placed_ || earlier(other.first_, first_))
			first_ = other.first_;
		if (!placed_ || earlier(last_, other.last_))
			last_ = other.last_;
		cover(other.lo_, other.hi_, other.shift_);
	}
	std::vector<unsigned> class_of;
	for (const std::string &name : other.classes_)
		class_of.push_back(class_index(name));
	const auto take = [&](Row *into, const Row &from) {
		into->attempts += from.attempts;
		for (const auto &[i, c] : from.cells)
			add_counts(&into->cells[floor_shift(
					   i, shift_ - other.shift_)],
				   c, &class_of);
	};
	// In the order other's keys came, so that the rows kept are those
	// the same attempts added here would have made.
	for (const Row &r : other.kept_)
		take(row_for(r.key), r);
	take(&others_, other.others_);
	connected_ += other.connected_;
	failed_ += other.failed_;
	ended_ += other.ended_;
	untimed_ += other.untimed_;
}

// The picture of a grid: its rows with most attempts, one rect per cell
// that holds any, each with a title that says what it counts.
class Grid::Picture {
public:
	Picture(const Grid &g, FILE *f) : g_(g), f_(f) { order_rows(); }
	void draw() const;

private:
	void order_rows();
	// What a row is, for n of them.
	const char *noun(unsigned long long n = 2) const
	{
		if (g_.rows_ == BY_BSSID)
			return n == 1 ? "BSSID" : "BSSIDs";
		return n == 1 ? "device" : "devices";
	}
	std::string key_name(const Row &r) const;
	std::string failures_text(const Cell &c) const;
	void draw_title(int height) const;
	void draw_scale() const;
	void draw_row(const Row &r, int y) const;
	void draw_axis(int y) const;
	double column_width() const
	{
		return static_cast<double>(WIDTH - LEFT - RIGHT) /
		       static_cast<double>(columns_);
	}

	const Grid &g_;
	FILE *f_;
	std::vector<const Row *> drawn_;
	size_t rows_left_ = 0;
	unsigned long long attempts_left_ = 0;
	long long columns_ = 0;
};

void Grid::Picture::order_rows()
{
	std::vector<const Row *> rows;
	for (const Row &r : g_.kept_)
		rows.push_back(&r);
	std::sort(rows.begin(), rows.end(), [](const Row *a, const Row *b) {
		return a->attempts != b->attempts ? a->attempts > b->attempts
						  : a->key < b->key;
	});
	// The keys past the rows kept are drawn last, whatever their count.
	const bool others = g_.others_.attempts > 0;
	const size_t room = GRID_ROWS_DRAWN - (others ? 1 : 0);
	for (size_t i = 0; i < rows.size(); ++i) {
		if (i < room) {
			drawn_.push_back(rows[i]);
		} else {
			++rows_left_;
			attempts_left_ += rows[i]->attempts;
		}
	}
	if (others)
		drawn_.push_back(&g_.others_);
	if (g_.placed_)
		columns_ = g_.hi_ - g_.lo_ + 1;
}

std::string Grid::Picture::key_name(const Row &r) const
{
	if (&r == &g_.others_)
		return "(others)";
	return r.key.empty() ? "(none)" : r.key;
}

// A cell's failures by class, the most frequent first (ties by name, so
// the text does not hang on the order attempts came in).
std::string Grid::Picture::failures_text(const Cell &c) const
{
	std::vector<std::pair<unsigned long long, std::string>> named;
	unsigned long long other = 0;
	for (const auto &[k, n] : c.classes)
		if (k < g_.classes_.size())
			named.emplace_back(n, g_.classes_[k]);
		else
			other += n;
	std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
		return a.first != b.first ? a.first > b.first
					  : a.second < b.second;
	});
	std::string t;
	for (size_t i = 0; i < named.size(); ++i) {
		if (i >= GRID_CLASSES_SAID) {
			other += named[i].first;
			continue;
		}
		t += (t.empty() ? "failed: " : ", ") +
		     std::to_string(named[i].first) + " " + named[i].second;
	}
	if (other > 0)
		t += (t.empty() ? "failed: " : ", ") + std::to_string(other) +
		     " other";
	return t;
}

void Grid::Picture::draw_title(int height) const
{
	const Grid &g = g_;
	std::string counts =
		std::string("Connection attempts by ") +
		(g.rows_ == BY_BSSID ? "BSSID" : "device") + ": " +
		attempts_text(g.connected_ + g.failed_ + g.ended_) + ", " +
		outcome_text(g.connected_, g.failed_, g.ended_);
	if (g.untimed_ > 0)
		counts += "; " + std::to_string(g.untimed_) +
			  " without times not placed";
	std::string drawn;
	if (!g.placed_) {
		drawn = "no attempt with a time to place";
	} else {
		drawn = "started " + utc_time(g.first_) + " to " +
			utc_time(g.last_) + ", in buckets of " +
			duration_text(1ULL << g.shift_) + "; rows: the " +
			noun() + " with most attempts";
		if (rows_left_ > 0)
			drawn += "; and " + std::to_string(rows_left_) + " " +
				 noun(rows_left_) + " more, " +
				 attempts_text(attempts_left_) + ", not drawn";
		if (g.others_.attempts > 0)
			drawn += "; (others): " +
				 attempts_text(g.others_.attempts) +
				 " of the " + noun() + " past the " +
				 std::to_string(GRID_ROWS_KEPT) + " kept";
	}
	fprintf(f_,
		"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
		"height=\"%d\" viewBox=\"0 0 %d %d\" "
		"font-family=\"sans-serif\">\n"
		"<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n"
		"<text x=\"%d\" y=\"20\" font-size=\"13\">%s</text>\n"
		"<text x=\"%d\" y=\"38\" font-size=\"10\">%s</text>\n",
		WIDTH, height, WIDTH, height, LEFT, xml_text(counts).c_str(),
		LEFT, xml_text(drawn).c_str());
}

// The colour scale, a swatch per quarter, and the two greys.
void Grid::Picture::draw_scale() const
{
	constexpr int Y = 48, SWATCH = 14;
	fprintf(f_,
		"<g class=\"legend\"><text x=\"%d\" y=\"%d\" "
		"font-size=\"10\">connected of those that connected or "
		"failed:</text>\n",
		LEFT, Y + 11);
	int x = LEFT + 230;
	for (int q = 0; q <= 4; ++q, x += 50)
		fprintf(f_,
			"<rect class=\"swatch\" x=\"%d\" y=\"%d\" width=\"%d\" "
			"height=\"%d\" fill=\"%s\"/><text x=\"%d\" y=\"%d\" "
			"font-size=\"10\">%d%%</text>\n",
			x, Y, SWATCH, SWATCH, share_colour(q / 4.0).c_str(),
			x + SWATCH + 3, Y + 11, q * 25);
	fprintf(f_,
		"<rect class=\"swatch\" x=\"%d\" y=\"%d\" width=\"%d\" "
		"height=\"%d\" fill=\"%s\"/><text x=\"%d\" y=\"%d\" "
		"font-size=\"10\">only ended</text>\n"
		"<rect class=\"swatch\" x=\"%d\" y=\"%d\" width=\"%d\" "
		"height=\"%d\" fill=\"%s\" stroke=\"#bdbdbd\"/><text x=\"%d\" "
		"y=\"%d\" font-size=\"10\">no attempt</text></g>\n",
		x + 10, Y, SWATCH, SWATCH, UNDECIDED, x + 10 + SWATCH + 3,
		Y + 11, x + 100, Y, SWATCH, SWATCH, NO_ATTEMPT,
		x + 100 + SWATCH + 3, Y + 11);
}

void Grid::Picture::draw_row(const Row &r, int y) const
{
	unsigned long long connected = 0, failed = 0, ended = 0;
	for (const auto &[i, c] : r.cells) {
		connected += c.connected;
		failed += c.failed;
		ended += c.ended;
	}
	const std::string name = key_name(r);
	std::vector<std::string> about = {name};
	if (&r == &g_.others_)
		about[0] += std::string(": the ") + noun() + " past the " +
			    std::to_string(GRID_ROWS_KEPT) + " kept";
	else if (r.key.empty())
		about[0] += g_.rows_ == BY_BSSID ? ": BSSID unknown"
						 : ": device unknown";
	about.push_back(attempts_text(r.attempts) + ", " +
			outcome_text(connected, failed, ended));
	fprintf(f_,
		"<g class=\"row\"><title>%s</title><rect x=\"%d\" y=\"%d\" "
		"width=\"%d\" height=\"%d\" fill=\"%s\"/><text x=\"6\" "
		"y=\"%d\" font-size=\"11\">%s</text><text class=\"share\" "
		"x=\"%d\" y=\"%d\" font-size=\"11\">%s, %s</text></g>\n",
		xml_lines(about).c_str(), LEFT, y, WIDTH - LEFT - RIGHT,
		ROW - 1, NO_ATTEMPT, y + ROW - 4,
		xml_text(cut_key(name, KEY_CHARS)).c_str(), WIDTH - RIGHT + 8,
		y + ROW - 4, percent(connected, connected + failed).c_str(),
		attempts_text(r.attempts).c_str());
	const double w = column_width();
	for (long long col = 0; col < columns_; ++col) {
		const long long index = g_.lo_ + col;
		const auto it = r.cells.find(index);
		if (it == r.cells.end())
			continue;
		const Cell &c = it->second;
		const unsigned long long decided = c.connected + c.failed;
		const std::string fill =
			decided == 0
				? UNDECIDED
				: share_colour(
					  static_cast<double>(c.connected) /
					  static_cast<double>(decided));
		// The key and the classes escaped apart from the breaks
		// between the lines.
		std::vector<std::string> title = {
			name,
			utc_second(bucket_start(index, g_.shift_)) + " to " +
				utc_second(bucket_end(index, g_.shift_)),
			outcome_text(c.connected, c.failed, c.ended)};
		const std::string failures = failures_text(c);
		if (!failures.empty())
			title.push_back(failures);
		fprintf(f_,
			"<rect class=\"cell\" x=\"%.2f\" y=\"%d\" "
			"width=\"%.2f\" height=\"%d\" fill=\"%s\">"
			"<title>%s</title></rect>\n",
			LEFT + static_cast<double>(col) * w, y,
			std::max(w - 1, 1.0), ROW - 1, fill.c_str(),
			xml_lines(title).c_str());
	}
}

// Ticks at the buckets' edges, at most nine, in UTC.
void Grid::Picture::draw_axis(int y) const
{
	const int s = g_.shift_;
	const long long first = bucket_start(g_.lo_, s);
	const long long last = bucket_end(g_.hi_, s);
	const char *format = "%H:%M:%S";
	if (s >= 17) // buckets of more than a day
		format = "%Y-%m-%d";
	else if (day_of(first) != day_of(last - 1))
		format = "%m-%d %H:%M:%S";
	const long long step = (columns_ + 7) / 8;
	const double w = column_width();
	fprintf(f_,
		"<g class=\"axis\"><line x1=\"%d\" y1=\"%d\" x2=\"%d\" "
		"y2=\"%d\" stroke=\"#000\"/>\n",
		LEFT, y, WIDTH - RIGHT, y);
	for (long long col = 0; col <= columns_; col += step) {
		const long long at =
			col < columns_ ? bucket_start(g_.lo_ + col, s) : last;
		const double x = LEFT + static_cast<double>(col) * w;
		fprintf(f_,
			"<line x1=\"%.2f\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" "
			"stroke=\"#000\"/><text x=\"%.2f\" y=\"%d\" "
			"font-size=\"10\" text-anchor=\"middle\">%s</text>\n",
			x, y, x, y + 5, x, y + 17,
			xml_text(utc_second(at, format)).c_str());
	}
	fprintf(f_,
		"<text x=\"%d\" y=\"%d\" font-size=\"10\">UTC, buckets of "
		"%s, from %s</text></g>\n",
		LEFT, y + 32, xml_text(duration_text(1ULL << s)).c_str(),
		xml_text(utc_second(first)).c_str());
}

void Grid::Picture::draw() const
{
	const int plot =
		g_.placed_ ? static_cast<int>(drawn_.size()) * ROW : ROW;
	const int height = TOP + plot + AXIS + 20;
	draw_title(height);
	draw_scale();
	for (size_t k = 0; k < drawn_.size(); ++k)
		draw_row(*drawn_[k], TOP + static_cast<int>(k) * ROW);
	if (g_.placed_)
		draw_axis(TOP + plot + 4);
	fprintf(f_, "</svg>\n");
}

bool Grid::write(const std::string &path) const
{
	FILE *f = fopen(path.c_str(), "we");
	if (f == nullptr)
		return false;
	Picture(*this, f).draw();
	bool ok = true;
	close_file(f, &ok);
	return ok;
}
