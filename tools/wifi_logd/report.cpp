#include "report.h"

#include "failure.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool before(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec ||
	       (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

template <class T, class V>
bool any_of(const std::vector<T> &values, const V &v)
{
	return values.empty() ||
	       std::find(values.begin(), values.end(), v) != values.end();
}

// Whether the frame passes --iface and --grep. A black-box report names
// no interface; --grep looks at an event's text or a report's message.
bool text_selected(const Filters &f, const FrameView &v)
{
	if (f.ifaces.empty() && f.greps.empty())
		return true;
	if (!f.ifaces.empty() &&
	    (!v.is_event || !any_of(f.ifaces, event_interface(v.text))))
		return false;
	if (f.greps.empty())
		return true;
	const std::string text(v.text);
	return std::any_of(f.greps.begin(), f.greps.end(),
			   [&](const auto &p) { return p->matches(text); });
}

// Whether the filters print a well-formed frame. A frame whose time or
// sender the capture did not keep passes no test of them.
bool selected(const Filters &f, const FrameView &v, const Record &r)
{
	if (!any_of(f.names, v.name) || !any_of(f.logtypes, int{v.logtype}) ||
	    !text_selected(f, v))
		return false;
	if (!f.pids.empty() &&
	    (!r.sender->known || !any_of(f.pids, long{r.sender->pid})))
		return false;
	if ((f.since_set || f.until_set) && !r.timed)
		return false;
	return !(f.since_set && before(r.time, f.since)) &&
	       !(f.until_set && !before(r.time, f.until));
}

// Where the lines go when the capture takes standard output.
int lines_nowhere()
{
	const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		throw Failure("cannot open /dev/null for the lines: " +
			      error_text(errno));
	return fd;
}

} // namespace

Report::Report(const Options &opt, Capture *capture, Lines lines)
	: opt_(opt), capture_(capture),
	  filtering_(!opt.filters.names.empty() ||
		     !opt.filters.logtypes.empty() ||
		     !opt.filters.pids.empty() || opt.filters.since_set ||
		     opt.filters.until_set || !opt.filters.ifaces.empty() ||
		     !opt.filters.greps.empty())
{
	// Standard output is attached once: a pipe's is opened anew to be
	// written without blocking, and a report of one device of thousands
	// must hold no descriptor.
	if (lines == PRINTED)
		lines_.attach(capture != nullptr &&
					      capture->on_standard_output()
				      ? lines_nowhere()
				      : STDOUT_FILENO);
	if (!opt.timeline_path.empty())
		timeline_ = std::make_unique<Timeline>();
	new_views();
	if (opt.attempts || timeline_ || summary_ || grid_)
		attempts_ = std::make_unique<Attempts>(timeline_ != nullptr);
}

void Report::new_views()
{
	if (opt_.summary)
		summary_ = std::make_unique<Summary>();
	if (!opt_.grid_path.empty())
		grid_ = std::make_unique<Grid>(
			opt_.grid_by_device ? Grid::BY_DEVICE : Grid::BY_BSSID);
}

// With --attempts or one of the views of them, the attempts are the
// output, in place of the frame lines.
bool Report::attempts_are_output() const
{
	return attempts_ != nullptr;
}

void Report::begin_device(const std::string &device)
{
	origin_ = true;
	device_ = device;
}

void Report::end_device()
{
	if (!attempts_)
		return;
	attempts_->close_all();
	take_ended_attempts();
	attempt_events_before_ += attempts_->attempt_events();
	attempts_ = std::make_unique<Attempts>(timeline_ != nullptr);
}

// What names a frame's place in a message: its capture, when there are
// many.
std::string Report::where() const
{
	return origin_ && !capture_name_.empty() ? capture_name_ + ": " : "";
}

void Report::begin_capture(const std::string &capture)
{
	origin_ = true;
	capture_name_ = capture;
}

void Report::take_in(Report &other)
{
	Totals &t = totals;
	t.frames += other.totals.frames;
	t.malformed += other.totals.malformed;
	t.torn += other.totals.torn;
	t.skipped += other.totals.skipped;
	t.connections += other.totals.connections;
	other.totals = Totals();
	attempt_events_before_ += other.attempt_events_before_;
	other.attempt_events_before_ = 0;
	if (summary_)
		summary_->merge(*other.summary_);
	if (grid_)
		grid_->merge(*other.grid_);
	other.new_views();
}

