// wifi_logd: a development log daemon. It listens on the library's socket,
// reads 728-byte frames from any number of hosts, checks each against the
// frame layout and prints one line per frame (readable, or JSON). It can
// keep a binary capture of what it received and decode one later.
#include "frame_text.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char USAGE[] =
	"usage: wifi_logd [--socket PATH] [--json] [--capture FILE] [--count N]\n"
	"       wifi_logd --decode FILE [--json]\n";

struct Options {
	std::string socket_path = WIFI_LOG_SOCKET;
	std::string capture_path;
	std::string decode_path;
	bool json = false;
	long count = -1; // stop after this many whole frames; -1: never
};

struct Stats {
	unsigned long connections = 0, frames = 0, malformed = 0, torn = 0;
};

volatile sig_atomic_t stop_signal;

void on_stop_signal(int sig)
{
	stop_signal = sig;
}

void die(const std::string &what)
{
	fprintf(stderr, "wifi_logd: %s\n", what.c_str());
	exit(1);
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

// Where whole frames go: counted, captured, checked, printed.
class FrameOutput {
public:
	FrameOutput(const Options &opt, Stats &stats) : opt_(opt), stats_(stats)
	{
		if (opt.capture_path.empty())
			return;
		capture_ = open(opt.capture_path.c_str(),
				O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		if (capture_ < 0)
			die("cannot open capture " + opt.capture_path + ": " +
			    strerror(errno));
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
		if (capture_ >= 0 && !write_all(capture_, frame, WIFI_FRAME_SIZE))
			die("cannot write capture: " + std::string(strerror(errno)));
		if (const char *fault = frame_fault(frame)) {
			++stats_.malformed;
			fprintf(stderr, "wifi_logd: conn %lu: malformed frame: %s\n",
				conn, fault);
			return;
		}
		const std::string line = frame_line(frame, conn, opt_.json);
		fwrite(line.data(), 1, line.size(), stdout);
	}

	void torn(size_t bytes, unsigned long conn)
	{
		++stats_.torn;
		fprintf(stderr,
			"wifi_logd: conn %lu: torn frame: %zu bytes dropped at end "
			"of stream\n",
			conn, bytes);
	}

	bool done() const
	{
		return opt_.count >= 0 &&
		       stats_.frames >= static_cast<unsigned long>(opt_.count);
	}

private:
	const Options &opt_;
	Stats &stats_;
	int capture_ = -1;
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

sockaddr_un unix_address(const std::string &path)
{
	sockaddr_un addr{};
	if (path.size() >= sizeof addr.sun_path)
		die("socket path too long: " + path);
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	return addr;
}

// Removes a stale name; refuses to go on when a live daemon answers there.
void clear_stale_name(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return;
	if (!S_ISSOCK(st.st_mode))
		die(path + " exists and is not a socket");

	sockaddr_un addr = unix_address(path);
	int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int rc = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
	int err = errno;
	close(probe);
	if (rc == 0)
		die("a daemon already listens on " + path);
	if (err != ECONNREFUSED)
		die("cannot probe " + path + ": " + strerror(err));
	unlink(path.c_str());
}

// Binds and listens on a temporary name, then renames it into place, so
// that no host ever finds the name bound but not yet listening.
int listen_at(const std::string &path, struct stat *bound)
{
	clear_stale_name(path);
	const std::string tmp = path + "." + std::to_string(getpid());
	sockaddr_un addr = unix_address(tmp);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	unlink(tmp.c_str());
	if (fd < 0 ||
	    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    listen(fd, SOMAXCONN) != 0)
		die("cannot listen on " + tmp + ": " + strerror(errno));
	if (rename(tmp.c_str(), path.c_str()) != 0) {
		int err = errno;
		unlink(tmp.c_str());
		die("cannot move " + tmp + " to " + path + ": " + strerror(err));
	}
	lstat(path.c_str(), bound);
	return fd;
}

// Removes the socket name, unless another daemon has taken it since.
void release_name(const std::string &path, const struct stat &bound)
{
	struct stat now;
	if (lstat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev &&
	    now.st_ino == bound.st_ino)
		unlink(path.c_str());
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

void accept_ready(int listener, std::vector<Connection> &conns, Stats &stats)
{
	int fd;
	while ((fd = accept4(listener, nullptr, nullptr,
			     SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
		conns.push_back({fd, {++stats.connections, {}, 0}});
}

void close_connection(Connection &c, FrameOutput &out)
{
	c.stream.end(out);
	close(c.fd);
	c.fd = -1;
}

// One pass over everything readable; with wait, blocks until something is.
void serve_once(int listener, std::vector<Connection> &conns, FrameOutput &out,
		Stats &stats, const sigset_t *wait_mask)
{
	std::vector<pollfd> fds{{listener, POLLIN, 0}};
	for (const Connection &c : conns)
		fds.push_back({c.fd, POLLIN, 0});
	timespec now{0, 0};
	if (ppoll(fds.data(), fds.size(), wait_mask ? nullptr : &now,
		  wait_mask) < 0)
		return; // a stop signal
	for (size_t i = 0; i < conns.size() && !out.done(); ++i)
		if (fds[i + 1].revents != 0 && !read_ready(conns[i], out))
			close_connection(conns[i], out);
	if (fds[0].revents & POLLIN)
		accept_ready(listener, conns, stats);
	conns.erase(std::remove_if(conns.begin(), conns.end(),
				   [](const Connection &c) { return c.fd < 0; }),
		    conns.end());
}

void summary(const Stats &s)
{
	fprintf(stderr,
		"wifi_logd: connections %lu, frames %lu, malformed %lu, torn %lu\n",
		s.connections, s.frames, s.malformed, s.torn);
}

int serve(const Options &opt)
{
	sigset_t stops, wait_mask;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	sigprocmask(SIG_BLOCK, &stops, &wait_mask); // unblocked only in ppoll
	struct sigaction sa {};
	sa.sa_handler = on_stop_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	Stats stats;
	FrameOutput out(opt, stats);
	struct stat bound {};
	int listener = listen_at(opt.socket_path, &bound);
	fprintf(stderr, "wifi_logd: listening on %s\n", opt.socket_path.c_str());

	std::vector<Connection> conns;
	while (!stop_signal && !out.done())
		serve_once(listener, conns, out, stats, &wait_mask);
	if (stop_signal) {
		// What the hosts had already sent is read before leaving.
		accept_ready(listener, conns, stats);
		serve_once(listener, conns, out, stats, nullptr);
	}
	for (Connection &c : conns)
		close_connection(c, out);

	close(listener);
	release_name(opt.socket_path, bound);
	summary(stats);
	return 0;
}

int decode(const Options &opt)
{
	Stats stats;
	FrameOutput out(opt, stats);
	int fd = open(opt.decode_path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		die("cannot open " + opt.decode_path + ": " + strerror(errno));
	FrameStream stream{0, {}, 0};
	unsigned char buf[64 * WIFI_FRAME_SIZE];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 && !out.done())
		stream.feed(buf, static_cast<size_t>(n), out);
	if (n < 0)
		die("cannot read " + opt.decode_path + ": " + strerror(errno));
	stream.end(out);
	close(fd);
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

bool parse_options(int argc, char **argv, Options *opt)
{
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		const bool has_value = i + 1 < argc;
		if (arg == "--json")
			opt->json = true;
		else if (arg == "--socket" && has_value)
			opt->socket_path = argv[++i];
		else if (arg == "--capture" && has_value)
			opt->capture_path = argv[++i];
		else if (arg == "--decode" && has_value)
			opt->decode_path = argv[++i];
		else if (arg == "--count" && has_value) {
			if (!parse_count(argv[++i], &opt->count))
				return false;
		} else {
			return false;
		}
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	Options opt;
	if (!parse_options(argc, argv, &opt)) {
		fputs(USAGE, stderr);
		return 2;
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);
	return opt.decode_path.empty() ? serve(opt) : decode(opt);
}
