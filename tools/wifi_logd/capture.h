// --capture: every frame received, with its time and sender, in a pcap
// file (see frames.h), optionally rotated through a bounded set of files.
#pragma once

#include "frames/frames.h"
#include "options.h"
#include "sink.h"

#include <sys/stat.h>

#include <deque>
#include <string>

class Capture {
public:
	// Starts path anew ("-": standard output). With a rotate size, a
	// new file starts before one would pass it (each holds one record at
	// least), and at most rotate_count files are kept: path, path.1, ...
	// (the oldest goes). Raises Failure when it cannot start path.
	Capture(const std::string &path, unsigned long long rotate_size,
		unsigned rotate_count);
	~Capture();
	Capture(const Capture &) = delete;
	Capture &operator=(const Capture &) = delete;

	// Queues one record; false when the capture failed (writing out the
	// full file, or starting the next one, at a rotation): failure()
	// says how.
	bool add(const Record &r);
	// After a failure: the capture takes no more (no retry), and what it
	// queued is dropped. Returns what became of a file it made that holds
	// no whole record, or "" when none was left so.
	std::string give_up();
	bool failed() const { return !failure_.empty(); }
	// Writes what the file takes now; false when a write failed.
	bool write_ready();
	// A write of the sink's failed with err (drain writes it directly).
	void write_failed(int err);
	Sink &sink() { return sink_; }
	const std::string &failure() const { return failure_; }

	// Whether it writes to standard output (--capture -).
	bool on_standard_output() const
	{
		return capture_on_standard_output(path_);
	}
	// Records written whole, in every file of this run.
	unsigned long long captured() const;
	// Those of them in the files still kept (rotation removes the
	// oldest).
	unsigned long long kept() const;
	// The capture as messages name it: its path, or standard output.
	const std::string &name() const { return name_; }

private:
	void open_first();
	void lock_file(int fd);
	void cut_to_whole_records();
	void start_file(int fd);
	void close_file();
	bool rotate();
	std::string not_a_capture_among_names() const;
	bool move_names_on();
	void forget_oldest();
	bool open_next();
	bool holds_nothing_at_path() const;
	bool moved_file_at(const std::string &name) const;
	std::string settle_empty_path();
	bool fail(const std::string &what);

	std::string path_, name_;
	unsigned long long rotate_size_;
	unsigned rotate_count_;
	CaptureEncoder encoder_;
	Sink sink_;
	int fd_ = -1;
	unsigned long long file_records_ = 0;	// queued for this file
	unsigned long long closed_records_ = 0; // in files rotated out
	// Records in each rotated-out file still kept: path.1 first.
	std::deque<unsigned long long> rotated_;
	unsigned long long removed_records_ = 0; // in files rotated away
	// The file the last rotation moved to path.1, to put back in path's
	// place should the next one hold nothing.
	struct stat moved_ {};
	bool moved_known_ = false;
	std::string failure_;
};