void Report::write_fleet_views()
{
	if (summary_) {
		summary_->write(opt_.json, &line_);
		lines_.add(line_);
	}
	if (grid_ && !grid_->write(opt_.grid_path))
		throw Failure("cannot write the grid " + opt_.grid_path + ": " +
			      error_text(errno));
}

// The supplicant's events, and the bridge's reports (title "attach")
// that say its supplicant went.
void Report::attempts_frame(const FrameView &v, const Record &r)
{
	if (v.is_event)
		attempts_->event(v.text.data(), v.text.size(), r.timed, r.time);
	else if (v.name == "attach")
		attempts_->bridge_report(v.text.data(), v.text.size(), r.timed,
					 r.time);
	else
		return;
	take_ended_attempts();
}

void Report::take_ended_attempts()
{
	std::vector<Attempt> &ended = attempts_->ended();
	for (Attempt &a : ended) {
		if (origin_) {
			a.device = device_;
			a.capture = capture_name_;
		}
		if (opt_.attempts) {
			attempt_line(a, opt_.json, &line_);
			lines_.add(line_);
		}
		if (timeline_)
			timeline_->add(a);
		if (summary_)
			summary_->add(a);
		if (grid_)
			grid_->add(a);
	}
	ended.clear();
}

namespace {

std::string joined(const std::vector<std::string> &few)
{
	std::string all;
	for (const std::string &s : few)
		all += (all.empty() ? "" : ", ") + quoted(s);
	return all.empty() ? "none" : all;
}

} // namespace

void Report::end_attempts()
{
	if (!attempts_)
		return;
	attempts_->close_all();
	take_ended_attempts();
	say_why_no_attempts();
}

// A view that found no attempt says what it got and what likely went
// wrong.
void Report::say_why_no_attempts() const
{
	const Attempts::Seen &s = attempts_->seen();
	// No frame at all: the summary says so.
	if (s.attempt_events > 0 || attempt_events_before_ > 0 ||
	    totals.frames == 0)
		return;
	if (s.events == 0)
		say("no attempt events: none of the %llu frames is a "
		    "supplicant "
		    "event",
		    totals.frames);
	else if (s.in_other_forms > 0)
		say("no attempt events: %llu of the %llu events hold an "
		    "attempt's step in a form the view does not read (a log's "
		    "prefix before it, or no interface first): it reads "
		    "\"IFNAME EVENT\", as the library files a supplicant's "
		    "lines",
		    s.in_other_forms, s.events);
	else
		say("no attempt events among the %llu events (names %s; "
		    "interfaces %s): the filter list must hold the names the "
		    "README's \"Connection attempts\" lists",
		    s.events, joined(s.names).c_str(),
		    joined(s.interfaces).c_str());
}

void Report::write_timeline(const std::string &path) const
{
	if (!timeline_)
		return;
	if (!timeline_->write(path))
		throw Failure("cannot write the timeline " + path + ": " +
			      error_text(errno));
	if (timeline_->left_out() > 0)
		say("the timeline %s draws the first %llu attempts: %llu more "
		    "not drawn",
		    path.c_str(), timeline_->drawn(), timeline_->left_out());
}

void Report::frame(const Record &r)
{
	++totals.frames;
	const FrameView v = view_frame(r.frame);
	if (v.fault != nullptr) {
		++totals.malformed;
		say("%sconn %llu: malformed frame: %s", where().c_str(),
		    static_cast<unsigned long long>(r.sender->conn), v.fault);
	} else if (!filtering_ || selected(opt_.filters, v, r)) {
		if (attempts_)
			attempts_frame(v, r);
		if (attempts_are_output()) {
			if (opt_.stats)
				counts_.add(v, *r.sender);
		} else if (opt_.tail > 0) {
			keep_for_tail(r);
		} else if (count_reached()) {
			++totals.left_out;
		} else {
			print(r, v);
		}
	}
	// Last: a capture that fails stops with this frame left out of it,
	// its line out as any other.
	if (capturing() && !capture_->add(r))
		stop_capture();
}

