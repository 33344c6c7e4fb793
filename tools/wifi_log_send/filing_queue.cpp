#include "filing_queue.h"

#include "attach_say.h"
#include "attach_signals.h"
#include "wifi_log.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <utility>

// Room for a 500 ms stall of the daemon at several thousand events a
// second, and a bound on the memory a flood can take.
static const size_t MAX_EVENTS = 16384;
static const size_t MAX_BYTES = 8 << 20;
// The least time between two reports of events given up.
static constexpr std::chrono::seconds GIVEN_UP_REPORT_EVERY{1};

filing_queue::~filing_queue()
{
	if (thread_.joinable())
		thread_.detach();
}

bool filing_queue::start()
{
	// The stop signals are the reading thread's to take.
	const sigset_t signals = attach_signal_set();
	sigset_t old;
	pthread_sigmask(SIG_BLOCK, &signals, &old);
	bool started = true;
	try {
		thread_ = std::thread(&filing_queue::run, this);
	} catch (...) {
		started = false;
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return started;
}

// Says how many events were given up since it last said so, and queues
// the same as a report, in order with the events.
void filing_queue::report_given_up_locked()
{
	if (unsaid_ == 0)
		return;
	last_given_up_report_ = clock::now();
	const std::string text = "gave up " + std::to_string(unsaid_) +
				 " events: the bridge's queue was full";
	attach_say("%s", text.c_str());
	items_.push_back({true, text});
	bytes_ += text.size();
	unsaid_ = 0;
}

void filing_queue::report_given_up_if_due_locked()
{
	if (unsaid_ != 0 &&
	    clock::now() - last_given_up_report_ >= GIVEN_UP_REPORT_EVERY)
		report_given_up_locked();
}

void filing_queue::push(item it)
{
	std::lock_guard<std::mutex> hold(lock_);
	if (closing_)
		return;
	report_given_up_if_due_locked();
	bytes_ += it.text.size();
	items_.push_back(std::move(it));
	changed_.notify_one();
}

void filing_queue::event(std::string line)
{
	{
		std::lock_guard<std::mutex> hold(lock_);
		if (items_.size() >= MAX_EVENTS ||
		    bytes_ + line.size() > MAX_BYTES) {
			if (unsaid_ == 0)
				attach_say("the bridge's queue is full (the "
					   "daemon does not take the events): "
					   "giving them up until it does");
			++unsaid_;
			++given_up_;
			return;
		}
	}
	push({false, std::move(line)});
}

void filing_queue::report(std::string text)
{
	push({true, std::move(text)});
}

void filing_queue::file(const item &it) const
{
	if (!it.is_report) {
		EVENT(it.text.c_str(), force_ ? 1 : 0);
		return;
	}
	BLACKBOX("attach", 1, "%s", it.text.c_str());
}

// Waits for something to file, or the stop; a count of events given up
// that comes due meanwhile is queued then, so that it is said even when no
// event follows.
void filing_queue::wait_for_work_locked(std::unique_lock<std::mutex> &hold)
{
	for (;;) {
		report_given_up_if_due_locked();
		if (!items_.empty() || closing_)
			return;
		if (unsaid_ == 0)
			changed_.wait(hold);
		else
			changed_.wait_until(hold,
					    last_given_up_report_ +
						    GIVEN_UP_REPORT_EVERY);
	}
}

void filing_queue::run()
{
	std::unique_lock<std::mutex> hold(lock_);
	for (;;) {
		wait_for_work_locked(hold);
		if (items_.empty())
			break;
		item it = std::move(items_.front());
		items_.pop_front();
		bytes_ -= it.text.size();
		filing_ = true;
		hold.unlock();
		file(it);
		hold.lock();
		filing_ = false;
	}
	done_ = true;
	changed_.notify_all();
}

size_t filing_queue::finish(long ms)
{
	std::unique_lock<std::mutex> hold(lock_);
	report_given_up_locked();
	closing_ = true;
	changed_.notify_all();
	const bool done = changed_.wait_for(hold, std::chrono::milliseconds(ms),
					    [this] { return done_; });
	if (!done)
		return items_.size() + (filing_ ? 1 : 0);
	hold.unlock();
	thread_.join();
	return 0;
}

unsigned long filing_queue::given_up() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return given_up_;
}
