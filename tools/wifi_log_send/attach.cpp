// attach: the trial host as a running supplicant's event listener. Each
// control socket gets a client datagram socket of its own, bound in a
// private directory under /tmp (removed at exit), which sends ATTACH and
// files every event the supplicant sends through EVENT. A supplicant that
// terminates, stops answering or vanishes is waited for, its socket's
// directory watched, and attached again as soon as its socket is back.
#include "attach.h"

#include "cli.h"
#include "fixed_paths.h"
#include "supplicant_text.h"
#include "wifi_log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char PROG[] = "wifi_log_send";

// Bounds, in milliseconds.
const long ANSWER_MS = 2000;	 // for OK to ATTACH, PONG to PING
const long IDLE_PING_MS = 5000;	 // a PING after this long without a word
const long RETRY_MS = 2000;	 // a try at an absent supplicant anyway
const long DETACH_WAIT_MS = 300; // for OK to DETACH at exit

long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

struct control {
	std::string path;   // the supplicant's control socket
	std::string ifname; // its file name: the interface it serves
	std::string local;  // the client socket's own name
	int fd = -1;	    // the client socket, while attached
	long last_heard = 0;
	long ping_sent = 0; // 0: no PING waiting for its PONG
	bool ever_attached = false;
};

enum attach_result { ATTACHED, ABSENT, NO_ANSWER, NOT_A_SUPPLICANT };

// The self-pipe a stop signal writes to, so that poll sees it.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int /*sig*/)
{
	const int saved = errno;
	const char byte = 's';
	(void)!write(stop_pipe[1], &byte, 1);
	errno = saved;
}

bool set_up_stop_signals()
{
	if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		return false;
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_stop_signal;
	sigemptyset(&sa.sa_mask);
	return sigaction(SIGINT, &sa, nullptr) == 0 &&
	       sigaction(SIGTERM, &sa, nullptr) == 0;
}

sockaddr_un address_of(const std::string &path, socklen_t *len)
{
	sockaddr_un addr;
	memset(&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	*len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
				      path.size() + 1);
	return addr;
}

bool send_command(int fd, const char *command)
{
	return send(fd, command, strlen(command), MSG_NOSIGNAL) >= 0;
}

void drop(control &c)
{
	if (c.fd >= 0)
		close(c.fd);
	c.fd = -1;
	c.ping_sent = 0;
	unlink(c.local.c_str());
}

// Waits up to ms for a datagram on fd; its length, or -1.
ssize_t receive(int fd, char *buf, size_t size, long ms)
{
	pollfd p{fd, POLLIN, 0};
	if (poll(&p, 1, static_cast<int>(ms)) != 1)
		return -1;
	return recv(fd, buf, size, MSG_DONTWAIT);
}

// One attempt: bind, connect, ATTACH, and OK within ANSWER_MS.
attach_result try_attach(control &c)
{
	struct stat st;
	if (stat(c.path.c_str(), &st) != 0)
		return ABSENT;
	if (!S_ISSOCK(st.st_mode))
		return NOT_A_SUPPLICANT;

	drop(c);
	c.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	socklen_t len;
	const sockaddr_un local = address_of(c.local, &len);
	if (c.fd < 0 ||
	    bind(c.fd, reinterpret_cast<const sockaddr *>(&local), len) != 0) {
		drop(c);
		return ABSENT;
	}
	const sockaddr_un peer = address_of(c.path, &len);
	if (connect(c.fd, reinterpret_cast<const sockaddr *>(&peer), len) !=
		    0 ||
	    !send_command(c.fd, "ATTACH")) {
		drop(c); // a socket left behind by a supplicant that died
		return ABSENT;
	}
	char reply[64];
	const long deadline = now_ms() + ANSWER_MS;
	for (long left = ANSWER_MS; left > 0; left = deadline - now_ms()) {
		const ssize_t n = receive(c.fd, reply, sizeof reply - 1, left);
		if (n < 0)
			break;
		reply[n] = '\0';
		if (strncmp(reply, "OK", 2) == 0) {
			c.last_heard = now_ms();
			return ATTACHED;
		}
		if (reply[0] != '<' && strncmp(reply, "IFNAME=", 7) != 0) {
			drop(c);
			return NOT_A_SUPPLICANT;
		}
	}
	drop(c);
	return NO_ANSWER;
}

