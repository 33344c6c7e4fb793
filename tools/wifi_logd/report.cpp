#include "report.h"

#include "frame_text.h"
#include "listener.h"
#include "messages.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool before(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec ||
	       (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

template <class T> bool any_of(const std::vector<T> &values, const T &v)
{
	return values.empty() ||
	       std::find(values.begin(), values.end(), v) != values.end();
}

// Whether the filters print a well-formed frame. A frame whose time or
// sender the capture did not keep passes no test of them.
bool selected(const Filters &f, const Record &r)
{
	const FrameKey key = frame_key(r.frame);
	if (!any_of(f.names, key.name) || !any_of(f.logtypes, key.logtype))
		return false;
	if (!f.pids.empty() &&
	    (!r.sender->known || !any_of(f.pids, long{r.sender->pid})))
		return false;
	if ((f.since_set || f.until_set) && !r.timed)
		return false;
	return !(f.since_set && before(r.time, f.since)) &&
	       !(f.until_set && !before(r.time, f.until));
}

} // namespace

Report::Report(const Options &opt, Capture *capture)
	: opt_(opt), capture_(capture),
	  filtering_(!opt.filters.names.empty() ||
		     !opt.filters.logtypes.empty() ||
		     !opt.filters.pids.empty() || opt.filters.since_set ||
		     opt.filters.until_set)
{
	lines_.attach(STDOUT_FILENO);
}

void Report::frame(const Record &r)
{
	++totals.frames;
	if (const char *fault = frame_fault(r.frame)) {
		++totals.malformed;
		say("conn %llu: malformed frame: %s",
		    static_cast<unsigned long long>(r.sender->conn), fault);
	} else if (!filtering_ || selected(opt_.filters, r)) {
		if (count_reached()) {
			++totals.left_out;
		} else {
			++printed_;
			record_line(r, opt_.json, &line_);
			lines_.add(line_);
			if (opt_.stats)
				counts_.add(r);
		}
	}
	// Last: a capture that fails ends the daemon, and this frame's line
	// is then out with the others.
	if (capture_ != nullptr && !capture_->add(r))
		capture_failed(errno);
}

void Report::torn(size_t bytes, uint64_t conn)
{
	++totals.torn;
	say("conn %llu: torn frame: %zu bytes dropped at end of stream",
	    static_cast<unsigned long long>(conn), bytes);
}

bool Report::count_reached() const
{
	return opt_.count >= 0 &&
	       printed_ >= static_cast<unsigned long long>(opt_.count);
}

void Report::write_outputs()
{
	if (!lines_.write_ready())
		die("cannot write standard output: " + error_text(errno));
	if (capture_ != nullptr && !capture_->write_ready())
		capture_failed(errno);
	error_output().write_ready();
}

size_t Report::backlog() const
{
	return std::max(lines_.pending(),
			capture_ ? capture_->sink().pending() : 0);
}

size_t Report::outputs(Output *out) const
{
	size_t n = 0;
	out[n++] = {lines_.fd(), lines_.pending() > 0};
	if (capture_ != nullptr)
		out[n++] = {capture_->sink().fd(),
			    capture_->sink().pending() > 0};
	return n;
}

void Report::output_gone(int fd)
{
	if (fd == lines_.fd())
		lines_.reader_gone();
	if (capture_ != nullptr && fd == capture_->sink().fd())
		capture_->sink().reader_gone();
	write_outputs();
}

void Report::keep_up()
{
	write_outputs();
	if (backlog() >= size_t{1} << 20)
		finish(-1);
}

bool Report::finish(int grace_ms)
{
	Sink *failed = nullptr;
	const bool whole = capture_ == nullptr
				   ? drain({&lines_}, grace_ms, &failed)
				   : drain({&lines_, &capture_->sink()},
					   grace_ms, &failed);
	if (failed == &lines_)
		die("cannot write standard output: " + error_text(errno));
	if (failed != nullptr && capture_ != nullptr)
		capture_failed(errno);
	if (whole)
		return true;
	totals.unprinted = lines_.units_pending();
	lines_.drop_pending();
	if (capture_ != nullptr && capture_->sink().pending() > 0) {
		say("the capture %s stopped taking records: it holds %llu of "
		    "the %llu frames received",
		    capture_->path().c_str(), capture_->captured(),
		    totals.frames);
		capture_->sink().drop_pending();
	}
	return false;
}

void Report::capture_failed(int err)
{
	release_name(); // no host reaches a daemon that is ending
	say("cannot write capture %s: %s (it holds %llu of the %llu frames "
	    "received; their lines went to standard output)",
	    capture_->path().c_str(), error_text(err).c_str(),
	    capture_->captured(), totals.frames);
	Sink *failed = nullptr;
	drain({&lines_, &error_output()}, GRACE_MS, &failed);
	release_lock();
	exit(1);
}

void Report::print_counts() const
{
	counts_.print();
}

void Report::print_summary() const
{
	char left_out[48] = "";
	if (opt_.count >= 0)
		snprintf(left_out, sizeof left_out, ", left out %llu",
			 totals.left_out);
	say("connections %llu, frames %llu, malformed %llu, torn %llu%s",
	    totals.connections, totals.frames, totals.malformed, totals.torn,
	    left_out);
	if (totals.unprinted > 0)
		say("standard output stopped taking lines: %llu frames not "
		    "printed",
		    totals.unprinted);
}
