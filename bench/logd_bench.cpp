// wifi_logd_bench: how fast wifi_logd takes frames from 8 hosts while it
// prints their lines to a file, with and without a pcap capture, next to a
// bare reader that reads the same frames from the same 8 connections and
// throws them away; the same with 1000 idle connections beside the 8, and
// with the frames coming from 256 writers; and how long a selected line
// takes to come out while six other hosts flood the daemon. The attempt
// view's cost: the daemon taking connection sessions' events with
// --attempts and without, and decoding a capture of 1 000 000 such frames
// with --attempts and without. Each round runs every reader; the report
// gives the medians, their ratios to their baselines of the same run, and
// the goals.
//
//   wifi_logd_bench [--rounds N] [--frames PER-HOST] [--dir DIR]
//                   [--logd PATH] [--decode-frames N]
#include "wifi_log.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int HOSTS = 8;
constexpr int MANY_HOSTS = 256; // the same frames from this many writers
constexpr int IDLE = 1000;	// connections that stay idle beside the 8
constexpr int FLOODERS = 6;	// hosts flooding while a line is timed
constexpr int SAMPLES = 20;	// selected lines timed
constexpr int BLOCK = 64;	// frames a write
constexpr double LINES_GOAL = 0.6, CAPTURE_GOAL = 0.5, SCALE_GOAL = 0.9;
// --attempts may cost 1.25 times as much live, 1.5 times in a decode.
constexpr double ATTEMPTS_GOAL = 1 / 1.25, DECODE_ATTEMPTS_GOAL = 1 / 1.5;
constexpr double LATENCY_GOAL_MS = 50;
constexpr double LATENCY_LIMIT_S =
	10; // a line later than this is not waited for

[[noreturn]] void fail(const std::string &what)
{
	fprintf(stderr, "wifi_logd_bench: %s\n", what.c_str());
	exit(1);
}

double now_s()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

sockaddr_un address(const std::string &path)
{
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	if (path.size() >= sizeof a.sun_path)
		fail("socket path too long: " + path);
	memcpy(a.sun_path, path.c_str(), path.size() + 1);
	return a;
}

wifi_event_record event_frame(const char *name, const char *text)
{
	wifi_event_record f;
	memset(&f, 0, sizeof f);
	snprintf(f.event, sizeof f.event, "%s", text);
	snprintf(f.name, sizeof f.name, "%s", name);
	return f;
}

// A connection to path, retried until a daemon listens there; -1 when
// none does within 10 s.
int connect_to(const std::string &path)
{
	const sockaddr_un a = address(path);
	for (int tries = 0; tries < 1000; ++tries) {
		const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (connect(fd, reinterpret_cast<const sockaddr *>(&a),
			    sizeof a) == 0)
			return fd;
		close(fd);
		usleep(10000);
	}
	return -1;
}

bool send_frame(int fd, const wifi_event_record &f)
{
	return send(fd, &f, sizeof f, MSG_NOSIGNAL) == sizeof f;
}

// Frames as the library builds them: connected events of one host.
std::vector<wifi_event_record> host_frames(int host)
{
	std::vector<wifi_event_record> frames(BLOCK);
	for (int i = 0; i < BLOCK; ++i) {
		wifi_event_record &f = frames[i];
		memset(&f, 0, sizeof f);
		snprintf(f.event, sizeof f.event,
			 "wlan0 CTRL-EVENT-CONNECTED - Connection to "
			 "02:00:00:00:%02x:%02x completed [id=%d id_str=]",
			 host, i, i);
		snprintf(f.name, sizeof f.name, "CTRL-EVENT-CONNECTED");
	}
	return frames;
}