void Report::print(const Record &r, const FrameView &v)
{
	++printed_;
	record_line(r, v, opt_.json, &line_);
	lines_.add(line_);
	if (opt_.stats)
		counts_.add(v, *r.sender);
}

// The ring grows to --tail frames, no further, then each new frame takes
// the oldest one's place, and that one is left out.
void Report::keep_for_tail(const Record &r)
{
	const size_t most = static_cast<size_t>(opt_.tail);
	Kept *slot;
	if (tail_.size() < most) {
		if (tail_.size() == tail_.capacity())
			tail_.reserve(std::min(
				most, std::max<size_t>(64, 2 * tail_.size())));
		slot = &tail_.emplace_back();
	} else {
		slot = &tail_[tail_oldest_];
		tail_oldest_ = (tail_oldest_ + 1) % most;
		++totals.left_out;
	}
	memcpy(slot->frame, r.frame, sizeof slot->frame);
	slot->timed = r.timed;
	slot->time = r.time;
	slot->sender = *r.sender;
}

// The kept frames, oldest first, as their lines would have come; the
// outputs are waited for as a decode waits for them.
void Report::print_tail()
{
	for (size_t i = 0; i < tail_.size(); ++i) {
		const Kept &k = tail_[(tail_oldest_ + i) % tail_.size()];
		print({k.frame, k.timed, k.time, &k.sender},
		      view_frame(k.frame));
		keep_up();
	}
	tail_.clear();
	tail_oldest_ = 0;
}

void Report::torn(size_t bytes, uint64_t conn)
{
	++totals.torn;
	say("%sconn %llu: torn frame: %zu bytes dropped at end of stream",
	    where().c_str(), static_cast<unsigned long long>(conn), bytes);
}

bool Report::count_reached() const
{
	return opt_.count >= 0 &&
	       printed_ >= static_cast<unsigned long long>(opt_.count);
}

void Report::write_outputs()
{
	if (!lines_.write_ready())
		throw Failure("cannot write standard output: " +
			      error_text(errno));
	if (capturing() && !capture_->write_ready())
		stop_capture();
	error_output().write_ready();
}

size_t Report::backlog() const
{
	return std::max(lines_.pending(),
			capturing() ? capture_->sink().pending() : 0);
}

size_t Report::outputs(Output *out) const
{
	size_t n = 0;
	out[n++] = {lines_.fd(), lines_.pending() > 0};
	if (capturing())
		out[n++] = {capture_->sink().fd(),
			    capture_->sink().pending() > 0};
	return n;
}

void Report::output_gone(int fd)
{
	if (fd == lines_.fd())
		lines_.reader_gone();
	if (capturing() && fd == capture_->sink().fd())
		capture_->sink().reader_gone();
	write_outputs();
}

void Report::keep_up()
{
	write_outputs();
	if (backlog() >= size_t{1} << 20)
		write_all(-1);
}

bool Report::drain_outputs(int grace_ms, Sink **failed)
{
	return capturing()
		       ? drain({&lines_, &capture_->sink()}, grace_ms, failed)
		       : drain({&lines_}, grace_ms, failed);
}

void Report::give_up_lines()
{
	totals.unprinted += lines_.units_pending();
	lines_.drop_pending();
}

// What the capture could not write is dropped. A file that kept none of
// the frames received would read as a clean empty capture, so it is
// settled as a failed capture's is (when the daemon ends on another
// output's failure, the capture's own may not have been seen yet).
void Report::give_up_capture()
{
	if (capture_ == nullptr)
		return;
	capture_->sink().drop_pending();
	if (capture_->failed() || capture_->kept() >= totals.frames)
		return;
	const std::string settled = capture_->give_up();
	if (!settled.empty())
		say("%s", settled.c_str());
}

bool Report::finish(int grace_ms)
{
	print_tail();
	return write_all(grace_ms);
}

