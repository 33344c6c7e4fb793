// wifi_logd: a development log daemon. It listens on the library's socket,
// reads 728-byte frames from any number of hosts, checks each against the
// frame layout and prints one line per frame (readable, or JSON). It can
// keep a binary capture of what it received and decode one later.
#include "cli.h"
#include "fixed_paths.h"
#include "frame_text.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char PROG[] = "wifi_logd";
const char USAGE[] =
	"usage: wifi_logd [--socket PATH] [--json] [--capture FILE]\n"
	"                 [--count N]\n"
	"       wifi_logd --decode FILE [--json]\n"
	"       wifi_logd --help | --version\n";
const char ABOUT[] =
	"Serves the library's socket and prints one line a frame. This\n"
	"build's socket is " WIFI_LOG_SOCKET " (--socket: PATH instead).\n"
	"--json: one JSON object a frame; --capture: keeps the frames as\n"
	"received; --count: stops after N frames; --decode: prints a\n"
	"capture. SIGINT or SIGTERM stops it, reading first what hosts\n"
	"already wrote. Started with standard output closed, it serves and\n"
	"its lines go nowhere.\n"
	"\n"
	"Exit status: 0 after a stop or a whole decode; 1 when it cannot\n"
	"serve, read or write (it says why on standard error); 2 for a wrong\n"
	"command line.\n";

struct Options {
	std::string socket_path = WIFI_LOG_SOCKET;
	std::string capture_path;
	std::string decode_path;
	bool json = false;
	long count = -1; // stop after this many whole frames; -1: never
};

struct Stats {
	unsigned long connections = 0, frames = 0, malformed = 0, torn = 0;
	unsigned long unprinted = 0; // lines given up at a stop
};

volatile sig_atomic_t stop_signal;

void on_stop_signal(int sig)
{
	stop_signal = sig;
}

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The socket name this daemon serves: removed on every way out, unless
// another daemon has taken it since.
struct ServedName {
	std::string path;
	struct stat bound {};
	bool held = false;
};
ServedName served;

void release_name()
{
	struct stat now;
	if (served.held && lstat(served.path.c_str(), &now) == 0 &&
	    same_file(now, served.bound))
		unlink(served.path.c_str());
	served.held = false;
}

// The lock file this daemon holds (PATH.lock): removed as the very last
// step of every way out, while still locked. A daemon that opened it
// before then finds, once it has the lock, that the name no longer leads
// to its file, and starts over (see lock_name).
struct HeldLock {
	int dir = -1; // the socket's directory: the lock file's name is in it
	std::string name;
	int fd = -1;
};
HeldLock held_lock;

void release_lock()
{
	const HeldLock &l = held_lock;
	struct stat now, mine;
	if (l.fd >= 0 && fstat(l.fd, &mine) == 0 &&
	    fstatat(l.dir, l.name.c_str(), &now, 0) == 0 &&
	    same_file(now, mine))
		unlinkat(l.dir, l.name.c_str(), 0);
	held_lock.fd = -1; // the lock goes with the process
}

// Ends the daemon with status 1, its name and then its lock gone.
[[noreturn]] void end_failed()
{
	release_name();
	release_lock();
	exit(1);
}

// Says what failed and exits 1; for a failure at one of the build's fixed
// paths, a line on what to use when it is missing follows.
[[noreturn]] void die(const std::string &what, const char *fixed_path = nullptr)
{
	release_name(); // first: no host reaches a daemon that is ending
	fprintf(stderr, "wifi_logd: %s\n", what.c_str());
	if (fixed_path)
		say_if_fixed_path_missing(PROG, fixed_path);
	end_failed();
}

std::string error_text(int err)
{
	return strerror(err);
}

bool write_all(int fd, const void *buf, size_t len)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

// The signal mask that ppoll opens while it waits: the stop signals are
// blocked everywhere else, so none is lost between a check and a wait.
sigset_t wait_mask;
sigset_t stop_signals; // SIGINT, SIGTERM