// A connection session's events as a supplicant files them (a rejected
// association, then one that connects and later ends), with a few of
// the events no attempt takes, repeated to fill a block: the attempt
// view's work.
std::vector<wifi_event_record> session_frames(int host)
{
	static const char *const SESSION[][2] = {
		{"CTRL-EVENT-SCAN-RESULTS", "wlan0 CTRL-EVENT-SCAN-RESULTS "},
		{"Trying", "wlan0 Trying to associate with 02:00:00:00:%02x:01 "
			   "(SSID='bench' freq=5180 MHz)"},
		{"CTRL-EVENT-ASSOC-REJECT",
		 "wlan0 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:%02x:01 "
		 "status_code=17"},
		{"Trying", "wlan0 Trying to associate with 02:00:00:00:%02x:02 "
			   "(SSID='bench' freq=2412 MHz)"},
		{"Associated", "wlan0 Associated with 02:00:00:00:%02x:02"},
		{"CTRL-EVENT-EAP-STARTED",
		 "wlan0 CTRL-EVENT-EAP-STARTED EAP authentication started"},
		{"CTRL-EVENT-EAP-METHOD", "wlan0 CTRL-EVENT-EAP-METHOD EAP "
					  "vendor 0 method 25 (PEAP) selected"},
		{"CTRL-EVENT-EAP-SUCCESS",
		 "wlan0 CTRL-EVENT-EAP-SUCCESS EAP authentication completed "
		 "successfully"},
		{"CTRL-EVENT-CONNECTED",
		 "wlan0 CTRL-EVENT-CONNECTED - Connection to "
		 "02:00:00:00:%02x:02 completed [id=0 id_str=]"},
		{"CTRL-EVENT-SIGNAL-CHANGE",
		 "wlan0 CTRL-EVENT-SIGNAL-CHANGE above=1 signal=-61 noise=-95 "
		 "txrate=65000"},
		{"WPA-EVENT-BLACKBOX",
		 "wlan0 WPA-EVENT-BLACKBOX BLACKBOX | [title] : Connect "
		 "[logtype] : 2 [msg] : associated in 42 ms"},
		{"CTRL-EVENT-DISCONNECTED",
		 "wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:%02x:02 "
		 "reason=3 locally_generated=1"},
	};
	constexpr size_t EVENTS = sizeof SESSION / sizeof SESSION[0];
	std::vector<wifi_event_record> frames(BLOCK);
	for (size_t i = 0; i < frames.size(); ++i) {
		wifi_event_record &f = frames[i];
		memset(&f, 0, sizeof f);
		const char *const *e = SESSION[i % EVENTS];
		snprintf(f.event, sizeof f.event, e[1], host & 0xff);
		snprintf(f.name, sizeof f.name, "%s", e[0]);
	}
	return frames;
}

// Writer processes, each on a connection of its own: they connect, say
// so, wait for the start, write their frames as fast as they can and exit.
class Hosts {
public:
	// sessions: session_frames in place of host_frames.
	Hosts(const std::string &path, int count, long frames,
	      bool sessions = false)
	{
		int ready[2], go[2];
		if (pipe(ready) != 0 || pipe(go) != 0)
			fail("pipe: " + std::string(strerror(errno)));
		for (int h = 0; h < count; ++h) {
			const pid_t pid = fork();
			if (pid < 0)
				fail("fork: " + std::string(strerror(errno)));
			if (pid == 0) {
				close(ready[0]);
				close(go[1]);
				_exit(write_frames(h, path, frames, sessions,
						   ready[1], go[0]));
			}
			pids_.push_back(pid);
		}
		close(ready[1]);
		close(go[0]);
		char c;
		for (int h = 0; h < count; ++h)
			if (read(ready[0], &c, 1) != 1)
				fail("a writer did not connect");
		close(ready[0]);
		go_ = go[1];
	}

	// Starts them all at once.
	void go() { close(go_); }

