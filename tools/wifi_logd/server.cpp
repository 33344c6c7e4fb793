#include "server.h"

#include "activation.h"
#include "capture.h"
#include "connection.h"
#include "listener.h"
#include "messages.h"
#include "report.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Signals are blocked but while ppoll waits, so none is lost between a
// check and a wait; each pass takes those pending (ppoll delivers them
// only when it waits, and a daemon that always has work never would).
sigset_t handled_signals; // SIGINT, SIGTERM, SIGUSR1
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
void let_stop_signals_interrupt()
{
	struct sigaction sa {};
	sa.sa_handler = on_signal; // no SA_RESTART
	for (int sig : {SIGINT, SIGTERM})
		sigaction(sig, &sa, nullptr);
}

void catch_signals()
{
	sigemptyset(&handled_signals);
	for (int sig : {SIGINT, SIGTERM, SIGUSR1})
		sigaddset(&handled_signals, sig);
	sigprocmask(SIG_BLOCK, &handled_signals, &wait_mask);
	struct sigaction sa {};
	sa.sa_handler = on_signal;
	for (int sig : {SIGINT, SIGTERM, SIGUSR1})
		sigaction(sig, &sa, nullptr);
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
// While hosts keep the daemon busy, output is written in writes of this
// much; the rest goes as soon as there is nothing to read.
constexpr size_t WRITE_AT = size_t{64} << 10;

struct Server {
	Server(int l, Report &r, bool p) : listener(l), passed(p), report(r) {}

	int listener;
	// Passed by a service manager, which keeps it: its queue outlives
	// the daemon.
	bool passed;
	Report &report;
	std::vector<Connection> conns;
	// At the descriptor limit the listener is left out of the poll until
	// a connection closes: it would stay readable, and the loop spin.
	bool at_limit = false;
	bool told_limit = false;
	// An output took less than it was given: wait until it takes more.
	bool outputs_full = false;
	std::vector<pollfd> fds; // kept for its memory
};

// At the descriptor limit: the listener leaves the poll until a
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

// Takes up to ACCEPT_BATCH queued connections; true when more may wait.
bool accept_ready(Server &s)
{
	for (int n = 0; n < ACCEPT_BATCH; ++n) {
		Connection c;
		if (!accept_connection(s.listener,
				       s.report.totals.connections + 1, &c)) {
			if (errno == EMFILE || errno == ENFILE)
				note_limit(s);
			return false;
		}
		++s.report.totals.connections;
		s.conns.push_back(c);
	}
	return true;
}

void drop_closed(Server &s)
{
	const size_t before = s.conns.size();
	s.conns.erase(
		std::remove_if(s.conns.begin(), s.conns.end(),
			       [](const Connection &c) { return c.fd < 0; }),
		s.conns.end());
	if (s.conns.size() < before)
		s.at_limit = false;
}

void write_outputs(Server &s)
{
	s.report.write_outputs();
	s.outputs_full = s.report.backlog() > 0;
}

// One pass: waits until a host, the listener or an output is ready (or a
// signal comes), then reads each ready connection once. Output waiting to
// be written is written when nothing is ready to read.
void serve_once(Server &s)
{
	if (s.report.backlog() >= WRITE_AT)
		write_outputs(s);
	const bool reading = s.report.backlog() < BACKLOG_LIMIT;
	std::vector<pollfd> &fds = s.fds;
	fds.assign(1, {reading && !s.at_limit ? s.listener : -1, POLLIN, 0});
	for (const Connection &c : s.conns)
		fds.push_back({reading ? c.fd : -1, POLLIN, 0});
	int out[2];
	const size_t outputs = s.outputs_full ? s.report.poll_fds(out) : 0;
	for (size_t i = 0; i < outputs; ++i)
		fds.push_back({out[i], POLLOUT, 0});
	const timespec now{0, 0};
	const bool unwritten = s.report.backlog() > 0 && !s.outputs_full;
	const int ready = ppoll(fds.data(), fds.size(),
				unwritten ? &now : nullptr, &wait_mask);
	if (ready == 0 || (ready > 0 && outputs > 0))
		write_outputs(s);
	if (ready <= 0)
		return; // nothing to read, or a signal
	for (size_t i = 0; i < s.conns.size(); ++i)
		if (fds[i + 1].revents != 0 &&
		    read_some(s.conns[i], s.report, FRAMES_PER_PASS) ==
			    READ_ENDED)
			close_connection(s.conns[i], s.report);
	drop_closed(s);
	if (fds[0].revents & POLLIN)
		accept_ready(s);
}

// At a stop: no host can find the daemon or reach it any more, and all
// that hosts did send is read, from every connection, those still in the
// listener's queue included. A connection shut for reading takes no
// more bytes (its host's next write fails), so what it holds is final.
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
		for (Connection &c : s.conns) {
			shutdown(c.fd, SHUT_RD);
			while (read_some(c, s.report, 64) == READ_SOME)
				;
			close_connection(c, s.report);
		}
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

} // namespace

int serve(const Options &opt)
{
	const int passed = passed_listener(opt.socket_path);
	if (passed < 0)
		lock_socket_name(opt.socket_path);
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
	// From here a failure first writes out the lines of every frame
	// received, and says what the capture holds.
	set_way_out([&opt, &report](const std::string &what) {
		release_name(); // no host reaches a daemon that is ending
		report.write_out_at_failure(what);
		end_serving(opt, report);
	});
	if (passed < 0)
		say("listening on %s", opt.socket_path.c_str());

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
	const bool whole = report.finish(GRACE_MS);
	set_way_out(nullptr); // the step holds the report, which ends here
	end_serving(opt, report);
	return whole ? 0 : 1;
}
