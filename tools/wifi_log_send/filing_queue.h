// The bridge files what its control sockets bring on a thread of its own.
// The thread that reads the sockets never calls into the library, so a
// daemon that stops reading holds up the filing and never the reading: a
// supplicant sends each event without waiting, drops it when the client's
// socket is full and, after enough drops, forgets the client.
//
// The queue between the two is bounded (events and bytes); an event that
// finds it full is given up and counted, and the count is said, on
// standard error and as a black-box report, in order with the events: at
// the first gap, then at most once a second with the count since the last
// report (a queue that drains and fills again by turns would otherwise
// make a report of each gap, and those reports the most of what reaches
// the daemon), and at the end whatever is still unsaid.
#pragma once

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class filing_queue {
public:
	explicit filing_queue(bool force) : force_(force) {}
	~filing_queue();
	filing_queue(const filing_queue &) = delete;
	filing_queue &operator=(const filing_queue &) = delete;

	// Starts the filing thread; false when it could not.
	bool start();

	// An event line ("IFNAME EVENT ..."), filed through EVENT; given up
	// when the queue is full.
	void event(std::string line);

	// The bridge's own state, filed as a black-box report (title
	// "attach", logtype 1) in order with the events; never given up.
	void report(std::string text);

	// Takes no more and waits up to ms for what is queued to be filed.
	// Returns how many records were left unfiled (the filing thread is
	// then still held by the library, and left to the process's exit).
	size_t finish(long ms);

	// Events given up so far, said or not.
	unsigned long given_up() const;

private:
	struct item {
		bool is_report;
		std::string text;
	};

	using clock = std::chrono::steady_clock;

	void run();
	void wait_for_work_locked(std::unique_lock<std::mutex> &hold);
	void file(const item &it) const;
	void push(item it);
	void report_given_up_if_due_locked();
	void report_given_up_locked();

	const bool force_;
	std::thread thread_;
	// Guards everything below.
	mutable std::mutex lock_;
	std::condition_variable changed_;
	std::deque<item> items_;
	size_t bytes_ = 0;
	unsigned long unsaid_ = 0; // given up since the last report of it
	clock::time_point last_given_up_report_{}; // long ago: none yet
	unsigned long given_up_ = 0;
	bool closing_ = false;
	bool filing_ = false; // the thread is inside the library
	bool done_ = false;
};