	// Whether every writer wrote all its frames.
	bool wait()
	{
		bool all = true;
		for (pid_t pid : pids_) {
			int status;
			all &= waitpid(pid, &status, 0) == pid &&
			       WIFEXITED(status) && WEXITSTATUS(status) == 0;
		}
		return all;
	}

private:
	static int write_frames(int host, const std::string &path, long frames,
				bool sessions, int ready, int go)
	{
		const int fd = connect_to(path);
		if (fd < 0 || write(ready, "r", 1) != 1)
			return 1;
		char c;
		if (read(go, &c, 1) != 0)
			return 1;
		// One send a frame, as the library sends.
		const std::vector<wifi_event_record> block =
			sessions ? session_frames(host) : host_frames(host);
		for (long sent = 0; sent < frames; ++sent)
			if (!send_frame(
				    fd,
				    block[static_cast<size_t>(sent % BLOCK)]))
				return 1;
		close(fd);
		return 0;
	}

	std::vector<pid_t> pids_;
	int go_ = -1;
};

// The bare reader: accepts the eight, reads everything, keeps nothing.
// Seconds from the start to the last byte.
double bare_round(const std::string &path, long frames)
{
	unlink(path.c_str());
	const sockaddr_un a = address(path);
	const int l = socket(AF_UNIX, SOCK_STREAM, 0);
	if (bind(l, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
	    listen(l, HOSTS) != 0)
		fail("cannot listen on " + path);
	Hosts hosts(path, HOSTS, frames);
	std::vector<pollfd> fds;
	for (int h = 0; h < HOSTS; ++h)
		fds.push_back({accept(l, nullptr, nullptr), POLLIN, 0});
	static char buf[64 * WIFI_FRAME_SIZE];
	unsigned long long bytes = 0;
	const double start = now_s();
	hosts.go();
	for (int open = HOSTS; open > 0;) {
		poll(fds.data(), fds.size(), -1);
		for (pollfd &p : fds) {
			if (p.fd < 0 || p.revents == 0)
				continue;
			const ssize_t n = read(p.fd, buf, sizeof buf);
			if (n > 0) {
				bytes += static_cast<unsigned long long>(n);
				continue;
			}
			close(p.fd);
			p.fd = -1;
			--open;
		}
	}
	const double took = now_s() - start;
	if (!hosts.wait() ||
	    bytes != static_cast<unsigned long long>(HOSTS * frames) *
			     WIFI_FRAME_SIZE)
		fail("the bare reader did not get every frame");
	close(l);
	unlink(path.c_str());
	return took;
}

std::string file_text(const std::string &path)
{
	std::string text;
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return text;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	return text;
}

// wifi_logd serving dir/socket, its lines to out (a descriptor) and its
// standard error to dir/daemon.err, with args after its own.
pid_t start_daemon(const std::string &logd, const std::string &dir, int out,
		   const std::vector<std::string> &args)
{
	const std::string path = dir + "/socket", err = dir + "/daemon.err";
	const pid_t daemon = fork();
	if (daemon < 0)
		fail("fork: " + std::string(strerror(errno)));
	if (daemon == 0) {
		const int e =
			open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, STDOUT_FILENO);
		dup2(e, STDERR_FILENO);
		std::vector<const char *> argv{logd.c_str(), "--socket",
					       path.c_str()};
		for (const std::string &a : args)
			argv.push_back(a.c_str());
		argv.push_back(nullptr);
		execv(logd.c_str(), const_cast<char *const *>(argv.data()));
		_exit(127);
	}
	return daemon;
}

// How a daemon round is set up.
struct Setup {
	bool capture; // a pcap capture beside the lines
	int hosts;    // writers
	long frames;  // each writes
	int idle;     // connections that send one frame first, then nothing
	// Sessions' events, with or without --attempts: the daemon stops at
	// SIGTERM once the writers are done (--count takes no --attempts),
	// reading first what they wrote.
	bool sessions = false;
	bool attempts = false;
};

// Waits until the file at path holds n lines.
void wait_for_lines(const std::string &path, long n)
{
	const double deadline = now_s() + 20;
	for (;;) {
		const std::string text = file_text(path);
		if (std::count(text.begin(), text.end(), '\n') >= n)
			return;
		if (now_s() > deadline)
			fail("wifi_logd did not print the idle hosts' lines");
		usleep(1000);
	}
}

