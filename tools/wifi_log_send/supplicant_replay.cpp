/*
 * Turns a supplicant's log, one line at a time, into "IFNAME TEXT" lines for a callback. Each line
 * given to take() is parsed by the shared reader, then dropped if blank, counted as skipped, or
 * filed under an interface name. The counters gathered on the way are what finish() reports, so it
 * belongs after the last line.
 */
#include "supplicant_replay.h"

#include "answers/answers.h"
#include "supplicant_text.h"

#include <stdio.h>
#include <time.h>

#include <utility>

namespace {

const char PROG[] = "wifi_log_send";

} // namespace

supplicant_replay::supplicant_replay(void (*file)(const char *line),
				     std::string as, ReplayClock *clock)
	: file_(file), as_(std::move(as)), clock_(clock), lines_(time(nullptr))
{
}

void supplicant_replay::skip(const char *line, unsigned long long *count)
{
	++*count;
	if (first_skipped_.empty())
		first_skipped_ = quoted(std::string(line).substr(0, 200));
}

// As the bridge says it: once an interface.
void supplicant_replay::warn_unnamed(const std::string &ifname)
{
	// The spaces on both sides make the search match whole names: "wlan1" is not found in " wlan10
	// ".
	if (library_names_events_of(ifname) ||
	    warned_.find(" " + ifname + " ") != std::string::npos)
		return;
	warned_ += " " + ifname + " ";
	fprintf(stderr,
		"%s: interface %s: the library takes an event's name only "
		"after wlan0 or p2p0, so no event of %s matches the filter "
		"list; --as wlan0 files them as wlan0's\n",
		PROG, ifname.c_str(), ifname.c_str());
}

void supplicant_replay::take(const char *line)
{
	const LogLine l = lines_.read(line);
	if (l.kind == LogLine::BLANK)
		return;
	if (l.kind == LogLine::OTHER_PROGRAM) {
		skip(line, &other_programs_);
		return;
	}
	if (l.kind != LogLine::SUPPLICANT) {
		skip(line, &unread_);
		return;
	}
	// A name given by as_ wins over the line's own, so the wlan0 fallback and its notice arise
	// only without one.
	std::string ifname = !as_.empty() ? as_ : l.ifname;
	if (ifname.empty()) {
		ifname = "wlan0";
		if (!said_no_interface_)
			fprintf(stderr,
				"%s: wpa_cli's lines name no interface: filed "
				"as wlan0's (--as IFNAME files them as "
				"another's)\n",
				PROG);
		said_no_interface_ = true;
	}
	warn_unnamed(ifname);
	// Skipped lines have returned by now and never wait; a line without a time is filed at once.
	if (clock_ != nullptr && l.timed)
		clock_->wait_for(l.micros);
	// The string is a temporary: the callback's pointer is good only during the call.
	file_((ifname + " " + l.text).c_str());
	++filed_;
}

bool supplicant_replay::finish() const
{
	// Blank lines are in neither count.
	const unsigned long long skipped = other_programs_ + unread_;
	if (skipped == 0)
		fprintf(stderr, "%s: filed %llu %s\n", PROG, filed_,
			filed_ == 1 ? "line" : "lines");
	else
		fprintf(stderr,
			"%s: filed %llu %s, skipped %llu (%llu of other "
			"programs, %llu in no form a supplicant prints); the "
			"first skipped: %s\n",
			PROG, filed_, filed_ == 1 ? "line" : "lines", skipped,
			other_programs_, unread_, first_skipped_.c_str());
	if (filed_ == 0)
		fprintf(stderr,
			"%s: no line was a supplicant's: --help lists the "
			"forms it reads\n",
			PROG);
	return filed_ > 0;
}