// Takes a stop signal that is pending. ppoll delivers one only when it
// waits: a call that finds a descriptor ready returns with the signal
// still pending, so a daemon that always has work would never stop.
void take_pending_stop()
{
	const timespec now{0, 0};
	const int sig = sigtimedwait(&stop_signals, nullptr, &now);
	if (sig > 0)
		stop_signal = sig;
}

// How long output may take to drain once a stop signal came.
constexpr int STOP_GRACE_MS = 2000;

long ms_until(const timespec &deadline)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (deadline.tv_sec - now.tv_sec) * 1000 +
	       (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// Standard output, buffered here and written only when it can take more,
// so that a stop signal ends even a wait for a reader that stopped
// reading. A failed write ends the daemon (after its name is removed).
class Output {
public:
	explicit Output(Stats &stats) : stats_(stats) {}

	void add(const std::string &line)
	{
		if (stalled_) {
			++stats_.unprinted;
			return;
		}
		buf_ += line;
		if (buf_.size() >= FLUSH_AT)
			flush();
	}

	// Writes out what is buffered; after a stop signal, gives up what
	// does not drain within the grace time.
	void flush()
	{
		size_t done = 0;
		while (done < buf_.size() && wait_writable())
			done += write_some(buf_.data() + done,
					   buf_.size() - done);
		if (stalled_)
			stats_.unprinted +=
				static_cast<unsigned long>(std::count(
					buf_.begin() + static_cast<long>(done),
					buf_.end(), '\n'));
		buf_.clear();
	}

	bool stalled() const { return stalled_; }

private:
	static constexpr size_t FLUSH_AT = 32768;

	// Whether standard output can take a write now; waits for it.
	bool wait_writable()
	{
		for (;;) {
			pollfd p{STDOUT_FILENO, POLLOUT, 0};
			timespec wait{0, 0}, *timeout = nullptr;
			if (stop_signal) {
				if (!grace_set_) {
					clock_gettime(CLOCK_MONOTONIC,
						      &grace_end_);
					grace_end_.tv_sec +=
						STOP_GRACE_MS / 1000;
					grace_set_ = true;
				}
				const long ms =
					std::max(0L, ms_until(grace_end_));
				wait = {ms / 1000, ms % 1000 * 1000000};
				timeout = &wait;
			}
			const int rc = ppoll(&p, 1, timeout, &wait_mask);
			if (rc > 0)
				return true;
			if (rc == 0) {
				stalled_ = true;
				return false;
			}
			if (errno != EINTR)
				die("cannot wait for standard output: " +
				    error_text(errno));
		}
	}

	// One write of at most PIPE_BUF bytes: a pipe that polls writable
	// takes that much without blocking.
	static size_t write_some(const char *p, size_t len)
	{
		for (;;) {
			ssize_t n = write(STDOUT_FILENO, p,
					  std::min(len, size_t{PIPE_BUF}));
			if (n > 0)
				return static_cast<size_t>(n);
			if (n < 0 && (errno == EINTR || errno == EAGAIN))
				return 0;
			die("cannot write standard output: " +
			    error_text(n == 0 ? EIO : errno));
		}
	}

	Stats &stats_;
	std::string buf_;
	bool stalled_ = false;
	bool grace_set_ = false;
	timespec grace_end_{};
};

// Where whole frames go: counted, captured, checked, printed.
class FrameOutput {
public:
	FrameOutput(const Options &opt, Stats &stats)
		: opt_(opt), stats_(stats), out_(stats)
	{
		if (opt.capture_path.empty())
			return;
		capture_ =
			open(opt.capture_path.c_str(),
			     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		if (capture_ < 0)
			die("cannot open capture " + opt.capture_path + ": " +
			    error_text(errno));
	}
	~FrameOutput()
	{
		if (capture_ >= 0)
			close(capture_);
	}
	FrameOutput(const FrameOutput &) = delete;
	FrameOutput &operator=(const FrameOutput &) = delete;

	void frame(const unsigned char *frame, unsigned long conn)
	{
		++stats_.frames;
		if (const char *fault = frame_fault(frame)) {
			++stats_.malformed;
			fprintf(stderr,
				"wifi_logd: conn %lu: malformed frame: %s\n",
				conn, fault);
		} else {
			out_.add(frame_line(frame, conn, opt_.json));
		}
		if (capture_ >= 0) {
			if (!write_all(capture_, frame, WIFI_FRAME_SIZE))
				capture_failed();
			++captured_;
		}
	}

	void torn(size_t bytes, unsigned long conn)
	{
		++stats_.torn;
		fprintf(stderr,
			"wifi_logd: conn %lu: torn frame: "
			"%zu bytes dropped at end of stream\n",
			conn, bytes);
	}

	// Prints what was received before the daemon ends: the frames the
	// capture lost are then at least on standard output.
	[[noreturn]] void capture_failed()
	{
		const int err = errno;
		const std::string why = "cannot write capture " +
					opt_.capture_path + ": " +
					error_text(err) + " (it holds " +
					std::to_string(captured_) + " of the " +
					std::to_string(stats_.frames) +
					" frames received; their lines went to "
					"standard output)";
		release_name(); // no host reaches a daemon that is ending
		fprintf(stderr, "wifi_logd: %s\n", why.c_str());
		out_.flush(); // its own failure ends the daemon as well
		end_failed();
	}

	bool done() const
	{
		return opt_.count >= 0 &&
		       stats_.frames >= static_cast<unsigned long>(opt_.count);
	}

	void flush() { out_.flush(); }
	bool stalled() const { return out_.stalled(); }

private:
	const Options &opt_;
	Stats &stats_;
	Output out_;
	int capture_ = -1;
	unsigned long captured_ = 0; // frames written to the capture whole
};

// Cuts one byte stream into whole frames, however its bytes arrive.
struct FrameStream {
	unsigned long conn;
	unsigned char buf[WIFI_FRAME_SIZE];
	size_t have = 0;

	void feed(const unsigned char *p, size_t n, FrameOutput &out)
	{
		while (n > 0 && !out.done()) {
			size_t take = std::min(n, sizeof buf - have);
			memcpy(buf + have, p, take);
			have += take;
			p += take;
			n -= take;
			if (have == sizeof buf) {
				out.frame(buf, conn);
				have = 0;
			}
		}
	}
	void end(FrameOutput &out)
	{
		if (have > 0)
			out.torn(have, conn);
		have = 0;
	}
};

struct Connection {
	int fd;
	FrameStream stream;
};

sockaddr_un unix_address(const std::string &name)
{
	sockaddr_un addr{};
	if (name.size() >= sizeof addr.sun_path)
		die("socket name too long: " + name);
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, name.c_str(), name.size() + 1);
	return addr;
}

// The socket's directory and its name in it.
struct SocketPlace {
	std::string dir, name;
};

SocketPlace place_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return {".", path};
	return {slash == 0 ? "/" : path.substr(0, slash),
		path.substr(slash + 1)};
}

