// A supplicant's log line in the forms users have it: each prefix a
// program puts before the supplicant's own "IFNAME: TEXT" taken off.
#include "answers.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

using View = std::string_view;

bool digit(char c)
{
	return c >= '0' && c <= '9';
}

// The run of digits at the start of v.
size_t digits(View v)
{
	size_t n = 0;
	while (n < v.size() && digit(v[n]))
		++n;
	return n;
}

// A whole number of exactly n digits at the start of v.
bool number(View v, size_t n, int *out)
{
	if (v.size() < n || digits(v.substr(0, n)) != n)
		return false;
	int x = 0;
	for (size_t i = 0; i < n; ++i)
		x = x * 10 + (v[i] - '0');
	*out = x;
	return true;
}

bool take(View *v, View prefix)
{
	if (v->substr(0, prefix.size()) != prefix)
		return false;
	v->remove_prefix(prefix.size());
	return true;
}

void skip_spaces(View *v)
{
	while (!v->empty() && (v->front() == ' ' || v->front() == '\t'))
		v->remove_prefix(1);
}

// A decimal fraction after its point, to the microsecond.
long long fraction_micros(View *v)
{
	const size_t n = digits(*v);
	long long us = 0;
	for (size_t i = 0; i < 6; ++i)
		us = us * 10 + (i < n ? (*v)[i] - '0' : 0);
	v->remove_prefix(n);
	return us;
}

constexpr long long MICROS = 1000000;
constexpr long long MOST_SECONDS = (9223372036854775807LL - 999999) / MICROS;

// "SECONDS.MICROS" (-t's, short-monotonic's): its micros; false when it
// is none, or too large to count in microseconds (it is taken off still).
bool seconds_dot(View *v, bool *counted, long long *micros)
{
	const size_t n = digits(*v);
	if (n == 0 || n >= v->size() || (*v)[n] != '.' ||
	    digits(v->substr(n + 1)) == 0)
		return false;
	long long s = 0;
	*counted = true;
	for (size_t i = 0; i < n; ++i) {
		s = s * 10 + ((*v)[i] - '0');
		if (s > MOST_SECONDS) {
			*counted = false;
			s = 0;
		}
	}
	v->remove_prefix(n + 1);
	*micros = s * MICROS + fraction_micros(v);
	return true;
}

const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
			      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int month_of(View v)
{
	for (int m = 0; m < 12; ++m)
		if (v.substr(0, 3) == MONTHS[m])
			return m;
	return -1;
}

// Whether the fields make a time of day on a day of a month (0 to 11).
bool valid(int month, int day, int h, int m, int s)
{
	return month >= 0 && month < 12 && day >= 1 && day <= 31 && h < 24 &&
	       m < 60 && s <= 60;
}

// A time printed without a zone is the local time, as journalctl, syslog
// and logcat print it.
constexpr long LOCAL = 1L << 30;

// offset_s: seconds east of UTC, or LOCAL.
long long epoch_micros(int year, int month, int day, int h, int m, int s,
		       long long us, long offset_s)
{
	struct tm t {};
	t.tm_year = year - 1900;
	t.tm_mon = month;
	t.tm_mday = day;
	t.tm_hour = h;
	t.tm_min = m;
	t.tm_sec = s;
	t.tm_isdst = -1;
	const time_t secs = offset_s == LOCAL ? mktime(&t) : timegm(&t);
	return (static_cast<long long>(secs) -
		(offset_s == LOCAL ? 0 : offset_s)) *
		       MICROS +
	       us;
}

// "HH:MM:SS" and an optional ".FRACTION".
bool clock_time(View *v, int *h, int *m, int *s, long long *us)
{
	if (!number(*v, 2, h) || v->size() < 8 || (*v)[2] != ':' ||
	    !number(v->substr(3), 2, m) || (*v)[5] != ':' ||
	    !number(v->substr(6), 2, s))
		return false;
	v->remove_prefix(8);
	*us = 0;
	if (!v->empty() && v->front() == '.') {
		v->remove_prefix(1);
		*us = fraction_micros(v);
	}
	return true;
}

