#include "supplicant_text.h"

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

bool library_names_events_of(const std::string &ifname)
{
	const std::string line = ifname + " X";
	size_t start = line.find("wlan0");
	if (start != std::string::npos)
		start += 6;
	else if ((start = line.find("p2p0")) != std::string::npos)
		start += 5;
	else
		start = 0;
	return start == ifname.size() + 1;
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
