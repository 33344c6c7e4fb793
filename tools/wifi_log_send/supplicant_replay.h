// wifi_log_send supplicant: a supplicant's log, in any form a user has it
// (see LogLine), filed line by line as the library takes its events
// ("IFNAME TEXT"), with a count at the end of what it filed and skipped.
#pragma once

#include "answers/answers.h"
#include "replay.h"

#include <string>

class supplicant_replay {
public:
	// file: files one line as EVENT takes it. as: the interface to file
	// every event under ("" keeps each line's own). clock: paces the
	// lines by their times, or nullptr to file them at once.
	supplicant_replay(void (*file)(const char *line), std::string as,
			  ReplayClock *clock);

	void take(const char *line);
	// Says what was filed and skipped; false when nothing was filed.
	bool finish() const;

private:
	void skip(const char *line, unsigned long long *count);
	void warn_unnamed(const std::string &ifname);

	void (*file_)(const char *line);
	const std::string as_;
	ReplayClock *clock_;
	LogReader lines_;
	unsigned long long filed_ = 0, other_programs_ = 0, unread_ = 0;
	std::string first_skipped_;
	bool said_no_interface_ = false;
	std::string warned_; // the interfaces warned of, each after a space
};