// A capture that fails here stops as it does while the daemon serves, and
// the lines are written on.
bool Report::write_all(int grace_ms)
{
	Sink *failed = nullptr;
	bool whole;
	while (!(whole = drain_outputs(grace_ms, &failed)) && failed) {
		if (failed == &lines_)
			throw Failure("cannot write standard output: " +
				      error_text(errno));
		capture_->write_failed(errno);
		stop_capture();
		failed = nullptr;
	}
	if (!whole)
		give_up_lines();
	if (!capturing())
		return whole;
	const bool capture_whole = capture_->sink().pending() == 0;
	give_up_capture();
	say("the capture %s %s%s", capture_->name().c_str(),
	    capture_whole ? "holds " : "stopped taking records: it holds ",
	    capture_holds().c_str());
	return whole;
}

void Report::write_out_at_failure(const std::string &what)
{
	Sink *failed = nullptr; // a capture that failed is drained no more
	while (!drain_outputs(GRACE_MS, &failed)) {
		// The output that failed is given up, and the others written
		// on; when one took nothing for the grace, all are.
		const bool all = failed == nullptr;
		if (all || failed == &lines_)
			give_up_lines();
		if (all || failed != &lines_)
			give_up_capture();
		failed = nullptr;
	}
	if (capture_ == nullptr)
		say("%s", what.c_str());
	else if (capture_failing_)
		say("%s (it holds %s)", what.c_str(), capture_holds().c_str());
	else
		say("%s (the capture %s holds %s)", what.c_str(),
		    capture_->name().c_str(), capture_holds().c_str());
}

// How many of the frames received the capture's files hold, and, when
// rotation removed the oldest, how many it wrote.
std::string Report::capture_holds() const
{
	const unsigned long long kept = capture_->kept();
	const unsigned long long written = capture_->captured();
	std::string text = std::to_string(kept) + " of the " +
			   std::to_string(totals.frames) + " frames received";
	if (kept < written)
		text += "; it wrote " + std::to_string(written) +
			", the oldest files rotated away";
	return text;
}

// The capture failed: standard error says so at once, and what it holds.
// It takes no more (a full disk does not empty itself, and a retry would
// leave gaps no one sees), while the daemon serves on: its hosts, lines and
// views go on as before, and its stop says the capture failed. A capture
// on standard output is standard output failing, which ends the daemon as
// a failed write of the lines does.
void Report::stop_capture()
{
	if (capture_->on_standard_output()) {
		capture_failing_ = true;
		throw Failure(capture_->failure());
	}
	const std::string settled = capture_->give_up();
	say("%s (it holds %s): the capture stops here, the lines go on",
	    capture_->failure().c_str(), capture_holds().c_str());
	if (!settled.empty())
		say("%s", settled.c_str());
}

bool Report::capture_failed() const
{
	return capture_ != nullptr && capture_->failed();
}

bool Report::capturing() const
{
	return capture_ != nullptr && !capture_->failed();
}

void Report::print_counts() const
{
	counts_.print();
}

void Report::print_summary() const
{
	char connections[32] = "unknown";
	if (totals.connections_known)
		snprintf(connections, sizeof connections, "%llu",
			 totals.connections);
	char left_out[64] = "";
	if (totals.rest_unread)
		snprintf(left_out, sizeof left_out,
			 ", the rest not read (--count)");
	else if (opt_.count >= 0)
		snprintf(left_out, sizeof left_out, ", left out %llu",
			 totals.left_out);
	else if (opt_.tail > 0)
		snprintf(left_out, sizeof left_out,
			 ", left out %llu (--tail %ld)", totals.left_out,
			 opt_.tail);
	char skipped[64] = "";
	if (totals.skipped > 0)
		snprintf(skipped, sizeof skipped,
			 ", skipped %llu packets of other link types",
			 totals.skipped);
	say("connections %s, frames %llu, malformed %llu, torn %llu%s%s",
	    connections, totals.frames, totals.malformed, totals.torn, left_out,
	    skipped);
	if (capture_failed())
		say("the capture %s failed and stopped: it holds %s (%s)",
		    capture_->name().c_str(), capture_holds().c_str(),
		    capture_->failure().c_str());
	if (totals.unprinted > 0)
		say("standard output stopped taking lines: %llu frames not "
		    "printed",
		    totals.unprinted);
	if (error_lines_dropped() > 0)
		say("standard error fell behind: %llu of its lines dropped",
		    error_lines_dropped());
}
