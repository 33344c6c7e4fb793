// Where whole frames go: counted, checked, selected, printed, captured.
#pragma once

#include "answers/answers.h"
#include "answers/grid.h"
#include "answers/summary.h"
#include "capture.h"
#include "counts.h"
#include "frames/frames.h"
#include "options.h"
#include "sink.h"
#include "wifi_log.h"

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct Totals {
	unsigned long long connections = 0, frames = 0, malformed = 0;
	unsigned long long torn = 0;
	unsigned long long left_out = 0;  // selected, past --count or
					  // before the --tail
	unsigned long long unprinted = 0; // lines given up at the end
	// What a decode knows: bare frames name no connection, a pcapng
	// file may hold packets of other link types, and a decode reads
	// nothing past --count.
	bool connections_known = true;
	unsigned long long skipped = 0;
	bool rest_unread = false;
};

// An output the daemon writes: its descriptor, and whether it holds bytes
// it has not taken yet.
struct Output {
	int fd;
	bool waiting;
};

class Report {
public:
	// capture may be null. A report of PART_OF_ANOTHER prints nothing:
	// what it holds is taken into one that does (take_in).
	enum Lines { PRINTED, PART_OF_ANOTHER };
	Report(const Options &opt, Capture *capture, Lines lines = PRINTED);
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;

	void frame(const Record &r);
	void torn(size_t bytes, uint64_t conn);
	// The --count frames are printed: the rest are left out.
	bool count_reached() const;

	// Writes what the outputs take now; a failed write of the lines
	// raises Failure, one of the capture stops it (stop_capture).
	void write_outputs();
	// Bytes queued for the outputs that have not taken them yet.
	size_t backlog() const;
	// The outputs (standard output, then the capture while it takes
	// records): at most two.
	size_t outputs(Output *out) const;
	// The reader of output fd went away: it fails as a write to it
	// would (standard output ends the daemon, the capture stops),
	// whether or not anything waits to go there.
	void output_gone(int fd);
	// Writes what the outputs take now, and waits for them while they
	// hold 1 MiB or more: decoding reads faster than most readers take
	// lines.
	void keep_up();
	// The frames are all in: prints the --tail, then writes out what is
	// queued, giving up what takes no byte for grace_ms (never, when it
	// is negative), and says what the capture holds; false when it gave
	// up.
	bool finish(int grace_ms);
	// The way out of a failure while serving: writes out what the
	// outputs hold, giving up one that fails or takes no byte for
	// GRACE_MS, then says what failed and what the capture holds.
	void write_out_at_failure(const std::string &what);

	// The end of the frames (the capture's end, or the stop): the
	// attempts still open end, and a view of attempts that saw none of
	// their events says so.
	void end_attempts();
	// --timeline: the attempts drawn; a file that cannot be written
	// raises Failure.
	void write_timeline(const std::string &path) const;

	// Many captures: the attempts from here on are the device's, read
	// from capture (an attempt is the capture's it ended in), until
	// end_device ends what the device had open.
	void begin_device(const std::string &device);
	void begin_capture(const std::string &capture);
	void end_device();
	// What a report that read other devices holds (another thread's),
	// taken into this one: the totals, the summary and the grid; other's
	// begin anew.
	void take_in(Report &other);
	// --summary on standard output, --grid in its file (a file that
	// cannot be written raises Failure).
	void write_fleet_views();

	// The --stats table, and the summary, on standard error.
	void print_counts() const;
	void print_summary() const;
	// Whether the capture failed (and stopped) in this run.
	bool capture_failed() const;

	Totals totals;

private:
	// A selected frame kept for the --tail: a copy, as the record's
	// bytes and sender are the reader's.
	struct Kept {
		unsigned char frame[WIFI_FRAME_SIZE];
		bool timed;
		timespec time;
		Sender sender;
	};

	void print(const Record &r, const FrameView &v);
	void keep_for_tail(const Record &r);
	void print_tail();
	bool write_all(int grace_ms);
	std::string capture_holds() const;
	void stop_capture();
	bool capturing() const; // a capture that takes records
	bool drain_outputs(int grace_ms, Sink **failed);
	void attempts_frame(const FrameView &v, const Record &r);
	void take_ended_attempts();
	void say_why_no_attempts() const;
	bool attempts_are_output() const;
	void new_views(); // an empty summary and grid, as asked for
	std::string where() const;
	void give_up_lines();
	void give_up_capture();

	const Options &opt_;
	Capture *capture_;
	const bool filtering_; // any filter given
	Sink lines_;
	std::string line_; // the line being made, kept for its memory
	Counts counts_;
	unsigned long long printed_ = 0;
	// The last --tail frames selected, a ring: the oldest at tail_oldest_
	// once it holds them all.
	std::vector<Kept> tail_;
	size_t tail_oldest_ = 0;
	// The capture on standard output failed: what ends the daemon.
	bool capture_failing_ = false;
	std::unique_ptr<Timeline> timeline_;
	// With --attempts, --timeline, --summary or --grid.
	std::unique_ptr<Attempts> attempts_;
	std::unique_ptr<Summary> summary_;
	std::unique_ptr<Grid> grid_;
	// Many captures: the device and capture an attempt was read from.
	bool origin_ = false;
	std::string device_, capture_name_;
	// Of the devices before this one: their attempts' events.
	unsigned long long attempt_events_before_ = 0;
};
