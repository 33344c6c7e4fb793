// The frame the library files for an event line, for what reads lines in
// place of frames (a supplicant's text log).
#include "frames.h"

#include <stddef.h>
#include <string.h>

namespace {

// The event's name by the library's rule: after the first "wlan0" and one
// character more, else after the first "p2p0" and one more, else from the
// start; up to the next space, and none without one.
std::string_view name_of(std::string_view event)
{
	size_t start = 0;
	size_t at = event.find("wlan0");
	if (at != std::string_view::npos)
		start = at + 6;
	else if ((at = event.find("p2p0")) != std::string_view::npos)
		start = at + 5;
	if (start > event.size())
		return {};
	const size_t space = event.find(' ', start);
	if (space == std::string_view::npos)
		return {};
	return event.substr(start, space - start);
}

} // namespace

void event_frame(std::string_view line, unsigned char frame[WIFI_FRAME_SIZE])
{
	wifi_event_record r;
	memset(&r, 0, sizeof r);
	const std::string_view event =
		line.substr(0, std::min(line.size(), sizeof r.event - 1));
	memcpy(r.event, event.data(), event.size());
	const std::string_view name = name_of(
		std::string_view(r.event, strnlen(r.event, sizeof r.event)));
	memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
	memcpy(frame, &r, WIFI_FRAME_SIZE);
}
