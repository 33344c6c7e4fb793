// The timeline: attempts drawn as plain SVG.
#include "answers.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <map>

namespace {

constexpr int WIDTH = 1200;
constexpr int LEFT = 110;  // the lanes' names
constexpr int RIGHT = 260; // room for the last attempt's cause
constexpr int TOP = 52;	   // the title and its key above
// About the width of a character of an 11 px sans-serif text.
constexpr double CAUSE_CHAR_WIDTH = 6.8;
constexpr int LANE = 64; // a bar, the connection below it, two rows of causes
constexpr int BAR = 18;
constexpr int AXIS = 40;

const char *colour_of(const Attempt &a)
{
	if (a.kind == Attempt::DISCONNECTION)
		return "#a5d6a7";
	if (std::string(a.outcome) == "connected")
		return "#2e7d32";
	if (std::string(a.outcome) == "failed")
		return "#c62828";
	return "#9e9e9e";
}

// The axis' step: the first of these that gives at most 8 ticks.
long long axis_step_ms(double span_ms)
{
	static const long long STEPS[] = {
		1,	 2,	  5,	    10,	      20,	50,	100,
		200,	 500,	  1000,	    2000,     5000,	10000,	15000,
		30000,	 60000,	  120000,   300000,   600000,	900000, 1800000,
		3600000, 7200000, 21600000, 43200000, 86400000,
	};
	for (long long s : STEPS)
		if (span_ms / static_cast<double>(s) <= 8)
			return s;
	return static_cast<long long>(span_ms / 8) + 1;
}

// A tick's time; with_date: the day too, for a span that crosses a
// midnight.
std::string clock_text(long long ms_since_epoch, bool with_ms, bool with_date)
{
	const time_t secs = static_cast<time_t>(ms_since_epoch / 1000);
	struct tm utc;
	char text[32] = "";
	if (gmtime_r(&secs, &utc) != nullptr)
		strftime(text, sizeof text,
			 with_date ? "%m-%d %H:%M:%S" : "%H:%M:%S", &utc);
	std::string s = text;
	if (with_ms) {
		char frac[8];
		snprintf(frac, sizeof frac, ".%03lld", ms_since_epoch % 1000);
		s += frac;
	}
	return s;
}

long long epoch_ms(const timespec &t)
{
	return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What it was, then its event lines, each escaped apart: a line break in
// an event's text is no break between lines.
std::string title_of(const Attempt &a)
{
	std::vector<std::string> lines = {
		a.iface + (a.kind == Attempt::DISCONNECTION
				   ? " connection ended"
				   : std::string(" attempt ") + a.outcome)};
	if (!a.cause.empty())
		lines[0] += ": " + a.cause;
	lines.insert(lines.end(), a.lines.begin(), a.lines.end());
	if (a.lines_left_out > 0)
		lines.push_back("(" + std::to_string(a.lines_left_out) +
				" more event lines not kept)");
	return xml_lines(lines);
}

struct Scale {
	timespec t0;
	double span_ms;
	double x(const timespec &t) const
	{
		const double plot = WIDTH - LEFT - RIGHT;
		return LEFT + ms_between(t0, t) / span_ms * plot;
	}
};

void draw_attempt(FILE *f, const Attempt &a, const Scale &s, int lane_y)
{
	const double x0 = s.x(a.start);
	const double w = std::max(s.x(a.end) - x0, 2.0);
	const bool disconnection = a.kind == Attempt::DISCONNECTION;
	const double y = disconnection ? lane_y + BAR + 2 : lane_y;
	const int h = disconnection ? 5 : BAR;
	fprintf(f, "<g class=\"%s\"><title>%s</title>\n",
		disconnection ? "connection" : "attempt", title_of(a).c_str());
	fprintf(f,
		"<rect class=\"bar %s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
		"height=\"%d\" fill=\"%s\"/>\n",
		a.outcome, x0, y, w, h, colour_of(a));
	// What it tried, where the bar has room: its SSID (or BSSID) and
	// method.
	std::string label = !a.ssid.empty() ? a.ssid : a.bssid;
	if (!a.method.empty())
		label += (label.empty() ? "" : " ") + a.method;
	if (!disconnection && !label.empty() &&
	    w > CAUSE_CHAR_WIDTH * static_cast<double>(label.size()) + 6)
		fprintf(f,
			"<text class=\"label\" x=\"%.2f\" y=\"%.2f\" "
			"font-size=\"10\" fill=\"#fff\">%s</text>\n",
			x0 + 3, y + BAR - 5, xml_text(label).c_str());
	if (a.restarted)
		fprintf(f,
			"<line class=\"restart\" x1=\"%.2f\" y1=\"%.2f\" "
			"x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\" "
			"stroke-dasharray=\"3,2\"><title>the supplicant "
			"restarted</title></line>\n",
			x0 + w, y - BAR - 6, x0 + w, y + 8);
	for (const StageTime &st : a.stages) {
		const double x = s.x(st.at);
		fprintf(f,
			"<line class=\"stage\" x1=\"%.2f\" y1=\"%.2f\" "
			"x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\" "
			"stroke-width=\"1\"><title>%s +%.3f "
			"ms</title></line>\n",
			x, y - 3, x, y + BAR + 3, stage_name(st.stage),
			ms_between(a.start, st.at));
	}
	fprintf(f, "</g>\n");
}

// The two rows of causes below a lane: a cause goes beside its own bar,
// on the first row whose text ends before it begins; with both taken
// there it is not written (its bar's title holds it), never moved away
// from its bar.
struct CauseRows {
	double end[2] = {-1e9, -1e9}; // where each row's last text ends

	// The row for a cause of chars characters at x, or -1.
	int take(double x, size_t chars)
	{
		const int row = end[0] <= x ? 0 : end[1] <= x ? 1 : -1;
		if (row >= 0)
			end[row] =
				x +
				CAUSE_CHAR_WIDTH * static_cast<double>(chars) +
				8;
		return row;
	}
};

// A failed attempt's cause, below its bar, on the row given; drawn after
// every bar, so that none covers it.
void draw_cause(FILE *f, const Attempt &a, double x, int lane_y, int row)
{
	// Cut to what the canvas holds from x on; the title holds it whole.
	const auto room = static_cast<size_t>(
		std::max(4.0, (WIDTH - 4 - x) / CAUSE_CHAR_WIDTH));
	std::string cause = a.cause;
	if (cause.size() > room)
		cause.replace(room - 3, std::string::npos, "...");
	fprintf(f,
		"<text class=\"cause\" x=\"%.2f\" y=\"%d\" font-size=\"11\" "
		"fill=\"#c62828\">%s<title>%s</title></text>\n",
		x, lane_y + BAR + 18 + row * 13, xml_text(cause).c_str(),
		title_of(a).c_str());
}

bool has_cause_drawn(const Attempt &a)
{
	return a.kind == Attempt::ATTEMPT && std::string(a.outcome) == "failed";
}

void draw_axis(FILE *f, const Scale &s, int y)
{
	const long long step = axis_step_ms(s.span_ms);
	const long long first = (epoch_ms(s.t0) / step + 1) * step;
	const long long last =
		epoch_ms(s.t0) + static_cast<long long>(s.span_ms);
	constexpr long long DAY_MS = 86400000;
	const bool dates = epoch_ms(s.t0) / DAY_MS != last / DAY_MS;
	fprintf(f,
		"<g class=\"axis\"><line x1=\"%d\" y1=\"%d\" x2=\"%d\" "
		"y2=\"%d\" stroke=\"#000\"/>\n",
		LEFT, y, WIDTH - RIGHT, y);
	for (long long t = first; t <= last; t += step) {
		const timespec at{static_cast<time_t>(t / 1000),
				  static_cast<long>(t % 1000) * 1000000};
		const double x = s.x(at);
		fprintf(f,
			"<line x1=\"%.2f\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" "
			"stroke=\"#000\"/><text x=\"%.2f\" y=\"%d\" "
			"font-size=\"10\" text-anchor=\"middle\">%s</text>\n",
			x, y, x, y + 5, x, y + 17,
			clock_text(t, step < 1000, dates).c_str());
	}
	fprintf(f,
		"<text x=\"%d\" y=\"%d\" font-size=\"10\">UTC, from %s</text>"
		"</g>\n",
		LEFT, y + 32, xml_text(utc_time(s.t0)).c_str());
}

// The characters xml_text writes as escapes though they are well-formed:
// each draws nothing, breaks a line or reorders the text around it, so
// that a name holding one could pass for another (U+202E shows "\u202Ertl"
// as "ltr").
struct CodeRange {
	uint32_t lo, hi;
};
constexpr CodeRange HIDDEN[] = {
	{0x0080, 0x009f},   // C1 controls (U+0085 breaks a line)
	{0x00ad, 0x00ad},   // soft hyphen
	{0x061c, 0x061c},   // Arabic letter mark
	{0x180e, 0x180e},   // Mongolian vowel separator
	{0x200b, 0x200f},   // zero widths, joiners, LRM, RLM
	{0x2028, 0x202e},   // line, paragraph separators; embeddings, overrides
	{0x2060, 0x206f},   // word joiner, invisible operators, isolates
	{0xfeff, 0xfeff},   // byte order mark, zero width no-break space
	{0xfff9, 0xfffb},   // interlinear annotations
	{0xe0000, 0xe007f}, // tags
};

// The code point of a well-formed UTF-8 sequence of len bytes.
uint32_t code_point(const unsigned char *p, size_t len)
{
	static const unsigned char LEAD_BITS[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
	uint32_t cp = p[0] & LEAD_BITS[len];
	for (size_t k = 1; k < len; ++k)
		cp = cp << 6 | (p[k] & 0x3fU);
	return cp;
}

bool hidden(uint32_t cp)
{
	return std::any_of(
		std::begin(HIDDEN), std::end(HIDDEN),
		[cp](const CodeRange &r) { return cp >= r.lo && cp <= r.hi; });
}

// A byte that stands for itself: its entity, or the byte.
void append_plain(unsigned char c, std::string *out)
{
	switch (c) {
	case '&':
		*out += "&amp;";
		break;
	case '<':
		*out += "&lt;";
		break;
	case '>':
		*out += "&gt;";
		break;
	case '"':
		*out += "&quot;";
		break;
	case '\'':
		*out += "&apos;";
		break;
	default:
		*out += static_cast<char>(c);
	}
}

void append_unit(const unsigned char *p, const XmlUnit &u, std::string *out)
{
	if (u.drawn == 1 && u.len > 1) {
		out->append(reinterpret_cast<const char *>(p), u.len);
		return;
	}
	if (u.drawn == 1) {
		append_plain(p[0], out);
		return;
	}
	char esc[16];
	if (u.len == 1)
		snprintf(esc, sizeof esc, "\\x%02x", p[0]);
	else
		snprintf(esc, sizeof esc, u.drawn == 6 ? "\\u%04X" : "\\U%08X",
			 code_point(p, u.len));
	*out += esc;
}

} // namespace

XmlUnit xml_unit(const unsigned char *p, size_t n)
{
	const size_t len = utf8_length(p, n);
	if (len == 0)
		return {1, 4};
	if (len == 1)
		return {1, p[0] >= 0x20 && p[0] != 0x7f ? 1U : 4U};
	const uint32_t cp = code_point(p, len);
	// U+FFFE and U+FFFF are no XML characters: their bytes as bytes.
	if (cp == 0xfffe || cp == 0xffff)
		return {1, 4};
	if (hidden(cp))
		return {len, cp > 0xffff ? 10U : 6U};
	return {len, 1};
}

std::string xml_text(const std::string &text)
{
	const auto *p = reinterpret_cast<const unsigned char *>(text.data());
	std::string out;
	for (size_t i = 0; i < text.size();) {
		const XmlUnit u = xml_unit(p + i, text.size() - i);
		append_unit(p + i, u, &out);
		i += u.len;
	}
	return out;
}

std::string xml_lines(const std::vector<std::string> &lines)
{
	std::string out;
	for (const std::string &line : lines) {
		if (&line != &lines.front())
			out += "&#10;";
		out += xml_text(line);
	}
	return out;
}

void Timeline::add(const Attempt &a)
{
	if (a.kind == Attempt::DISCONNECTION)
		++connections_;
	else if (std::string(a.outcome) == "connected")
		++connected_;
	else if (std::string(a.outcome) == "failed")
		++failed_[a.klass];
	else
		++ended_;
	// Attempts and connection ends are kept up to the bound each.
	unsigned long long &kept =
		a.kind == Attempt::DISCONNECTION ? kept_ends_ : kept_attempts_;
	if (!a.timed) {
		++untimed_;
	} else if (kept < TIMELINE_ATTEMPTS_DRAWN) {
		++kept;
		Attempt &k = kept_.emplace_back(a);
		// Many devices' interfaces share names: a lane is a device's.
		if (!k.device.empty())
			k.iface = k.device + ' ' + k.iface;
	} else if (a.kind == Attempt::ATTEMPT) {
		++left_out_;
	}
}

namespace {

struct Span {
	timespec t0{}, t1{};
};

Span span_of(const std::vector<Attempt> &kept)
{
	Span s;
	for (const Attempt &a : kept) {
		if (&a == &kept.front() || ms_between(a.start, s.t0) > 0)
			s.t0 = a.start;
		if (&a == &kept.front() || ms_between(s.t1, a.end) > 0)
			s.t1 = a.end;
	}
	return s;
}

// Past this many bars a lane's bars can no longer be told apart: the
// picture counts attempts per time bucket instead.
constexpr size_t BARS_MOST = 400;
constexpr int BUCKETS = 100;

// The attempts per bucket of time, by outcome, stacked: connected at the
// bottom, then failed, then ended.
void draw_buckets(FILE *f, const std::vector<Attempt> &kept, const Scale &s,
		  int top, int height)
{
	int counts[BUCKETS][3] = {};
	int most = 1;
	for (const Attempt &a : kept) {
		if (a.kind != Attempt::ATTEMPT)
			continue;
		const double at = ms_between(s.t0, a.start) / s.span_ms;
		const int b =
			std::min(BUCKETS - 1,
				 std::max(0, static_cast<int>(at * BUCKETS)));
		const std::string outcome = a.outcome;
		const int k = outcome == "connected" ? 0
			      : outcome == "failed"  ? 1
						     : 2;
		most = std::max(most,
				counts[b][0] + counts[b][1] + counts[b][2] + 1);
		++counts[b][k];
	}
	static const char *const FILLS[] = {"#2e7d32", "#c62828", "#9e9e9e"};
	static const char *const NAMES[] = {"connected", "failed", "ended"};
	const double plot = WIDTH - LEFT - RIGHT;
	const double w = plot / BUCKETS;
	fprintf(f, "<g class=\"buckets\">\n");
	for (int b = 0; b < BUCKETS; ++b) {
		double y = top + height;
		for (int k = 0; k < 3; ++k) {
			if (counts[b][k] == 0)
				continue;
			const double h = static_cast<double>(counts[b][k]) *
					 height / most;
			y -= h;
			fprintf(f,
				"<rect class=\"bucket %s\" x=\"%.2f\" "
				"y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
				"fill=\"%s\"><title>%d %s</title></rect>\n",
				NAMES[k], LEFT + b * w, y, w - 1, h, FILLS[k],
				counts[b][k], NAMES[k]);
		}
	}
	fprintf(f, "</g>\n");
}

// A lane per interface, a bar per attempt, the causes beside their bars.
void draw_lanes(FILE *f, const std::vector<Attempt> &kept,
		const std::map<std::string, int> &lanes,
		const std::vector<const std::string *> &lane_names,
		const Scale &scale)
{
	for (size_t k = 0; k < lane_names.size(); ++k) {
		const int y = TOP + static_cast<int>(k) * LANE;
		fprintf(f,
			"<g class=\"lane\"><title>%s</title><rect x=\"0\" "
			"y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>"
			"<text x=\"6\" y=\"%d\" "
			"font-size=\"12\">%s</text></g>\n",
			xml_text(*lane_names[k]).c_str(), y - 6, WIDTH, LANE,
			k % 2 == 0 ? "#f5f5f5" : "#ffffff", y + BAR - 4,
			xml_text(*lane_names[k]).c_str());
	}
	for (const Attempt &a : kept)
		draw_attempt(f, a, scale, TOP + lanes.at(a.iface) * LANE);
	std::vector<CauseRows> rows(lanes.size());
	for (const Attempt &a : kept) {
		if (!has_cause_drawn(a))
			continue;
		const int lane = lanes.at(a.iface);
		const double x = scale.x(a.start);
		const int row =
			rows[static_cast<size_t>(lane)].take(x, a.cause.size());
		if (row >= 0)
			draw_cause(f, a, x, TOP + lane * LANE, row);
	}
}

} // namespace

// The title's counts: attempts and connections apart, failures by class.
std::string Timeline::counts_text() const
{
	unsigned long long failed = 0;
	std::string classes;
	for (const auto &[klass, n] : failed_) {
		failed += n;
		classes += (classes.empty() ? ": " : ", ") + std::to_string(n) +
			   " " + klass;
	}
	const unsigned long long attempts = connected_ + failed + ended_;
	return std::to_string(attempts) + " attempts (" +
	       std::to_string(connected_) + " connected, " +
	       std::to_string(failed) + " failed" + classes + ", " +
	       std::to_string(ended_) + " ended), " +
	       std::to_string(connections_) +
	       (connections_ == 1 ? " connection end" : " connection ends");
}

bool Timeline::write(const std::string &path) const
{
	// The lanes, in the order their interfaces first show.
	std::map<std::string, int> lanes;
	std::vector<const std::string *> lane_names;
	for (const Attempt &a : kept_)
		if (lanes.emplace(a.iface, static_cast<int>(lanes.size()))
			    .second)
			lane_names.push_back(&a.iface);
	const Span span = span_of(kept_);
	const Scale scale{span.t0, std::max(ms_between(span.t0, span.t1), 1.0)};
	const bool buckets = kept_.size() > BARS_MOST;
	const int plot_height =
		buckets ? 160 : static_cast<int>(lanes.size()) * LANE;
	const int height = TOP + plot_height + AXIS + 20;
	FILE *f = fopen(path.c_str(), "we");
	if (f == nullptr)
		return false;
	fprintf(f,
		"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
		"height=\"%d\" viewBox=\"0 0 %d %d\" "
		"font-family=\"sans-serif\">\n"
		"<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n"
		"<text x=\"%d\" y=\"20\" font-size=\"13\">%s",
		WIDTH, height, WIDTH, height, LEFT,
		xml_text(counts_text()).c_str());
	if (left_out_ > 0)
		fprintf(f, "; %llu more not drawn", left_out_);
	if (untimed_ > 0)
		fprintf(f, "; %llu without times not drawn", untimed_);
	fprintf(f,
		"</text>\n<text x=\"%d\" y=\"38\" font-size=\"10\">%s"
		"</text>\n",
		LEFT,
		buckets ? "attempts per time bucket: green connected, red "
			  "failed, grey ended"
			: "green connected, red failed, grey ended; thin: "
			  "connected until it ended; dashed: the supplicant "
			  "restarted");
	if (buckets)
		draw_buckets(f, kept_, scale, TOP, plot_height);
	else
		draw_lanes(f, kept_, lanes, lane_names, scale);
	draw_axis(f, scale, TOP + plot_height + 4);
	fprintf(f, "</svg>\n");
	const bool written = ferror(f) == 0;
	const int saved = errno;
	if (fclose(f) != 0 || !written) {
		errno = written ? errno : saved;
		return false;
	}
	return true;
}