void say(const control &c, const char *what)
{
	fflush(stdout);
	fprintf(stderr, "%s: %s: %s\n", PROG, c.path.c_str(), what);
}

// The supplicant went away: said once, then waited for.
void gone(control &c, const char *why)
{
	drop(c);
	say(c, why);
}

// Files each event waiting on c's socket; false when the supplicant is
// gone (terminated, or its socket refuses).
bool take_messages(control &c)
{
	char buf[8192];
	for (;;) {
		const ssize_t n = recv(c.fd, buf, sizeof buf - 1, MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return true;
		if (n < 0) {
			gone(c, "supplicant gone (its socket refuses); "
				"waiting for it to come back");
			return false;
		}
		buf[n] = '\0';
		c.last_heard = now_ms();
		if (strncmp(buf, "PONG", 4) == 0) {
			c.ping_sent = 0;
			continue;
		}
		const std::string line = from_control_message(
			buf, static_cast<size_t>(n), c.ifname);
		if (line.empty())
			continue; // a reply, not an event
		EVENT(line.c_str(), 0);
		if (line.find(" CTRL-EVENT-TERMINATING") != std::string::npos) {
			gone(c, "supplicant terminated; waiting for it to "
				"come back");
			return false;
		}
	}
}

// PING after a silence, and the supplicant gone when it stays silent.
void keep_alive(control &c, long now)
{
	if (c.ping_sent != 0 && now - c.ping_sent >= ANSWER_MS) {
		gone(c, "supplicant gone (no answer to PING); waiting for it "
			"to come back");
	} else if (c.ping_sent == 0 && now - c.last_heard >= IDLE_PING_MS) {
		if (send_command(c.fd, "PING"))
			c.ping_sent = now;
		else
			gone(c, "supplicant gone (its socket refuses); "
				"waiting for it to come back");
	}
}

void detach_all(std::vector<control> &controls)
{
	for (control &c : controls) {
		if (c.fd < 0)
			continue;
		if (send_command(c.fd, "DETACH")) {
			// Events may come before the OK; they are left.
			char reply[64];
			const long deadline = now_ms() + DETACH_WAIT_MS;
			ssize_t n;
			while ((n = receive(c.fd, reply, sizeof reply,
					    deadline - now_ms())) >= 0 &&
			       !(n >= 2 && memcmp(reply, "OK", 2) == 0)) {
			}
		}
		drop(c);
	}
}

// Watches each control socket's directory; true when one more is watched.
bool watch_directories(int inotify, const std::vector<control> &controls)
{
	bool all = true;
	for (const control &c : controls) {
		const std::string dir = c.path.substr(0, c.path.rfind('/') + 1);
		if (inotify_add_watch(inotify, dir.empty() ? "." : dir.c_str(),
				      IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0)
			all = false;
	}
	return all;
}

class bridge {
public:
	bridge(std::vector<control> controls, bool once)
		: controls_(std::move(controls)), once_(once)
	{
	}
	int run();

private:
	bool start();
	void reattach_absent();
	int poll_timeout(long now) const;
	bool all_gone() const;

	std::vector<control> controls_;
	bool once_;
	int inotify_ = -1;
	bool watched_ = false;
	long next_retry_ = 0;
};

bool bridge::all_gone() const
{
	return std::all_of(controls_.begin(), controls_.end(),
			   [](const control &c) { return c.fd < 0; });
}

// The first attach of each: an absent supplicant is waited for, a socket
// that is not a supplicant's is an error.
bool bridge::start()
{
	for (control &c : controls_) {
		switch (try_attach(c)) {
		case ATTACHED:
			c.ever_attached = true;
			say(c, "attached");
			break;
		case ABSENT:
			say(c, "no supplicant yet; waiting for it");
			break;
		case NO_ANSWER:
		case NOT_A_SUPPLICANT:
			fprintf(stderr,
				"%s: %s: not a supplicant's control socket (no "
				"OK "
				"to ATTACH)\n",
				PROG, c.path.c_str());
			return false;
		}
	}
	return true;
}

void bridge::reattach_absent()
{
	for (control &c : controls_) {
		if (c.fd >= 0 || try_attach(c) != ATTACHED)
			continue;
		say(c,
		    c.ever_attached ? "supplicant back; attached" : "attached");
		c.ever_attached = true;
	}
	next_retry_ = now_ms() + RETRY_MS;
}

int bridge::poll_timeout(long now) const
{
	long next = next_retry_;
	for (const control &c : controls_) {
		if (c.fd < 0)
			continue;
		const long due = c.ping_sent != 0 ? c.ping_sent + ANSWER_MS
						  : c.last_heard + IDLE_PING_MS;
		if (due < next)
			next = due;
	}
	return static_cast<int>(next > now ? next - now : 0);
}

int bridge::run()
{
	inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (!start()) {
		detach_all(controls_);
		return 1;
	}
	next_retry_ = now_ms() + RETRY_MS;
	for (;;) {
		if (!watched_ && inotify_ >= 0)
			watched_ = watch_directories(inotify_, controls_);
		std::vector<pollfd> fds = {{stop_pipe[0], POLLIN, 0},
					   {inotify_, POLLIN, 0}};
		for (const control &c : controls_)
			fds.push_back({c.fd, POLLIN, 0});
		if (poll(fds.data(), fds.size(), poll_timeout(now_ms())) < 0 &&
		    errno != EINTR)
			break;
		if (fds[0].revents != 0)
			break; // a stop signal
		for (size_t i = 0; i < controls_.size(); ++i)
			if (controls_[i].fd >= 0 && fds[i + 2].revents != 0)
				take_messages(controls_[i]);
		const long now = now_ms();
		for (control &c : controls_)
			if (c.fd >= 0)
				keep_alive(c, now);
		if (once_ && all_gone())
			break;
		bool dir_changed = false;
		if (fds[1].revents != 0) {
			char events[4096];
			while (read(inotify_, events, sizeof events) > 0)
				dir_changed = true;
		}
		if (dir_changed || now >= next_retry_)
			reattach_absent();
	}
	detach_all(controls_);
	return 0;
}

// A private directory for the client sockets, and their names in it.
bool name_client_sockets(std::vector<control> &controls, std::string *dir)
{
	char tmpl[] = "/tmp/wifi_log_send.XXXXXX";
	if (mkdtemp(tmpl) == nullptr)
		return false;
	*dir = tmpl;
	for (size_t i = 0; i < controls.size(); ++i)
		controls[i].local = *dir + "/" + std::to_string(i);
	return true;
}

} // namespace

int attach_main(int argc, char **argv, const char *usage)
{
	bool once;
	const int wrong = command_flag(argc, argv, "once", PROG, usage, &once);
	if (wrong >= 0)
		return wrong;
	if (optind == argc)
		return usage_error(PROG, usage,
				   "attach needs a control socket (CTRL)");

	std::vector<control> controls;
	for (int i = optind; i < argc; ++i) {
		control c;
		c.path = argv[i];
		c.ifname = c.path.substr(c.path.rfind('/') + 1);
		if (c.ifname.empty() ||
		    c.path.size() >= sizeof(sockaddr_un::sun_path))
			return usage_error(PROG, usage,
					   "attach: '%s' names no control "
					   "socket a client can reach",
					   argv[i]);
		controls.push_back(c);
	}

	say_if_fixed_paths_missing(PROG);
	std::string dir;
	if (!set_up_stop_signals() || !name_client_sockets(controls, &dir)) {
		fprintf(stderr, "%s: attach: cannot set up: %s\n", PROG,
			strerror(errno));
		return 1;
	}
	const int status = bridge(controls, once).run();
	for (const control &c : controls)
		unlink(c.local.c_str());
	rmdir(dir.c_str());
	return status;
}