// wifi_logd with text lines to a file (and a capture), stopping by itself
// after the last frame (--count): frames a second from the writers' start
// to its exit.
double daemon_round(const std::string &logd, const std::string &dir,
		    const Setup &setup)
{
	const std::string path = dir + "/socket", lines = dir + "/lines.txt",
			  capture = dir + "/capture.pcap";
	const long writes = setup.hosts * setup.frames;
	const std::string total = std::to_string(writes + setup.idle);
	std::vector<std::string> args{"--count", total};
	if (setup.sessions)
		args = {};
	if (setup.attempts)
		args.emplace_back("--attempts");
	if (setup.capture)
		args.insert(args.end(), {"--capture", capture});
	const int out = open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	const pid_t daemon = start_daemon(logd, dir, out, args);
	close(out);
	// The idle ones say hello and are all read before the writers start.
	std::vector<int> idle;
	const wifi_event_record hello =
		event_frame("CTRL-EVENT-SCAN-STARTED", "wlan0 idle");
	for (int i = 0; i < setup.idle; ++i) {
		idle.push_back(connect_to(path));
		if (idle.back() < 0 || !send_frame(idle.back(), hello))
			fail("an idle host could not connect");
	}
	if (setup.idle > 0)
		wait_for_lines(lines, setup.idle);
	Hosts hosts(path, setup.hosts, setup.frames,
		    setup.sessions); // they retry until it listens
	const double start = now_s();
	hosts.go();
	bool written = true;
	if (setup.sessions) {
		written = hosts.wait();
		kill(daemon, SIGTERM);
	}
	int status;
	waitpid(daemon, &status, 0);
	const double took = now_s() - start;
	for (int fd : idle)
		close(fd);
	const std::string said = file_text(dir + "/daemon.err");
	if (!setup.sessions)
		written = hosts.wait();
	if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
	    said.find("frames " + total + ",") == std::string::npos)
		fail("wifi_logd did not take every frame: " + said);
	return static_cast<double>(writes) / took;
}

// A pcap capture of frames session frames, as the daemon writes one
// (nanosecond times, its 40-byte sender header), written to fd.
void write_capture(int fd, long frames)
{
	struct [[gnu::packed]] Head {
		uint32_t magic = 0xa1b23c4d;
		uint16_t major = 2, minor = 4;
		int32_t zone = 0;
		uint32_t sigfigs = 0, snaplen = 65535, linktype = 147;
	} head;
	struct [[gnu::packed]] Packet {
		uint32_t sec, nsec, caplen, len;
		uint8_t version = 1, header_len = 40;
		uint16_t flags = 1;
		uint32_t pid = 4711, uid = 0, gid = 0;
		uint64_t conn = 1;
		char comm[16] = "bench";
		wifi_event_record frame;
	};
	FILE *out = fdopen(fd, "w");
	if (out == nullptr)
		return;
	fwrite(&head, sizeof head, 1, out);
	const std::vector<wifi_event_record> block = session_frames(1);
	Packet p{};
	p.caplen = p.len = sizeof p - 16;
	for (long k = 0; k < frames; ++k) {
		p.sec = static_cast<uint32_t>(1798192800 + k / 1000);
		p.nsec = static_cast<uint32_t>(k % 1000) * 1000000;
		p.frame = block[static_cast<size_t>(k % BLOCK)];
		if (fwrite(&p, sizeof p, 1, out) != 1)
			break;
	}
	fclose(out);
}

