#include "server.h"

#include "activation.h"
#include "capture.h"
#include "connection.h"
#include "failure.h"
#include "listener.h"
#include "messages.h"
#include "report.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Signals are blocked but while the loop waits (epoll_pwait, ppoll), so
// none is lost between a check and a wait; each pass takes those pending
// (a wait delivers them only when it waits, and a daemon that always has
// work never would).
sigset_t handled_signals; // SIGINT, SIGTERM, SIGHUP, SIGUSR1
sigset_t wait_mask;
volatile sig_atomic_t stop_signal, stats_asked;

void on_signal(int sig)
{
	if (sig == SIGUSR1)
		stats_asked = 1;
	else
		stop_signal = sig;
}

void take_pending_signals()
{
	const timespec now{0, 0};
	int sig;
	while ((sig = sigtimedwait(&handled_signals, nullptr, &now)) > 0)
		on_signal(sig);
}

// Until catch_signals, a stop signal interrupts what the daemon waits
// for (a capture FIFO's reader), which then fails with EINTR; the daemon
// ends as at any failure, its lock removed.
// A terminal that hangs up (SIGHUP) stops the daemon as SIGINT and
// SIGTERM do, so that it does not die with its name and lock left behind;
// unless the daemon was started with SIGHUP ignored (nohup), which stays
// so (a blocked signal is kept pending even while ignored: it is left out
// of the set too).
bool taken(int sig)
{
	struct sigaction was {};
	return sig != SIGHUP || sigaction(SIGHUP, nullptr, &was) != 0 ||
	       was.sa_handler != SIG_IGN;
}

// flags 0: no SA_RESTART, so the signal interrupts a wait.
void handle(int sig)
{
	struct sigaction sa {};
	sa.sa_handler = on_signal;
	sigaction(sig, &sa, nullptr);
}

void let_stop_signals_interrupt()
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		if (taken(sig))
			handle(sig);
}