// "Mon DD HH:MM:SS[.frac] " (the journal's short forms, syslog's; the
// day padded with a space or not).
bool month_date(View *v, int year, long long *micros)
{
	const int month = month_of(*v);
	if (month < 0 || v->size() < 4 || (*v)[3] != ' ')
		return false;
	View w = v->substr(4);
	if (!w.empty() && w.front() == ' ')
		w.remove_prefix(1);
	const size_t n = digits(w);
	int day = 0, h, m, s;
	long long us;
	if (n < 1 || n > 2 || !number(w, n, &day))
		return false;
	w.remove_prefix(n);
	if (!take(&w, " ") || !clock_time(&w, &h, &m, &s, &us) ||
	    !take(&w, " ") || !valid(month, day, h, m, s))
		return false;
	*micros = epoch_micros(year, month, day, h, m, s, us, LOCAL);
	*v = w;
	return true;
}

// "YYYY-MM-DDTHH:MM:SS[.frac][Z|+HHMM|+HH:MM] " (short-iso, RFC 3339).
bool iso_date(View *v, long long *micros)
{
	int year, month, day, h, m, s;
	long long us;
	View w = *v;
	if (!number(w, 4, &year) || w.size() < 11 || w[4] != '-' ||
	    !number(w.substr(5), 2, &month) || w[7] != '-' ||
	    !number(w.substr(8), 2, &day) || w[10] != 'T')
		return false;
	w.remove_prefix(11);
	if (!clock_time(&w, &h, &m, &s, &us))
		return false;
	long offset = LOCAL;
	if (take(&w, "Z")) {
		offset = 0;
	} else if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
		const long sign = w.front() == '-' ? -1 : 1;
		int oh, om;
		w.remove_prefix(1);
		if (!number(w, 2, &oh))
			return false;
		w.remove_prefix(2);
		take(&w, ":");
		if (!number(w, 2, &om))
			return false;
		w.remove_prefix(2);
		offset = sign * (oh * 3600L + om * 60L);
	}
	if (!take(&w, " ") || !valid(month - 1, day, h, m, s) ||
	    (offset != LOCAL && (offset > 24 * 3600L || offset < -24 * 3600L)))
		return false;
	*micros = epoch_micros(year, month - 1, day, h, m, s, us, offset);
	*v = w;
	return true;
}

// A word up to a space.
View word(View v)
{
	return v.substr(0, v.find(' '));
}

// journalctl -o short-full: "Www YYYY-MM-DD HH:MM:SS ZONE " (UTC, or the
// local zone's name).
bool full_date(View *v, long long *micros)
{
	View w = *v;
	int year, month, day, h, m, s;
	long long us;
	if (w.size() < 4 || w[3] != ' ')
		return false;
	w.remove_prefix(4);
	if (!number(w, 4, &year) || w.size() < 11 || w[4] != '-' ||
	    !number(w.substr(5), 2, &month) || w[7] != '-' ||
	    !number(w.substr(8), 2, &day) || w[10] != ' ')
		return false;
	w.remove_prefix(11);
	if (!clock_time(&w, &h, &m, &s, &us) || !take(&w, " ") ||
	    !valid(month - 1, day, h, m, s))
		return false;
	const View zone = word(w);
	if (zone.empty() || zone.size() == w.size())
		return false;
	w.remove_prefix(zone.size() + 1);
	*micros = epoch_micros(year, month - 1, day, h, m, s, us,
			       zone == "UTC" ? 0 : LOCAL);
	*v = w;
	return true;
}

// "PROGRAM[PID]: " or "PROGRAM: ": the program's name, or false.
bool program_tag(View *v, View *program)
{
	const View w = word(*v);
	if (w.size() < 2 || w.back() != ':')
		return false;
	View name = w.substr(0, w.size() - 1);
	const size_t bracket = name.find('[');
	if (bracket != View::npos) {
		if (name.back() != ']' || digits(name.substr(bracket + 1)) !=
						  name.size() - bracket - 2)
			return false;
		name = name.substr(0, bracket);
	}
	if (name.empty())
		return false;
	*program = name;
	v->remove_prefix(w.size());
	take(v, " ");
	return true;
}

// "HOST PROGRAM[PID]: " after a syslog or journal time.
bool host_and_program(View *v, View *program)
{
	View w = *v;
	const View host = word(w);
	if (host.empty() || host.size() == w.size())
		return false;
	w.remove_prefix(host.size() + 1);
	if (!program_tag(&w, program))
		return false;
	*v = w;
	return true;
}

