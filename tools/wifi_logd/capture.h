// --capture: every frame received, with its time and sender, in a pcap
// file (see capture_format.h), optionally rotated through a bounded set of
// files.
#pragma once

#include "record.h"
#include "sink.h"

struct pcap;
struct pcap_dumper;

#include <string>

class Capture {
public:
	// Starts path anew. With a rotate size, a new file starts before
	// one would pass it (each holds one record at least), and at most
	// rotate_count files are kept: path, path.1, ... (the oldest goes).
	// Ends the daemon when it cannot open path.
	Capture(const std::string &path, unsigned long long rotate_size,
		unsigned rotate_count);
	~Capture();
	Capture(const Capture &) = delete;
	Capture &operator=(const Capture &) = delete;

	// Queues one record; false (errno set) when writing out the full
	// file before a rotation failed.
	bool add(const Record &r);
	bool write_ready() { return sink_.write_ready(); }
	Sink &sink() { return sink_; }

	// Records written whole, in every file of this run.
	unsigned long long captured() const;
	const std::string &path() const { return path_; }

private:
	void open_file();
	void close_file();
	bool rotate();

	std::string path_;
	unsigned long long rotate_size_;
	unsigned rotate_count_;
	pcap *dead_ = nullptr; // the link type and time precision
	pcap_dumper *dumper_ = nullptr;
	Sink sink_;
	int fd_ = -1;
	unsigned long long file_records_ = 0;	// queued for this file
	unsigned long long closed_records_ = 0; // in files rotated out
};