// wifi_logd --decode of a capture of frames session frames from a pipe,
// lines to /dev/null, with or without --attempts: frames a second.
double decode_round(const std::string &logd, const std::string &dir,
		    long frames, bool attempts)
{
	int pipefd[2];
	if (pipe(pipefd) != 0)
		fail("pipe: " + std::string(strerror(errno)));
	const double start = now_s();
	const pid_t writer = fork();
	if (writer < 0)
		fail("fork: " + std::string(strerror(errno)));
	if (writer == 0) {
		close(pipefd[0]);
		write_capture(pipefd[1], frames);
		_exit(0);
	}
	close(pipefd[1]);
	const std::string err = dir + "/daemon.err";
	const pid_t daemon = fork();
	if (daemon < 0)
		fail("fork: " + std::string(strerror(errno)));
	if (daemon == 0) {
		const int e =
			open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const int null = open("/dev/null", O_WRONLY);
		dup2(pipefd[0], STDIN_FILENO);
		dup2(null, STDOUT_FILENO);
		dup2(e, STDERR_FILENO);
		std::vector<const char *> argv{logd.c_str(), "--decode", "-"};
		if (attempts)
			argv.push_back("--attempts");
		argv.push_back(nullptr);
		execv(logd.c_str(), const_cast<char *const *>(argv.data()));
		_exit(127);
	}
	close(pipefd[0]);
	int status;
	waitpid(daemon, &status, 0);
	const double took = now_s() - start;
	waitpid(writer, nullptr, 0);
	const std::string said = file_text(err);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
	    said.find("frames " + std::to_string(frames) + ",") ==
		    std::string::npos)
		fail("wifi_logd --decode did not take every frame: " + said);
	return static_cast<double>(frames) / took;
}

// Processes that each send unselected frames on a connection of their own
// without pause until they are killed, 16 a send: their sockets stay full,
// and the daemon never finds nothing to read.
class Flood {
public:
	explicit Flood(const std::string &path)
	{
		const std::vector<wifi_event_record> block(
			16, event_frame("CTRL-EVENT-BSS-ADDED", "wlan0 flood"));
		const size_t bytes = block.size() * sizeof block[0];
		for (int h = 0; h < FLOODERS; ++h) {
			const pid_t pid = fork();
			if (pid < 0)
				fail("fork: " + std::string(strerror(errno)));
			if (pid == 0) {
				const int fd = connect_to(path);
				while (fd >= 0 && send(fd, block.data(), bytes,
						       MSG_NOSIGNAL) > 0)
					;
				_exit(0);
			}
			pids_.push_back(pid);
		}
	}
	~Flood()
	{
		for (pid_t pid : pids_)
			kill(pid, SIGKILL);
		for (pid_t pid : pids_)
			waitpid(pid, nullptr, 0);
	}
	Flood(const Flood &) = delete;
	Flood &operator=(const Flood &) = delete;

private:
	std::vector<pid_t> pids_;
};

// Waits for a whole line on fd (non-blocking); false when none came
// before the deadline.
bool read_line(int fd, double deadline, std::string *pending)
{
	char buf[4096];
	while (pending->find('\n') == std::string::npos) {
		pollfd p{fd, POLLIN, 0};
		const double left = deadline - now_s();
		if (left <= 0 ||
		    poll(&p, 1, static_cast<int>(left * 1000) + 1) < 0)
			return false;
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0)
			pending->append(buf, static_cast<size_t>(n));
		else if (n == 0)
			fail("wifi_logd's standard output ended");
	}
	pending->erase(0, pending->find('\n') + 1);
	return true;
}

struct Latency {
	std::vector<double> ms; // each selected line's
	int late = 0;		// not out within LATENCY_LIMIT_S
};