// Opens and locks the lock file; exits when another daemon holds it.
int open_locked(int dir, const std::string &lock, const std::string &path)
{
	int fd = openat(dir, lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		die("cannot open lock file " + path +
		    ".lock: " + error_text(errno));
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno == EWOULDBLOCK)
			die("another wifi_logd serves " + path + " (it holds " +
			    path + ".lock)");
		die("cannot lock " + path + ".lock: " + error_text(errno));
	}
	return fd;
}

// Only one daemon may serve a name: a lock file beside the socket, held
// for the daemon's life, settles two that start at once. The lock counts
// only while the name still leads to the file locked: a daemon that is
// ending removes it while it holds it, and whoever locked the removed file
// meanwhile tries again.
void lock_name(int dir, const SocketPlace &at, const std::string &path)
{
	const std::string lock = at.name + ".lock";
	for (;;) {
		const int fd = open_locked(dir, lock, path);
		struct stat mine, now;
		if (fstat(fd, &mine) == 0 &&
		    fstatat(dir, lock.c_str(), &now, 0) == 0 &&
		    same_file(mine, now)) {
			// Held, with fd, until the daemon exits.
			held_lock.dir = fcntl(dir, F_DUPFD_CLOEXEC, 3);
			held_lock.name = lock;
			held_lock.fd = fd;
			return;
		}
		close(fd);
	}
}

