// wifi_logd_bench: how fast wifi_logd takes frames from 8 hosts while it
// prints their lines to a file and keeps a pcap capture, next to a bare
// reader that reads the same frames from the same 8 connections and
// throws them away. Each round runs both; the report gives the medians and
// their ratio against the goal.
//
//   wifi_logd_bench [--rounds N] [--frames PER-HOST] [--dir DIR]
#include "wifi_log.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
constexpr int BLOCK = 64; // frames a write
constexpr double GOAL = 0.5;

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

// Eight writer processes, each on a connection of its own: they connect,
// say so, wait for the start, write their frames as fast as they can and
// exit.
class Hosts {
public:
	Hosts(const std::string &path, long frames)
	{
		int ready[2], go[2];
		if (pipe(ready) != 0 || pipe(go) != 0)
			fail("pipe: " + std::string(strerror(errno)));
		for (int h = 0; h < HOSTS; ++h) {
			const pid_t pid = fork();
			if (pid < 0)
				fail("fork: " + std::string(strerror(errno)));
			if (pid == 0) {
				close(ready[0]);
				close(go[1]);
				_exit(write_frames(h, path, frames, ready[1],
						   go[0]));
			}
			pids_.push_back(pid);
		}
		close(ready[1]);
		close(go[0]);
		char c;
		for (int h = 0; h < HOSTS; ++h)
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
				int ready, int go)
	{
		const sockaddr_un a = address(path);
		int fd = -1;
		for (int tries = 0; tries < 1000; ++tries) {
			fd = socket(AF_UNIX, SOCK_STREAM, 0);
			if (connect(fd, reinterpret_cast<const sockaddr *>(&a),
				    sizeof a) == 0)
				break;
			close(fd);
			fd = -1;
			usleep(10000);
		}
		if (fd < 0 || write(ready, "r", 1) != 1)
			return 1;
		char c;
		if (read(go, &c, 1) != 0)
			return 1;
		// One send a frame, as the library sends.
		const std::vector<wifi_event_record> block = host_frames(host);
		for (long sent = 0; sent < frames; ++sent)
			if (send(fd, &block[static_cast<size_t>(sent % BLOCK)],
				 sizeof(wifi_event_record),
				 MSG_NOSIGNAL) != sizeof(wifi_event_record))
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
	Hosts hosts(path, frames);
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

// wifi_logd with text lines to a file and a capture, stopping by itself
// after the last frame (--count): seconds from the start to its exit.
double daemon_round(const std::string &logd, const std::string &dir,
		    long frames)
{
	const std::string path = dir + "/socket", lines = dir + "/lines.txt",
			  capture = dir + "/capture.pcap",
			  err = dir + "/daemon.err";
	const std::string total = std::to_string(HOSTS * frames);
	const pid_t daemon = fork();
	if (daemon == 0) {
		const int out =
			open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const int e =
			open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, STDOUT_FILENO);
		dup2(e, STDERR_FILENO);
		execl(logd.c_str(), logd.c_str(), "--socket", path.c_str(),
		      "--capture", capture.c_str(), "--count", total.c_str(),
		      static_cast<char *>(nullptr));
		_exit(127);
	}
	Hosts hosts(path, frames); // they retry until it listens
	const double start = now_s();
	hosts.go();
	int status;
	waitpid(daemon, &status, 0);
	const double took = now_s() - start;
	const std::string said = file_text(err);
	if (!hosts.wait() || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
	    said.find("frames " + total + ",") == std::string::npos)
		fail("wifi_logd did not take every frame: " + said);
	return took;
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
};

Args parse(int argc, char **argv)
{
	static const option options[] = {
		{"rounds", required_argument, nullptr, 'r'},
		{"frames", required_argument, nullptr, 'f'},
		{"dir", required_argument, nullptr, 'd'},
		{nullptr, 0, nullptr, 0}};
	Args a;
	int opt;
	while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		if (opt == 'r')
			a.rounds = std::max(1, atoi(optarg));
		else if (opt == 'f')
			a.frames = std::max(1L, atol(optarg));
		else if (opt == 'd')
			a.dir = optarg;
		else
			fail("usage: wifi_logd_bench [--rounds N] "
			     "[--frames PER-HOST] [--dir DIR]");
	}
	return a;
}

} // namespace

int main(int argc, char **argv)
{
	const Args a = parse(argc, argv);
	signal(SIGPIPE, SIG_IGN);
	char tmpl[4096];
	snprintf(tmpl, sizeof tmpl, "%s/wifi_logd_bench.XXXXXX", a.dir.c_str());
	if (mkdtemp(tmpl) == nullptr)
		fail("cannot make a directory in " + a.dir);
	const std::string dir = tmpl;
	std::vector<double> bare, daemon;
	for (int r = 1; r <= a.rounds; ++r) {
		fprintf(stderr, "wifi_logd_bench: round %d of %d\n", r,
			a.rounds);
		bare.push_back(bare_round(dir + "/bare", a.frames));
		daemon.push_back(daemon_round(WIFI_LOGD, dir, a.frames));
	}
	for (const char *f : {"lines.txt", "capture.pcap", "daemon.err"})
		unlink((dir + "/" + f).c_str());
	rmdir(dir.c_str());

	const double frames = static_cast<double>(HOSTS * a.frames);
	const double b = median(bare), d = median(daemon);
	printf("%d hosts, %ld frames each, %d rounds (medians)\n", HOSTS,
	       a.frames, a.rounds);
	printf("%-42s %14s\n", "reader", "frames/s");
	printf("%-42s %14.0f\n", "bare reader (reads and discards)",
	       frames / b);
	printf("%-42s %14.0f\n", "wifi_logd (lines to a file, pcap capture)",
	       frames / d);
	printf("figure  ratio  goal\n");
	printf("wifi_logd/bare  %.2f  >= %.1f %s\n", b / d, GOAL,
	       b / d >= GOAL ? "met" : "missed");
	return 0;
}