// OpenWrt's logread: "Www Mon DD HH:MM:SS YYYY FACILITY.LEVEL PROGRAM[PID]: ".
bool logread_prefix(View *v, long long *micros, View *program)
{
	View w = *v;
	if (w.size() < 4 || w[3] != ' ')
		return false;
	w.remove_prefix(4);
	long long at;
	if (!month_date(&w, 1970, &at))
		return false;
	int year;
	if (!number(w, 4, &year) || w.size() < 5 || w[4] != ' ')
		return false;
	w.remove_prefix(5);
	const View level = word(w);
	if (level.find('.') == View::npos || level.size() == w.size())
		return false;
	w.remove_prefix(level.size() + 1);
	if (!program_tag(&w, program))
		return false;
	// The date again, now that the year is known.
	View again = v->substr(4);
	month_date(&again, year, micros);
	*v = w;
	return true;
}

// logcat's threadtime: "MM-DD HH:MM:SS.mmm  PID  TID L TAG: ".
bool logcat_prefix(View *v, int year, long long *micros, View *program)
{
	View w = *v;
	int month, day, h, m, s;
	long long us;
	if (!number(w, 2, &month) || w.size() < 6 || w[2] != '-' ||
	    !number(w.substr(3), 2, &day) || w[5] != ' ')
		return false;
	w.remove_prefix(6);
	if (!clock_time(&w, &h, &m, &s, &us))
		return false;
	skip_spaces(&w);
	if (w.size() > 2 && strchr("VDIWEF", w[0]) != nullptr && w[1] == '/') {
		// -v time: "L/TAG( PID): "
		const size_t open = w.find('(');
		const size_t close = w.find("): ");
		if (open == View::npos || close == View::npos || open < 3 ||
		    close < open)
			return false;
		*program = w.substr(2, open - 2);
		w.remove_prefix(close + 3);
		if (!valid(month - 1, day, h, m, s))
			return false;
		*micros =
			epoch_micros(year, month - 1, day, h, m, s, us, LOCAL);
		*v = w;
		return true;
	}
	for (int field = 0; field < 2; ++field) {
		skip_spaces(&w);
		const size_t n = digits(w);
		if (n == 0)
			return false;
		w.remove_prefix(n);
	}
	skip_spaces(&w);
	if (w.size() < 2 || strchr("VDIWEF", w[0]) == nullptr || w[1] != ' ')
		return false;
	w.remove_prefix(2);
	const size_t colon = w.find(": ");
	if (colon == View::npos || colon == 0)
		return false;
	View tag = w.substr(0, colon);
	while (!tag.empty() && tag.back() == ' ')
		tag.remove_suffix(1);
	*program = tag;
	w.remove_prefix(colon + 2);
	if (!valid(month - 1, day, h, m, s))
		return false;
	*micros = epoch_micros(year, month - 1, day, h, m, s, us, LOCAL);
	*v = w;
	return true;
}

// A Linux interface's name as interfaces are named in practice: lower
// case, digits and "-_.@", beginning with a letter; not one of the
// supplicant's debug modules, which print "MODULE: TEXT" too.
bool interface_name(View w)
{
	if (w.empty() || w.size() > 15 || w[0] < 'a' || w[0] > 'z')
		return false;
	for (const char c : w)
		if (!((c >= 'a' && c <= 'z') || digit(c) ||
		      strchr("-_.@", c) != nullptr))
			return false;
	static const std::string_view MODULES[] = {"nl80211", "random", "dbus",
						   "bgscan", "kernel"};
	return std::none_of(std::begin(MODULES), std::end(MODULES),
			    [w](std::string_view m) { return w == m; });
}

// "IFNAME=x " at the start of v, taken into ifname.
void take_ifname(View *v, std::string *ifname)
{
	View w = *v;
	if (!take(&w, "IFNAME="))
		return;
	const View name = word(w);
	if (name.empty() || name.size() == w.size())
		return;
	ifname->assign(name);
	v->remove_prefix(7 + name.size() + 1);
}

// "<N>" at the start of v (a level of one or two digits), taken off.
bool take_level(View *v)
{
	if (v->empty() || (*v)[0] != '<')
		return false;
	const size_t n = digits(v->substr(1));
	if (n == 0 || n > 2 || v->size() < n + 2 || (*v)[n + 1] != '>')
		return false;
	v->remove_prefix(n + 2);
	return true;
}

