#include "time_option.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <limits>

const char TIME_FORMS[] =
	"a time: YYYY-MM-DD[ HH:MM[:SS[.frac]]] (T or a space between), or "
	"HH:MM[:SS[.frac]] today, in local time unless followed by Z, UTC "
	"or an offset (+01:00, -0500); now, today, yesterday, tomorrow; "
	"-5min, +2h, 1h 30min ago (units us, ms, s, m or min, h, d, w); "
	"or @SECONDS[.frac]";

namespace {

constexpr long long NS_PER_S = 1000000000;

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// The text being read, from p on.
struct Reader {
	const char *p;

	bool at_end() const { return *p == '\0'; }

	bool take(char c)
	{
		if (*p != c)
			return false;
		++p;
		return true;
	}

	// Whether the rest is word, which it then takes.
	bool rest_is(const char *word)
	{
		if (strcmp(p, word) != 0)
			return false;
		p += strlen(word);
		return true;
	}
};

// Exactly n digits as *v.
bool take_digits(Reader *r, int n, int *v)
{
	int value = 0;
	for (int i = 0; i < n; ++i) {
		if (!is_digit(r->p[i]))
			return false;
		value = value * 10 + (r->p[i] - '0');
	}
	r->p += n;
	*v = value;
	return true;
}

// All the digits from here, one to max of them, as *v.
bool take_number(Reader *r, int max, long long *v)
{
	long long value = 0;
	int n = 0;
	for (; is_digit(*r->p); ++r->p) {
		if (++n > max)
			return false;
		value = value * 10 + (*r->p - '0');
	}
	*v = value;
	return n > 0;
}

// The digits after a second's point, one to nine, as nanoseconds.
bool take_fraction(Reader *r, long *nsec)
{
	const char *start = r->p;
	long long ns;
	if (!take_number(r, 9, &ns))
		return false;
	for (auto n = r->p - start; n < 9; ++n)
		ns *= 10;
	*nsec = static_cast<long>(ns);
	return true;
}

struct Date {
	int year, mon, mday; // mon from 1
};

struct Clock {
	int hour = 0, min = 0, sec = 0;
	long nsec = 0;
};

// Where a date and a time of day are read: local time (TZ), or a fixed
// number of seconds east of UTC.
struct Zone {
	bool local = true;
	int offset = 0;
};

// YYYY-MM-DD; whether the day exists is for moment() to say.
bool take_date(Reader *r, Date *d)
{
	return take_digits(r, 4, &d->year) && r->take('-') &&
	       take_digits(r, 2, &d->mon) && r->take('-') &&
	       take_digits(r, 2, &d->mday);
}

// HH:MM[:SS[.frac]].
bool take_clock(Reader *r, Clock *c)
{
	if (!take_digits(r, 2, &c->hour) || !r->take(':') ||
	    !take_digits(r, 2, &c->min))
		return false;
	if (!r->take(':'))
		return true;
	if (!take_digits(r, 2, &c->sec))
		return false;
	return !r->take('.') || take_fraction(r, &c->nsec);
}

// All that follows a time of day: nothing (local time), or Z, UTC or an
// offset (+HH, +HHMM, +HH:MM, or with -), after a space or not.
bool take_zone(Reader *r, Zone *z)
{
	if (r->at_end())
		return true;
	r->take(' ');
	z->local = false;
	if (r->rest_is("Z") || r->rest_is("UTC"))
		return true;
	const int sign = r->take('-') ? -1 : 1;
	if (sign > 0 && !r->take('+'))
		return false;
	int hours, minutes = 0;
	if (!take_digits(r, 2, &hours))
		return false;
	if (!r->at_end()) {
		r->take(':');
		if (!take_digits(r, 2, &minutes))
			return false;
	}
	z->offset = sign * (hours * 3600 + minutes * 60);
	return r->at_end() && hours <= 23 && minutes <= 59;
}

tm fields_of(const Date &d, const Clock &c)
{
	tm t{};
	t.tm_year = d.year - 1900;
	t.tm_mon = d.mon - 1;
	t.tm_mday = d.mday;
	t.tm_hour = c.hour;
	t.tm_min = c.min;
	t.tm_sec = c.sec;
	t.tm_isdst = -1; // the zone's rule says whether summer time holds
	return t;
}

bool same_day(const tm &a, const tm &b)
{
	return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon &&
	       a.tm_mday == b.tm_mday;
}

bool same_clock(const tm &a, const tm &b)
{
	return a.tm_hour == b.tm_hour && a.tm_min == b.tm_min &&
	       a.tm_sec == b.tm_sec;
}

// The moment the fields name in the zone. mktime and timegm carry what
// is out of range into the next field (February 31 is March 3, 24:00 the
// next day), and mktime moves an hour the clocks skip past the change:
// reading the moment back shows each, which is refused. A day's start is
// checked by its date alone, since a change of clock at midnight moves
// it.
bool moment(const tm &fields, const Zone &z, bool check_clock, time_t *out)
{
	tm t = fields, back{};
	time_t s;
	if (z.local) {
		s = mktime(&t);
		if (localtime_r(&s, &back) == nullptr)
			return false;
	} else {
		s = timegm(&t);
		if (gmtime_r(&s, &back) == nullptr ||
		    __builtin_sub_overflow(s, z.offset, &s))
			return false;
	}
	if (!same_day(back, fields) ||
	    (check_clock && !same_clock(back, fields)))
		return false;
	*out = s;
	return true;
}

// Today's date in the zone.
Date today_in(const Zone &z, time_t now)
{
	tm t{};
	if (z.local) {
		localtime_r(&now, &t);
	} else {
		const time_t there = now + z.offset;
		gmtime_r(&there, &t);
	}
	return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// YYYY-MM-DD (its start, local time), YYYY-MM-DD then T or a space and a
// time of day, or a time of day alone (today); each time of day with its
// zone.
bool take_calendar(Reader *r, const timespec &now, timespec *t)
{
	Date date{};
	Clock clock;
	Zone zone;
	const bool dated = r->p[2] != ':';
	if (dated) {
		if (!take_date(r, &date))
			return false;
		if (r->at_end())
			return moment(fields_of(date, clock), zone, false,
				      &t->tv_sec);
		if (!r->take('T') && !r->take(' '))
			return false;
	}
	if (!take_clock(r, &clock) || !take_zone(r, &zone))
		return false;
	if (!dated)
		date = today_in(zone, now.tv_sec);
	t->tv_nsec = clock.nsec;
	return moment(fields_of(date, clock), zone, true, &t->tv_sec);
}

// The start of the day `days` after today (before it when negative),
// local time.
bool day_start(time_t now, int days, time_t *out)
{
	tm t{};
	localtime_r(&now, &t);
	// Noon of that day, normalized by mktime, for its date: noon is
	// never where the clocks change.
	t.tm_mday += days;
	t.tm_hour = 12;
	t.tm_min = t.tm_sec = 0;
	t.tm_isdst = -1;
	const time_t noon = mktime(&t);
	if (localtime_r(&noon, &t) == nullptr)
		return false;
	t.tm_hour = 0;
	t.tm_isdst = -1;
	return moment(t, Zone{}, false, out);
}

struct Unit {
	const char *name;
	long long ns;
};

constexpr long long NS_PER_MIN = 60 * NS_PER_S, NS_PER_H = 60 * NS_PER_MIN,
		    NS_PER_D = 24 * NS_PER_H;
const Unit UNITS[] = {
	{"us", 1000},		{"usec", 1000},
	{"ms", 1000000},	{"msec", 1000000},
	{"s", NS_PER_S},	{"sec", NS_PER_S},
	{"second", NS_PER_S},	{"seconds", NS_PER_S},
	{"m", NS_PER_MIN},	{"min", NS_PER_MIN},
	{"minute", NS_PER_MIN}, {"minutes", NS_PER_MIN},
	{"h", NS_PER_H},	{"hr", NS_PER_H},
	{"hour", NS_PER_H},	{"hours", NS_PER_H},
	{"d", NS_PER_D},	{"day", NS_PER_D},
	{"days", NS_PER_D},	{"w", 7 * NS_PER_D},
	{"week", 7 * NS_PER_D}, {"weeks", 7 * NS_PER_D},
};

// A unit's name, all the letters from here, as nanoseconds.
bool take_unit(Reader *r, long long *ns)
{
	const char *start = r->p;
	while (*r->p >= 'a' && *r->p <= 'z')
		++r->p;
	const auto len = static_cast<size_t>(r->p - start);
	const Unit *u = std::find_if(
		std::begin(UNITS), std::end(UNITS), [&](const Unit &unit) {
			return strlen(unit.name) == len &&
			       memcmp(unit.name, start, len) == 0;
		});
	if (u == std::end(UNITS))
		return false;
	*ns = u->ns;
	return true;
}

// A span of whole numbers, each with its unit (5min, 1h30min, 1h 30min,
// 5 min), as nanoseconds.
bool take_span(Reader *r, long long *ns)
{
	long long total = 0;
	for (;;) {
		long long n, unit;
		if (!take_number(r, 18, &n))
			return false;
		r->take(' ');
		if (!take_unit(r, &unit) ||
		    __builtin_mul_overflow(n, unit, &n) ||
		    __builtin_add_overflow(total, n, &total))
			return false;
		// Another number, after a space or not, goes on the span;
		// " ago" is for the caller.
		if (r->p[0] == ' ' && is_digit(r->p[1]))
			r->take(' ');
		if (!is_digit(*r->p))
			break;
	}
	*ns = total;
	return true;
}

// now moved by ns nanoseconds.
bool shifted(const timespec &now, long long ns, timespec *t)
{
	long long sec = ns / NS_PER_S, nsec = now.tv_nsec + ns % NS_PER_S;
	if (nsec < 0) {
		nsec += NS_PER_S;
		--sec;
	} else if (nsec >= NS_PER_S) {
		nsec -= NS_PER_S;
		++sec;
	}
	if (__builtin_add_overflow(now.tv_sec, sec, &t->tv_sec))
		return false;
	t->tv_nsec = static_cast<long>(nsec);
	return true;
}

// +SPAN, -SPAN, or SPAN ago.
bool take_relative(Reader *r, const timespec &now, timespec *t)
{
	const bool signed_span = *r->p == '+' || *r->p == '-';
	const bool later = r->take('+');
	if (signed_span && !later)
		r->take('-');
	long long ns;
	if (!take_span(r, &ns))
		return false;
	if (!signed_span && !r->rest_is(" ago"))
		return false;
	return r->at_end() && shifted(now, later ? ns : -ns, t);
}

// @SECONDS[.frac] since the epoch.
bool take_epoch(Reader *r, timespec *t)
{
	long long secs;
	long nsec = 0;
	if (!take_number(r, 18, &secs) ||
	    (r->take('.') && !take_fraction(r, &nsec)) || !r->at_end() ||
	    secs > std::numeric_limits<time_t>::max())
		return false;
	t->tv_sec = static_cast<time_t>(secs);
	t->tv_nsec = nsec;
	return true;
}

// Whether text starts as a date (DDDD-) or a time of day (DD:) does.
bool calendar_like(const char *s)
{
	if (!is_digit(s[0]) || !is_digit(s[1]))
		return false;
	return s[2] == ':' || (is_digit(s[2]) && is_digit(s[3]) && s[4] == '-');
}

// now, or the start of today, yesterday or tomorrow.
bool take_word(const char *text, const timespec &now, timespec *t)
{
	static const struct {
		const char *word;
		int days;
	} DAYS[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
	if (strcmp(text, "now") == 0) {
		*t = now;
		return true;
	}
	for (const auto &d : DAYS)
		if (strcmp(text, d.word) == 0) {
			t->tv_nsec = 0;
			return day_start(now.tv_sec, d.days, &t->tv_sec);
		}
	return false;
}

} // namespace

bool parse_time_option(const char *text, const timespec &now, timespec *t)
{
	Reader r{text};
	timespec got{};
	bool ok;
	if (r.take('@'))
		ok = take_epoch(&r, &got);
	else if (calendar_like(text))
		ok = take_calendar(&r, now, &got);
	else if (*text == '+' || *text == '-' || is_digit(*text))
		ok = take_relative(&r, now, &got);
	else
		ok = take_word(text, now, &got);
	if (ok)
		*t = got;
	return ok;
}