// wifi_logd printing only the QUIET frames to a pipe, while six hosts
// flood it with others: the time from each QUIET frame's send until its
// line comes out of the pipe.
Latency latency_round(const std::string &logd, const std::string &dir)
{
	int pipefd[2];
	if (pipe2(pipefd, O_CLOEXEC) != 0)
		fail("pipe: " + std::string(strerror(errno)));
	const pid_t daemon =
		start_daemon(logd, dir, pipefd[1], {"--name", "QUIET"});
	close(pipefd[1]);
	fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
	const int quiet = connect_to(dir + "/socket");
	if (quiet < 0)
		fail("wifi_logd did not listen");
	Latency l;
	{
		const Flood flood(dir + "/socket");
		usleep(200000); // flooding
		const wifi_event_record f =
			event_frame("QUIET", "wlan0 selected");
		std::string pending;
		for (int i = 0; i < SAMPLES; ++i) {
			const double sent = now_s();
			if (!send_frame(quiet, f))
				fail("the selected frame could not be sent");
			if (!read_line(pipefd[0], sent + LATENCY_LIMIT_S,
				       &pending))
				++l.late;
			l.ms.push_back((now_s() - sent) * 1000);
			usleep(10000);
		}
	}
	close(quiet);
	kill(daemon, SIGTERM);
	int status;
	waitpid(daemon, &status, 0);
	close(pipefd[0]);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		fail("wifi_logd did not end well: " +
		     file_text(dir + "/daemon.err"));
	return l;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

struct Args {
	int rounds = 5;
	long frames = 25000; // per host
	std::string dir = "/tmp";
	std::string logd = WIFI_LOGD;
	long decode_frames = 1000000; // the capture decoded
};

Args parse(int argc, char **argv)
{
	static const option options[] = {
		{"rounds", required_argument, nullptr, 'r'},
		{"frames", required_argument, nullptr, 'f'},
		{"dir", required_argument, nullptr, 'd'},
		{"logd", required_argument, nullptr, 'l'},
		{"decode-frames", required_argument, nullptr, 'c'},
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0}};
	static const char usage[] =
		"usage: wifi_logd_bench [--rounds N] [--frames PER-HOST] "
		"[--dir DIR] [--logd PATH]\n"
		"                       [--decode-frames N]\n"
		"  DIR (an existing directory, /tmp by default) holds each "
		"round's socket,\n  lines and capture; PATH is the daemon "
		"to measure; N frames (1000000)\n  make the capture "
		"decoded with --attempts and without.\n";
	Args a;
	int opt;
	while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		if (opt == 'r')
			a.rounds = std::max(1, atoi(optarg));
		else if (opt == 'f')
			a.frames = std::max(1L, atol(optarg));
		else if (opt == 'd')
			a.dir = optarg;
		else if (opt == 'l')
			a.logd = optarg;
		else if (opt == 'c')
			a.decode_frames = std::max(1L, atol(optarg));
		else if (opt == 'h') {
			fputs(usage, stdout);
			exit(0);
		} else {
			fputs(usage, stderr);
			exit(2);
		}
	}
	return a;
}

// The idle hosts' descriptors, and the daemon's (it raises its own soft
// limit to the hard one, which it inherits).
void raise_descriptor_limit()
{
	rlimit lim{};
	if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < IDLE + 64)
		fail("the descriptor limit is below " +
		     std::to_string(IDLE + 64));
	lim.rlim_cur = lim.rlim_max;
	setrlimit(RLIMIT_NOFILE, &lim);
}