// An event's name alone: the supplicant printed a space after it.
bool bare_event_name(View v)
{
	if (v.empty() || v.find(' ') != View::npos || v[0] < 'A' || v[0] > 'Z')
		return false;
	for (const char c : v)
		if (!((c >= 'A' && c <= 'Z') || digit(c) || c == '-' ||
		      c == '_'))
			return false;
	return v.find('-') != View::npos;
}

// The supplicant's own part: "IFNAME: TEXT", or wpa_cli's "<N>TEXT".
bool supplicant_text(View v, LogLine *out)
{
	std::string ifname;
	take_ifname(&v, &ifname);
	const bool cli = take_level(&v);
	if (cli) {
		take_ifname(&v, &ifname);
	} else {
		const size_t colon = v.find(": ");
		if (colon == View::npos || !interface_name(v.substr(0, colon)))
			return false;
		ifname.assign(v.substr(0, colon));
		v.remove_prefix(colon + 2);
	}
	out->kind = LogLine::SUPPLICANT;
	out->ifname = ifname;
	out->text.assign(v);
	if (bare_event_name(v))
		out->text += ' ';
	return true;
}

} // namespace

LogLine read_log_line(std::string_view line, int year)
{
	LogLine out;
	View v = line;
	while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
		v.remove_suffix(1);
	skip_spaces(&v);
	if (v.empty()) {
		out.kind = LogLine::BLANK;
		return out;
	}
	while (take(&v, "> ")) // wpa_cli's prompt
		;
	View program;
	bool tagged = false, prefixed = false, counted = true, yearless = false;
	long long micros = 0;
	View w = v;
	if (!w.empty() && w.front() == '[') {
		// short-monotonic: "[  SECONDS.MICROS] HOST PROGRAM[PID]: "
		w.remove_prefix(1);
		skip_spaces(&w);
		tagged = seconds_dot(&w, &counted, &micros) && take(&w, "] ") &&
			 host_and_program(&w, &program);
		prefixed = tagged;
	} else if (seconds_dot(&w, &counted, &micros)) {
		// -t: "SECONDS.MICROS: "
		prefixed = take(&w, ": ");
	} else if (iso_date(&w, &micros) || full_date(&w, &micros)) {
		tagged = prefixed = host_and_program(&w, &program);
	} else if (month_date(&w, year, &micros)) {
		tagged = prefixed = host_and_program(&w, &program);
		yearless = true;
	} else {
		w = v;
		if (logread_prefix(&w, &micros, &program)) {
			tagged = prefixed = true;
		} else {
			w = v;
			tagged = prefixed = yearless =
				logcat_prefix(&w, year, &micros, &program);
		}
	}
	if (prefixed)
		v = w;
	out.timed = prefixed && counted;
	out.year_assumed = out.timed && yearless;
	out.micros = out.timed ? micros : 0;
	if (tagged && program != "wpa_supplicant") {
		out.kind = LogLine::OTHER_PROGRAM;
		out.program.assign(program);
		return out;
	}
	if (!supplicant_text(v, &out))
		out.kind = LogLine::UNREAD;
	return out;
}

std::string library_line(const LogLine &l)
{
	return (l.ifname.empty() ? "wlan0" : l.ifname) + " " + l.text;
}

namespace {

int year_of(time_t t)
{
	struct tm local {};
	return localtime_r(&t, &local) != nullptr ? local.tm_year + 1900 : 1970;
}

} // namespace

LogReader::LogReader(time_t now) : now_(now), year_(year_of(now)) {}

LogLine LogReader::read(std::string_view line)
{
	constexpr long long DAY_US = 86400LL * MICROS;
	LogLine l = read_log_line(line, year_);
	if (!l.year_assumed)
		return l;
	if (!dated_ &&
	    l.micros > static_cast<long long>(now_) * MICROS + DAY_US) {
		--year_; // a date of this year would be in the future
		l = read_log_line(line, year_);
	} else if (dated_ && l.micros + 183 * DAY_US < last_us_) {
		++year_; // past a new year's midnight
		l = read_log_line(line, year_);
	} else if (dated_ && l.micros > last_us_ + 183 * DAY_US) {
		// A line a little out of order, back across the midnight: in
		// the year before, which goes on being the log's.
		l = read_log_line(line, year_ - 1);
	}
	dated_ = true;
	last_us_ = l.micros;
	return l;
}
