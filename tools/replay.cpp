#include "replay.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include <limits>

void replay_lines(FILE *in, void (*file_line)(const char *line))
{
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	while ((len = getline(&line, &cap, in)) >= 0) {
		while (len > 0 &&
		       (line[len - 1] == '\n' || line[len - 1] == '\r'))
			line[--len] = '\0';
		file_line(line);
	}
	free(line);
}

// The point of the clock when a line is due that comes log_micros of the
// log's time after the first: the largest point a timespec holds when it
// is further than that.
timespec ReplayClock::due(long long log_micros) const
{
	const double seconds = static_cast<double>(log_micros) / 1e6 / speed_;
	const double whole = floor(seconds);
	const time_t most = std::numeric_limits<time_t>::max();
	if (whole >= static_cast<double>(most - start_.tv_sec - 1))
		return {most, 0};
	timespec t = start_;
	t.tv_sec += static_cast<time_t>(whole);
	t.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
	if (t.tv_nsec >= 1000000000) {
		++t.tv_sec;
		t.tv_nsec -= 1000000000;
	}
	return t;
}

void ReplayClock::wait_for(long long micros)
{
	if (!started_) {
		started_ = true;
		clock_gettime(CLOCK_MONOTONIC, &start_);
		last_ = micros;
		return;
	}
	if (micros > last_) {
		const long long most = std::numeric_limits<long long>::max();
		const long long step = micros - last_;
		log_elapsed_ =
			step > most - log_elapsed_ ? most : log_elapsed_ + step;
	}
	last_ = micros;
	const timespec when = due(log_elapsed_);
	// A signal that is caught returns early: the due time stays the same.
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when,
			       nullptr) == EINTR) {
	}
}