void ratio(const char *figure, double value, double goal)
{
	printf("%-28s %5.2f  >= %.2g %s\n", figure, value, goal,
	       value >= goal ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
	const Args a = parse(argc, argv);
	signal(SIGPIPE, SIG_IGN);
	raise_descriptor_limit();
	char tmpl[4096];
	snprintf(tmpl, sizeof tmpl, "%s/wifi_logd_bench.XXXXXX", a.dir.c_str());
	if (mkdtemp(tmpl) == nullptr)
		fail("cannot make a directory in " + a.dir);
	const std::string dir = tmpl;
	// The same frames from 256 writers as from 8.
	const long many_frames = std::max(1L, HOSTS * a.frames / MANY_HOSTS);
	std::vector<double> bare, lines, capture, idle, many;
	std::vector<double> sessions, attempts, decoded, decoded_attempts;
	Latency latency;
	for (int r = 1; r <= a.rounds; ++r) {
		fprintf(stderr, "wifi_logd_bench: round %d of %d\n", r,
			a.rounds);
		bare.push_back(static_cast<double>(HOSTS * a.frames) /
			       bare_round(dir + "/bare", a.frames));
		lines.push_back(
			daemon_round(a.logd, dir, {false, HOSTS, a.frames, 0}));
		capture.push_back(
			daemon_round(a.logd, dir, {true, HOSTS, a.frames, 0}));
		idle.push_back(daemon_round(a.logd, dir,
					    {false, HOSTS, a.frames, IDLE}));
		many.push_back(daemon_round(
			a.logd, dir, {false, MANY_HOSTS, many_frames, 0}));
		Setup session_setup{false, HOSTS, a.frames, 0, true, false};
		sessions.push_back(daemon_round(a.logd, dir, session_setup));
		session_setup.attempts = true;
		attempts.push_back(daemon_round(a.logd, dir, session_setup));
		decoded.push_back(
			decode_round(a.logd, dir, a.decode_frames, false));
		decoded_attempts.push_back(
			decode_round(a.logd, dir, a.decode_frames, true));
		if (r == 1)
			latency = latency_round(a.logd, dir);
	}
	for (const char *f : {"lines.txt", "capture.pcap", "daemon.err"})
		unlink((dir + "/" + f).c_str());
	rmdir(dir.c_str());

	const double b = median(bare), l = median(lines), c = median(capture),
		     i = median(idle), m = median(many);
	printf("%d hosts, %ld frames each, %d rounds (medians)\n", HOSTS,
	       a.frames, a.rounds);
	printf("%-52s %12s\n", "reader", "frames/s");
	printf("%-52s %12.0f\n", "bare reader (reads and discards)", b);
	printf("%-52s %12.0f\n", "wifi_logd (lines to a file)", l);
	printf("%-52s %12.0f\n", "wifi_logd (lines to a file, pcap capture)",
	       c);
	printf("%-52s %12.0f\n",
	       "wifi_logd (lines to a file, 1000 idle connections)", i);
	printf("%-52s %12.0f\n", "wifi_logd (lines to a file, 256 writers)", m);
	const double se = median(sessions), at = median(attempts),
		     de = median(decoded), da = median(decoded_attempts);
	printf("%-52s %12.0f\n", "wifi_logd (sessions' events, lines)", se);
	printf("%-52s %12.0f\n", "wifi_logd (sessions' events, --attempts)",
	       at);
	printf("%-52s %12.0f\n", "wifi_logd --decode (lines)", de);
	printf("%-52s %12.0f\n", "wifi_logd --decode (--attempts)", da);
	printf("(the decoded capture: %ld frames)\n", a.decode_frames);
	printf("figure                       ratio  goal\n");
	ratio("lines/bare", l / b, LINES_GOAL);
	ratio("capture/bare", c / b, CAPTURE_GOAL);
	ratio("1000 idle/none", i / l, SCALE_GOAL);
	ratio("256 writers/8", m / l, SCALE_GOAL);
	ratio("live --attempts/without", at / se, ATTEMPTS_GOAL);
	ratio("decode --attempts/without", da / de, DECODE_ATTEMPTS_GOAL);
	const double worst =
		*std::max_element(latency.ms.begin(), latency.ms.end());
	printf("a selected line under a flood of %d hosts (%d lines, first "
	       "round): median %.1f ms, worst %.1f ms  worst <= %.0f ms %s\n",
	       FLOODERS, SAMPLES, median(latency.ms), worst, LATENCY_GOAL_MS,
	       worst <= LATENCY_GOAL_MS ? "met" : "missed");
	if (latency.late > 0)
		printf("(%d of the %d lines not out within %.0f s: counted at "
		       "that)\n",
		       latency.late, SAMPLES, LATENCY_LIMIT_S);
	return 0;
}