void catch_signals()
{
	sigemptyset(&handled_signals);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
		if (taken(sig))
			sigaddset(&handled_signals, sig);
	sigprocmask(SIG_BLOCK, &handled_signals, &wait_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
		if (sigismember(&handled_signals, sig))
			handle(sig);
	signal(SIGPIPE, SIG_IGN);
}

// Hosts keep their connections for life: the daemon takes as many
// descriptors as it may.
void raise_descriptor_limit()
{
	rlimit lim{};
	if (getrlimit(RLIMIT_NOFILE, &lim) == 0 &&
	    lim.rlim_cur < lim.rlim_max) {
		lim.rlim_cur = lim.rlim_max;
		setrlimit(RLIMIT_NOFILE, &lim);
	}
}

// Frames read from one connection in a pass: a connection that always
// has data waits its turn like the others, so a quiet host's frame and
// a stop signal are seen within a pass.
constexpr size_t FRAMES_PER_PASS = 32;
// Connections taken from the listener's queue in a pass, for the same
// reason.
constexpr int ACCEPT_BATCH = 64;
// Past this much output not yet taken, the daemon reads no more until
// the outputs catch up: its hosts wait, not its memory.
constexpr size_t BACKLOG_LIMIT = size_t{8} << 20;

// An output as the epoll set holds it. Its errors and hang-ups are always
// reported (a pipe's write end reports an error once its reader has
// gone); room (EPOLLOUT) is asked for only while it lags.
struct OutputWatch {
	int fd = -1;
	uint32_t events = 0;
	bool watched = false; // false: a file or device, which epoll refuses
};

// The set the loop waits on is kept by the kernel (epoll, level-triggered:
// a connection left with bytes after its FRAMES_PER_PASS stays ready for
// the next pass), so a pass costs what is ready, not what is open.
struct Server {
	Server(int l, Report &r, bool p)
		: listener(l), passed(p), report(r),
		  epoll(epoll_create1(EPOLL_CLOEXEC))
	{
		if (epoll < 0)
			throw Failure("cannot serve: epoll: " +
				      error_text(errno));
	}
	~Server() { close(epoll); }
	Server(const Server &) = delete;
	Server &operator=(const Server &) = delete;

	int listener;
	// Passed by a service manager, which keeps it: its queue outlives
	// the daemon.
	bool passed;
	Report &report;
	int epoll;
	// Held by pointer: each is the epoll data of its descriptor.
	std::vector<std::unique_ptr<Connection>> conns;
	bool listening = false; // the listener is in the epoll set
	// At the descriptor limit the listener leaves the epoll set until a
	// connection closes: it would stay readable, and the loop spin.
	bool at_limit = false;
	bool told_limit = false;
	// An output took less than it was given: wait until it takes more.
	bool outputs_full = false;
	OutputWatch outputs[2];		// standard output, the capture
	std::vector<epoll_event> ready; // kept for its memory
};

bool watch(const Server &s, int op, int fd, uint32_t events, void *data)
{
	epoll_event ev{};
	ev.events = events;
	ev.data.ptr = data;
	return epoll_ctl(s.epoll, op, fd, &ev) == 0;
}

// At the descriptor limit: the listener leaves the epoll set until a
// connection closes, and standard error says so once.
void note_limit(Server &s)
{
	s.at_limit = true;
	if (s.told_limit)
		return;
	rlimit lim{};
	getrlimit(RLIMIT_NOFILE, &lim);
	say("at the descriptor limit (%llu): new connections wait until one "
	    "closes",
	    static_cast<unsigned long long>(lim.rlim_cur));
	s.told_limit = true;
}

// Reads all that a connection's host sent and closes it. Shut for reading
// first, it takes no more bytes (its host's next write fails), so what it
// holds is final.
void read_to_end(Server &s, Connection &c)
{
	shutdown(c.fd, SHUT_RD);
	while (read_some(c, s.report, 64) == READ_SOME)
		;
	close_connection(c, s.report);
}

// Takes up to ACCEPT_BATCH queued connections; true when more may wait.
bool accept_ready(Server &s)
{
	for (int n = 0; n < ACCEPT_BATCH; ++n) {
		auto c = std::make_unique<Connection>();
		if (!accept_connection(s.listener,
				       s.report.totals.connections + 1,
				       c.get())) {
			if (errno == EMFILE || errno == ENFILE)
				note_limit(s);
			return false;
		}
		++s.report.totals.connections;
		// Closing the descriptor takes it out of the set again.
		if (!watch(s, EPOLL_CTL_ADD, c->fd, EPOLLIN, c.get())) {
			// The kernel's limit on watches: as at the descriptor
			// limit, no more until one closes.
			say("conn %llu: cannot wait on it (%s): read and "
			    "closed",
			    static_cast<unsigned long long>(c->sender.conn),
			    error_text(errno).c_str());
			read_to_end(s, *c);
			s.at_limit = true;
			return true;
		}
		s.conns.push_back(std::move(c));
	}
	return true;
}

void drop_closed(Server &s)
{
	const size_t before = s.conns.size();
	s.conns.erase(std::remove_if(s.conns.begin(), s.conns.end(),
				     [](const std::unique_ptr<Connection> &c) {
					     return c->fd < 0;
				     }),
		      s.conns.end());
	if (s.conns.size() < before)
		s.at_limit = false;
}

void write_outputs(Server &s)
{
	s.report.write_outputs();
	s.outputs_full = s.report.backlog() > 0;
}

// The listener is in the set unless the descriptor limit is reached.
void update_listener(Server &s)
{
	if (s.listening == !s.at_limit)
		return;
	s.listening = !s.at_limit;
	watch(s, s.listening ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, s.listener,
	      EPOLLIN, &s.listener);
}

// A capture that failed is an output no more: its watch leaves the set (a
// FIFO whose reader went away would report an error at every wait). Its
// descriptor stays open to the end, so the number is still the capture's.
void forget_output(Server &s, OutputWatch &w)
{
	if (w.watched)
		epoll_ctl(s.epoll, EPOLL_CTL_DEL, w.fd, nullptr);
	w = OutputWatch{};
}

// Each output in the set, asking for room while it lags; true when one
// that lags cannot be watched (a file: always ready, as poll says).
bool update_outputs(Server &s)
{
	Output out[2];
	const size_t n = s.report.outputs(out);
	for (size_t i = n; i < 2; ++i)
		forget_output(s, s.outputs[i]);
	bool unwatched_waits = false;
	for (size_t i = 0; i < n; ++i) {
		OutputWatch &w = s.outputs[i];
		const uint32_t events = s.outputs_full && out[i].waiting
						? uint32_t{EPOLLOUT}
						: 0;
		if (w.fd != out[i].fd) {
			// The first pass, or a capture rotated into a new file
			// (the old descriptor is closed, and out of the set).
			w.fd = out[i].fd;
			w.events = events;
			w.watched = watch(s, EPOLL_CTL_ADD, w.fd, events, &w);
		} else if (w.watched && w.events != events) {
			w.events = events;
			watch(s, EPOLL_CTL_MOD, w.fd, events, &w);
		}
		unwatched_waits |= !w.watched && events != 0;
	}
	return unwatched_waits;
}

// Outputs only, while the backlog keeps the daemon from reading: until
// one takes more, has gone, or a signal comes.
void wait_for_outputs(Server &s)
{
	Output out[2];
	const size_t n = s.report.outputs(out);
	pollfd fds[2];
	for (size_t i = 0; i < n; ++i)
		fds[i] = {out[i].fd,
			  static_cast<short>(out[i].waiting ? POLLOUT : 0), 0};
	if (ppoll(fds, n, nullptr, &wait_mask) <= 0)
		return;
	for (size_t i = 0; i < n; ++i)
		if (fds[i].revents & (POLLERR | POLLHUP))
			s.report.output_gone(fds[i].fd);
	write_outputs(s);
}

// One pass: waits until a host, the listener or an output is ready (or a
// signal comes), reads each ready connection once, and then writes what
// the outputs take: a line read in this pass is out by its end unless an
// output lags.
void serve_once(Server &s)
{
	if (s.report.backlog() >= BACKLOG_LIMIT) {
		wait_for_outputs(s);
		return;
	}
	update_listener(s);
	const bool unwatched_waits = update_outputs(s);
	s.ready.resize(s.conns.size() + 3); // and the listener, two outputs
	const int ready = epoll_pwait(s.epoll, s.ready.data(),
				      static_cast<int>(s.ready.size()),
				      unwatched_waits ? 0 : -1, &wait_mask);
	if (ready < 0)
		return; // a signal
	bool accepting = false, closed = false, room = unwatched_waits;
	for (int i = 0; i < ready; ++i) {
		const epoll_event &ev = s.ready[static_cast<size_t>(i)];
		if (ev.data.ptr == &s.listener) {
			accepting = true;
		} else if (ev.data.ptr == &s.outputs[0] ||
			   ev.data.ptr == &s.outputs[1]) {
			const auto *w = static_cast<OutputWatch *>(ev.data.ptr);
			if (ev.events & (EPOLLERR | EPOLLHUP))
				s.report.output_gone(w->fd);
			room = true;
		} else {
			auto &c = *static_cast<Connection *>(ev.data.ptr);
			if (read_some(c, s.report, FRAMES_PER_PASS) ==
			    READ_ENDED) {
				close_connection(c, s.report);
				closed = true;
			}
		}
	}
	if (closed)
		drop_closed(s);
	if (accepting)
		accept_ready(s);
	if (!s.outputs_full || room)
		write_outputs(s);
}

// At a stop: no host can find the daemon or reach it any more, and all
// that hosts did send is read, from every connection, those still in the
// listener's queue included.
void drain_at_stop(Server &s)
{
	release_name();
	// A connect already on its way is refused. A passed socket is left
	// as it is, shared with its service manager: what waits in its queue
	// is the next daemon's.
	if (!s.passed)
		shutdown(s.listener, SHUT_RD);
	bool more;
	do {
		s.at_limit = false;
		// More wait in the queue when the batch was full, or when the
		// descriptor limit stopped it: closing these makes room.
		more = !s.passed &&
		       (accept_ready(s) || (s.at_limit && !s.conns.empty()));
		for (const std::unique_ptr<Connection> &c : s.conns)
			read_to_end(s, *c);
		drop_closed(s);
	} while (more);
	close(s.listener);
}

// The end of every way out once the daemon serves, its outputs written
// out: its name goes, its counts and summary are said, and its lock goes
// last.
void end_serving(const Options &opt, const Report &report)
{
	release_name();
	make_room_on_standard_error(GRACE_MS);
	if (opt.stats)
		report.print_counts();
	report.print_summary();
	drain({&error_output()}, GRACE_MS);
	release_lock(); // last: from here another daemon may serve the name
}

// Serves until a stop signal or --count, then reads what the hosts sent
// and writes out every line; true when the outputs took them all.
bool serve_until_stop(const Options &opt, Server &s, Report &report)
{
	for (;;) {
		take_pending_signals();
		if (stats_asked) {
			stats_asked = 0;
			if (opt.stats)
				report.print_counts();
			else
				say("frames are counted with --stats only");
		}
		if (stop_signal || report.count_reached())
			break;
		serve_once(s);
	}
	drain_at_stop(s);
	report.end_attempts();
	return report.finish(GRACE_MS);
}

// The daemon holding its socket's name (or a passed socket): it opens its
// outputs and serves. The way out of a failure once it serves: no host
// reaches it any more, the lines of every frame received are written out,
// and it says what failed and what the capture holds. A capture that
// failed is no such failure: the daemon serves on without it, and its
// stop says so and ends with status 1.
int serve_outputs(const Options &opt, int passed)
{
	// A FIFO's open waits for a reader: a stop signal ends that wait.
	let_stop_signals_interrupt();
	std::unique_ptr<Capture> capture;
	if (!opt.capture_path.empty())
		capture = std::make_unique<Capture>(
			opt.capture_path, opt.rotate_size, opt.rotate_count);
	catch_signals();
	raise_descriptor_limit();

	Report report(opt, capture.get());
	Server s(passed >= 0 ? passed : listen_at(opt.socket_path), report,
		 passed >= 0);
	if (passed < 0)
		say("listening on %s", opt.socket_path.c_str());
	bool whole;
	try {
		whole = serve_until_stop(opt, s, report);
	} catch (const Failure &f) {
		release_name();
		report.write_out_at_failure(f.what());
		end_serving(opt, report);
		return 1;
	}
	end_serving(opt, report);
	return whole && !report.capture_failed() ? 0 : 1;
}

} // namespace

int serve(const Options &opt)
{
	const int passed = passed_listener(opt.socket_path);
	if (passed < 0)
		lock_socket_name(opt.socket_path);
	try {
		return serve_outputs(opt, passed);
	} catch (const Failure &f) {
		// Before the daemon serves: why, then its name and its lock go.
		release_name();
		say("%s", f.what());
		drain({&error_output()}, GRACE_MS);
		release_lock();
		return 1;
	}
}
