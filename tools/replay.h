// Replays a supplicant log: each line, without its line break, goes to
// file_line (EVENT(line, 0) in its plainest form). Shared by the trial
// hosts.
#pragma once

#include <stdio.h>
#include <time.h>

void replay_lines(FILE *in, void (*file_line)(const char *line));

// Keeps a replay to the times its lines carry, speed (above 0) times as
// fast as the log went. The first timed line is due at once; each later
// one when the monotonic clock has moved on from the first by the log's
// time between them, divided by speed. A time earlier than the one before
// it moves the log's time by nothing: its line is due at once, and the
// gaps after it count from it. Due times are absolute points of the
// clock, so the lateness of one wait never adds to the next.
class ReplayClock {
public:
	explicit ReplayClock(double speed) : speed_(speed) {}

	// Waits until a line of the log's time micros is due.
	void wait_for(long long micros);

private:
	timespec due(long long log_micros) const;

	double speed_;
	bool started_ = false;
	timespec start_{};	    // when the first timed line was due
	long long last_ = 0;	    // the log's time of the last timed line
	long long log_elapsed_ = 0; // forward steps only, since the first
};
