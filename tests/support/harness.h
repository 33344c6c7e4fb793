// Test fixtures shared by the library's tests: a capture of the system log
// (by interposing its print function), a capture of standard output, the
// rooted file tree, and a real listening daemon socket.
#pragma once

#include "wifi_log.h"
#include "wifi_paths.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

// Marks a test binary's definition of a function that the library calls,
// so that it takes the library's calls in place of the real one.
#define INTERPOSE extern "C" __attribute__((visibility("default")))

struct LogEntry {
	int prio;
	std::string tag;
	std::string text;
};

// Every entry the library printed to the system log in this process,
// while capturing is on (it is by default; off, entries are formatted and
// dropped, so that the capture itself allocates nothing).
std::vector<LogEntry> &log_entries();
extern bool log_capturing;
// Called with each entry as the library prints it, when set.
extern void (*log_hook)(const LogEntry &entry);

// Diagnostics print "<line>: " and then their message on standard
// output. diag_matches() tells whether out is exactly the given messages,
// each as a regular expression (lit() quotes plain text, err_line() is
// the error line of a module), and gives their line numbers.
std::string lit(const std::string &text);
std::string err_line(const char *module);
::testing::AssertionResult diag_matches(
	const std::string &out, const std::vector<std::string> &messages,
	std::vector<int> *lines = nullptr);
// The texts of the captured log entries; each must have priority 6 and tag.
std::vector<std::string> log_texts(const char *tag);
// The line of a library source file that holds needle (0 when none).
int source_line_of(const char *module_file, const std::string &needle);

// Redirects file descriptor 1 (and stdio's stdout) to a file until
// finish(), which returns what was written. Left unfinished, it gives the
// text back to the real standard output, so that failure messages printed
// meanwhile are not lost.
class StdoutCapture {
public:
	StdoutCapture();
	~StdoutCapture();
	std::string finish();

private:
	int saved_ = -1;
	int file_ = -1;
};

// The library's rooted tree, made anew: the directories of the three
// fixed paths, and nothing in them.
void reset_root();
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// Whether the task (a process, or a thread by its kernel id) sleeps in the
// kernel until a socket it sends on has room in its buffer: with no reader
// at the other end, only a read lets it go on.
bool sleeps_on_full_socket(pid_t task);

// A daemon socket bound and listening at the library's socket path (or at
// path). The library's connect completes against the backlog, so tests
// need no thread: accept after the call under test, then read.
class Listener {
public:
	explicit Listener(const char *path = WIFI_LOG_SOCKET);
	~Listener();
	Listener(const Listener &) = delete;
	Listener &operator=(const Listener &) = delete;

	// The next queued connection, or -1 after timeout_ms.
	int accept_conn(int timeout_ms = 2000);
	void close_listener();

private:
	int fd_ = -1;
	std::string path_;
};

// Reads up to n bytes, waiting at most timeout_ms for each chunk; returns
// what arrived (shorter on end of stream or timeout).
std::string read_bytes(int fd, size_t n, int timeout_ms = 2000);
// Bytes readable right now, without waiting: the library writes
// synchronously, so whatever it sent is already queued.
std::string drain_now(int fd);

// One received frame, viewed through the record layout.
wifi_event_record frame_at(const std::string &bytes, size_t index);
bool all_zero(const std::string &bytes, size_t from, size_t to_inclusive);