// Removes a stale name; refuses to go on when a live daemon answers there.
// Runs in the socket's directory.
void clear_stale_name(const std::string &name, const std::string &path)
{
	struct stat st;
	if (lstat(name.c_str(), &st) != 0)
		return;
	if (!S_ISSOCK(st.st_mode))
		die(path + " exists and is not a socket");

	// Non-blocking: a listener whose queue is full would hold a blocking
	// connect, and a stop signal with it; EAGAIN says one is there.
	sockaddr_un addr = unix_address(name);
	int probe =
		socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int rc = connect(probe, reinterpret_cast<sockaddr *>(&addr),
			 sizeof addr);
	int err = errno;
	close(probe);
	if (rc == 0 || err == EAGAIN)
		die("a daemon already listens on " + path);
	if (err != ECONNREFUSED)
		die("cannot probe " + path + ": " + error_text(err));
	unlink(name.c_str());
}

// Binds and listens on a temporary name, then renames it into place, so
// that no host ever finds the name bound but not yet listening. The names
// are bound relative to the socket's directory: an address holds only 107
// bytes, which a path a host can use may fill already.
int listen_at(const std::string &path)
{
	// A host connects by the path as given, which an address must hold.
	if (path.size() >= sizeof(sockaddr_un::sun_path))
		die("socket path " + path + " is " +
		    std::to_string(path.size()) + " bytes; a host can reach " +
		    std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
		    " at most");
	const SocketPlace at = place_of(path);
	if (at.name.empty())
		die("no socket name in " + path);
	const int dir = open(at.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		die("cannot use socket directory " + at.dir + ": " +
			    error_text(errno),
		    path == WIFI_LOG_SOCKET ? WIFI_SOCKET_DIR : nullptr);
	lock_name(dir, at, path);
	const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (cwd < 0 || fchdir(dir) != 0)
		die("cannot enter socket directory " + at.dir + ": " +
		    error_text(errno));

	clear_stale_name(at.name, path);
	// Short, so that any name a host can reach can be served.
	const std::string tmp = ".wifi_logd." + std::to_string(getpid());
	sockaddr_un addr = unix_address(tmp);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	unlink(tmp.c_str());
	if (fd < 0 ||
	    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    listen(fd, SOMAXCONN) != 0)
		die("cannot listen on " + at.dir + "/" + tmp + ": " +
		    error_text(errno));
	if (rename(tmp.c_str(), at.name.c_str()) != 0) {
		int err = errno;
		unlink(tmp.c_str());
		die("cannot move " + tmp + " to " + path + ": " +
		    error_text(err));
	}
	served.path = path;
	served.held = lstat(at.name.c_str(), &served.bound) == 0;

	if (fchdir(cwd) != 0)
		die("cannot return to the working directory: " +
		    error_text(errno));
	close(cwd);
	close(dir);
	return fd;
}

// Reads what conn has now; false once its stream has ended.
bool read_ready(Connection &c, FrameOutput &out)
{
	unsigned char buf[16 * WIFI_FRAME_SIZE];
	while (!out.done()) {
		ssize_t n = read(c.fd, buf, sizeof buf);
		if (n > 0)
			c.stream.feed(buf, static_cast<size_t>(n), out);
		else if (n == 0 || (errno != EINTR && errno != EAGAIN))
			return false; // end of stream, or a reset
		else if (errno == EAGAIN)
			break;
	}
	return true;
}

void close_connection(Connection &c, FrameOutput &out)
{
	c.stream.end(out);
	close(c.fd);
	c.fd = -1;
}

struct Server {
	int listener;
	std::vector<Connection> conns;
	// At the descriptor limit the listener is left out of the poll until
	// a connection closes: it would stay readable, and the loop spin.
	bool at_limit = false;
	bool told_limit = false;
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
	fprintf(stderr,
		"wifi_logd: at the descriptor limit (%llu): "
		"new connections wait until one closes\n",
		static_cast<unsigned long long>(lim.rlim_cur));
	s.told_limit = true;
}

// Connections taken from the listener's queue in one pass.
enum { ACCEPT_BATCH = 64 };

// Takes up to ACCEPT_BATCH queued connections; true when more may wait.
// The bound keeps hosts that connect without pause from holding the loop
// here: reads and stop signals are seen between passes.
bool accept_ready(Server &s, Stats &stats)
{
	for (int n = 0; n < ACCEPT_BATCH; ++n) {
		const int fd = accept4(s.listener, nullptr, nullptr,
				       SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0) {
			if (errno == EMFILE || errno == ENFILE)
				note_limit(s);
			return false;
		}
		s.conns.push_back({fd, {++stats.connections, {}, 0}});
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

// One pass over everything readable; blocks until something is.
void serve_once(Server &s, FrameOutput &out, Stats &stats)
{
	std::vector<pollfd> fds{{s.at_limit ? -1 : s.listener, POLLIN, 0}};
	for (const Connection &c : s.conns)
		fds.push_back({c.fd, POLLIN, 0});
	if (ppoll(fds.data(), fds.size(), nullptr, &wait_mask) < 0)
		return; // a stop signal
	for (size_t i = 0; i < s.conns.size() && !out.done(); ++i)
		if (fds[i + 1].revents != 0 && !read_ready(s.conns[i], out))
			close_connection(s.conns[i], out);
	drop_closed(s);
	if (fds[0].revents & POLLIN)
		accept_ready(s, stats);
}

// At a stop: no host can find the daemon or reach it any more, and all
// that hosts did send is read, from every connection, those still in the
// listener's queue included. A connection shut for reading takes no
// more bytes (its host's next write fails), so what it holds is final.
void drain_at_stop(Server &s, FrameOutput &out, Stats &stats)
{
	release_name();
	// A connect already on its way is refused.
	shutdown(s.listener, SHUT_RD);
	bool more;
	do {
		s.at_limit = false;
		// More wait in the queue when the batch was full, or when the
		// descriptor limit stopped it: closing these makes room.
		more = accept_ready(s, stats) ||
		       (s.at_limit && !s.conns.empty());
		for (Connection &c : s.conns) {
			shutdown(c.fd, SHUT_RD);
			read_ready(c, out); // to the end: nothing more can come
			close_connection(c, out);
		}
		drop_closed(s);
	} while (more);
	close(s.listener);
	s.listener = -1;
}

void summary(const Stats &s)
{
	fprintf(stderr,
		"wifi_logd: connections %lu, frames %lu, "
		"malformed %lu, torn %lu\n",
		s.connections, s.frames, s.malformed, s.torn);
	if (s.unprinted > 0)
		fprintf(stderr,
			"wifi_logd: standard output stopped taking lines: %lu "
			"frames not printed\n",
			s.unprinted);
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

int serve(const Options &opt)
{
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	// Unblocked only in ppoll.
	sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
	struct sigaction sa {};
	sa.sa_handler = on_stop_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);
	raise_descriptor_limit();

	Stats stats;
	FrameOutput out(opt, stats);
	Server s{listen_at(opt.socket_path), {}};
	fprintf(stderr, "wifi_logd: listening on %s\n",
		opt.socket_path.c_str());

	while (!stop_signal && !out.done()) {
		out.flush(); // before waiting: lines show as frames come
		take_pending_stop();
		if (!stop_signal)
			serve_once(s, out, stats);
	}
	if (stop_signal)
		drain_at_stop(s, out, stats);
	for (Connection &c : s.conns)
		close_connection(c, out);
	out.flush();

	if (s.listener >= 0)
		close(s.listener);
	release_name();
	summary(stats);
	release_lock(); // last: from here another daemon may serve the name
	return out.stalled() ? 1 : 0;
}

int decode(const Options &opt)
{
	Stats stats;
	FrameOutput out(opt, stats);
	int fd = open(opt.decode_path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		die("cannot open " + opt.decode_path + ": " +
		    error_text(errno));
	FrameStream stream{0, {}, 0};
	unsigned char buf[64 * WIFI_FRAME_SIZE];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 && !out.done())
		stream.feed(buf, static_cast<size_t>(n), out);
	if (n < 0)
		die("cannot read " + opt.decode_path + ": " +
		    error_text(errno));
	stream.end(out);
	close(fd);
	out.flush();
	summary(stats);
	return 0;
}

bool parse_count(const char *text, long *count)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || v < 0)
		return false;
	*count = v;
	return true;
}

// The exit status when the command line is all there is to do (--help,
// --version, a wrong argument), or -1 to go on with opt.
int parse_options(int argc, char **argv, Options *opt)
{
	const char *serving = nullptr; // an option that only serving takes
	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		if (help_or_version(arg, PROG, USAGE, ABOUT))
			return 0;
		if (strcmp(arg, "--json") == 0) {
			opt->json = true;
			continue;
		}
		std::string *value = nullptr;
		if (strcmp(arg, "--socket") == 0)
			value = &opt->socket_path;
		else if (strcmp(arg, "--capture") == 0)
			value = &opt->capture_path;
		else if (strcmp(arg, "--decode") == 0)
			value = &opt->decode_path;
		else if (strcmp(arg, "--count") != 0)
			return usage_error(PROG, USAGE, "unknown option '%s'",
					   arg);
		if (i + 1 == argc)
			return usage_error(PROG, USAGE, "%s needs a value",
					   arg);
		const char *text = argv[++i];
		if (value != nullptr)
			*value = text;
		else if (!parse_count(text, &opt->count))
			return usage_error(PROG, USAGE,
					   "--count takes a whole number, "
					   "0 or more, not '%s'",
					   text);
		if (value != &opt->decode_path)
			serving = arg;
	}
	// Decoding reads a capture and prints it: nothing else applies (a
	// capture named twice would grow while it is read).
	if (!opt->decode_path.empty() && serving != nullptr)
		return usage_error(PROG, USAGE, "--decode takes no %s",
				   serving);
	return -1;
}

// Opens /dev/null on each of descriptors 0-2 that the daemon was started
// without, so that no capture, listener or connection takes one: the text
// lines would go into the capture, or be written back to a host. Returns
// whether standard output was closed; its lines then go nowhere.
bool fill_standard_descriptors()
{
	bool output_closed = false;
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number: this one, as those below are open.
		if (open("/dev/null", O_RDWR) != fd)
			die("cannot open /dev/null for a closed standard "
			    "descriptor: " +
			    error_text(errno));
		output_closed |= fd == STDOUT_FILENO;
	}
	return output_closed;
}

} // namespace

int main(int argc, char **argv)
{
	const bool output_closed = fill_standard_descriptors();
	Options opt;
	const int status = parse_options(argc, argv, &opt);
	if (status >= 0)
		return status;
	if (output_closed)
		fprintf(stderr,
			"wifi_logd: standard output is closed: the "
			"lines go nowhere%s\n",
			opt.capture_path.empty()
				? ""
				: " (the capture keeps the frames)");
	return opt.decode_path.empty() ? serve(opt) : decode(opt);
}
