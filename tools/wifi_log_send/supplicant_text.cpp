#include "supplicant_text.h"

#include <limits.h>
#include <string.h>

#include <utility>

// The length of a run of decimal digits at s.
static size_t digits_at(const char *s)
{
	size_t n = 0;
	while (s[n] >= '0' && s[n] <= '9')
		++n;
	return n;
}

// The length of -t's "SECONDS.MICROS: " at the start of s, 0 when s has
// none.
static size_t timestamp_length(const char *s)
{
	const size_t seconds = digits_at(s);
	if (seconds == 0 || s[seconds] != '.')
		return 0;
	const size_t fraction = digits_at(s + seconds + 1);
	if (fraction == 0 || strncmp(s + seconds + 1 + fraction, ": ", 2) != 0)
		return 0;
	return seconds + 1 + fraction + 2;
}

// After -t's "SECONDS.MICROS: ", or s itself when it has none.
static const char *past_timestamp(const char *s)
{
	return s + timestamp_length(s);
}

bool printed_line_time(const char *line, long long *micros)
{
	if (timestamp_length(line) == 0)
		return false;
	const long long most_seconds = (LLONG_MAX - 999999) / 1000000;
	long long seconds = 0;
	const char *c = line;
	for (; *c != '.'; ++c) {
		seconds = seconds * 10 + (*c - '0');
		if (seconds > most_seconds)
			return false;
	}
	// A decimal fraction, to the microsecond: its first six digits, as
	// many as it has.
	long long fraction = 0;
	++c;
	for (int i = 0; i < 6; ++i) {
		const bool digit = *c >= '0' && *c <= '9';
		fraction = fraction * 10 + (digit ? *c++ - '0' : 0);
	}
	*micros = seconds * 1000000 + fraction;
	return true;
}

std::string from_printed_line(const char *line)
{
	const char *text = past_timestamp(line);
	// The interface name: no space in it, then ": ".
	const size_t name = strcspn(text, " :");
	if (name == 0 || strncmp(text + name, ": ", 2) != 0)
		return line;
	return std::string(text, name) + " " + (text + name + 2);
}

// Takes a leading "IFNAME=x " off text into ifname, if it has one.
static void take_ifname(std::string *text, std::string *ifname)
{
	static const char prefix[] = "IFNAME=";
	const size_t prefix_len = sizeof prefix - 1;
	if (text->compare(0, prefix_len, prefix) != 0)
		return;
	const size_t space = text->find(' ', prefix_len);
	if (space == std::string::npos || space == prefix_len)
		return;
	*ifname = text->substr(prefix_len, space - prefix_len);
	text->erase(0, space + 1);
}

bool from_control_message(const char *msg, size_t len,
			  const std::string &ifname, control_event *event)
{
	std::string text(msg, strnlen(msg, len));
	std::string name = ifname;
	// A global control socket names the interface before the level.
	take_ifname(&text, &name);
	if (text.empty() || text[0] != '<')
		return false;
	// "<N>": a priority level, digits only; without one, all of it.
	const size_t level = digits_at(text.c_str() + 1);
	if (text.size() > level + 1 && text[level + 1] == '>')
		text.erase(0, level + 2);
	take_ifname(&text, &name);
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	event->ifname = std::move(name);
	event->text = std::move(text);
	return true;
}

std::string event_name(const std::string &text)
{
	return text.substr(0, text.find(' '));
}
