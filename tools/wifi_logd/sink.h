// Output that never blocks the daemon: bytes bound for one descriptor are
// queued here and written only as fast as the descriptor takes them, so a
// stop signal ends the daemon whatever reads, or does not read, its
// output.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

class Sink {
public:
	// Writes to fd from now on. A pipe, FIFO or terminal is opened
	// anew in non-blocking mode (whoever shares fd keeps its own mode),
	// a socket is written with MSG_DONTWAIT, a file or device as it is.
	void attach(int fd);
	bool attached() const { return fd_ >= 0; }

	// Queues one unit: a line, a capture record. In a pipe a unit of
	// up to PIPE_BUF bytes is written whole, and never cut when the
	// rest of the output is given up.
	void add(const char *p, size_t n)
	{
		append(p, n);
		end_unit();
	}
	void add(const std::string &s) { add(s.data(), s.size()); }
	// The same in parts: a unit ends at end_unit.
	void append(const char *p, size_t n) { buf_.append(p, n); }
	void end_unit() { ends_.push_back(buf_.size()); }

	// Writes what the descriptor takes now, without waiting. False when
	// a write failed (errno says why); what was queued stays queued.
	bool write_ready();
	// The descriptor's reader went away (a watch on it reported an error
	// or a hang-up): from now on write_ready fails as a write to it
	// would, even with nothing queued.
	void reader_gone() { gone_error_ = gone_error_at_write_; }

	size_t pending() const { return buf_.size() - done_; }
	// Units not yet written whole.
	unsigned long units_pending() const;
	// Forgets what is queued (the output was given up).
	void drop_pending();

	// What to poll for room, and to watch for a reader that went away.
	int fd() const { return fd_; }
	unsigned long long written() const { return written_; }

private:
	enum Kind { PLAIN, NONBLOCKING, SOCKET };

	ssize_t write_once(const char *p, size_t n) const;
	size_t chunk_end() const;
	void consumed(size_t n);

	int fd_ = -1;
	Kind kind_ = PLAIN;
	std::string buf_;
	size_t done_ = 0;	   // bytes of buf_ already written
	std::vector<size_t> ends_; // where in buf_ each unit ends
	size_t next_end_ = 0;	   // the first of ends_ not yet written
	unsigned long long written_ = 0;
	// What a write fails with once the reader has gone: EIO at a
	// terminal, EPIPE elsewhere; and whether it has.
	int gone_error_at_write_ = EPIPE;
	int gone_error_ = 0;
};

// Writes out everything the sinks hold. Gives up (and returns false) once
// none of them took a byte for grace_ms, or never when grace_ms < 0. A
// sink whose write fails is left with what it holds; failed names it.
bool drain(std::initializer_list<Sink *> sinks, int grace_ms,
	   Sink **failed = nullptr);
