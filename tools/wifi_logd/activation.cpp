#include "activation.h"

#include "cli.h"
#include "failure.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#ifdef WIFILOG_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// systemd passes its sockets from descriptor 3 on.
constexpr int FIRST_PASSED_FD = 3;
const char ANDROID_VARIABLE[] = "ANDROID_SOCKET_wifi_log";

std::string variable(const char *name)
{
	const char *v = getenv(name);
	return v == nullptr ? std::string() : std::string(name) + "=" + v;
}

// NAME=VALUE of each of those names that is set, separated by spaces.
std::string variables(std::initializer_list<const char *> names)
{
	std::string all;
	for (const char *name : names) {
		const std::string v = variable(name);
		if (!v.empty())
			all += (all.empty() ? "" : " ") + v;
	}
	return all;
}

#ifdef WIFILOG_LIBSYSTEMD

// The sockets systemd passed to this process and their names: their count,
// 0 when none was passed to it, or -errno. The variables are unset.
int listen_fds_with_names(std::vector<std::string> *names)
{
	char **list = nullptr;
	const int n = sd_listen_fds_with_names(1, &list);
	for (int i = 0; i < n; ++i) {
		names->emplace_back(list[i]);
		free(list[i]);
	}
	free(static_cast<void *>(list)); // libsystemd allocates with malloc
	return n;
}

#else

// The text split at each ':', empty parts kept.
std::vector<std::string> split_names(const std::string &text)
{
	std::vector<std::string> parts;
	size_t from = 0;
	for (size_t colon; (colon = text.find(':', from)) != std::string::npos;
	     from = colon + 1)
		parts.push_back(text.substr(from, colon - from));
	parts.push_back(text.substr(from));
	return parts;
}

// The protocol as sd_listen_fds(3) gives it, for builds without
// libsystemd (the cross builds), answering as libsystemd's
// sd_listen_fds_with_names does: LISTEN_PID names the process the sockets
// are for (another process's are none of ours), LISTEN_FDS counts them
// from descriptor 3 on, each is made close-on-exec, and LISTEN_FDNAMES, if
// set, holds a name each, separated by colons.
int read_listen_fds(std::vector<std::string> *names)
{
	const char *pid = getenv("LISTEN_PID");
	const char *fds = getenv("LISTEN_FDS");
	const char *given = getenv("LISTEN_FDNAMES");
	long long for_pid, n;
	if (pid == nullptr)
		return 0;
	if (!whole_number(pid, 1, INT_MAX, &for_pid))
		return -EINVAL;
	if (for_pid != getpid() || fds == nullptr)
		return 0;
	if (!whole_number(fds, 1, INT_MAX - FIRST_PASSED_FD, &n))
		return -EINVAL;
	for (int fd = FIRST_PASSED_FD; fd < FIRST_PASSED_FD + n; ++fd) {
		const int flags = fcntl(fd, F_GETFD);
		if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
			return -errno;
	}
	if (given == nullptr) {
		names->assign(static_cast<size_t>(n), "unknown");
		return static_cast<int>(n);
	}
	*names = split_names(given);
	return names->size() == static_cast<size_t>(n) ? static_cast<int>(n)
						       : -EINVAL;
}

int listen_fds_with_names(std::vector<std::string> *names)
{
	const int n = read_listen_fds(names);
	for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
		unsetenv(name);
	return n;
}

#endif

// The names that pick a socket among several: the one Android's init and
// the library know it by, then a socket unit's own name (systemd's
// FileDescriptorName= when none is set).
const char *const CHOSEN_NAMES[] = {"wifi_log", "wifi_logd.socket"};

std::string joined(const std::vector<std::string> &names)
{
	std::string all;
	for (const std::string &name : names)
		all += (all.empty() ? "" : ", ") + name;
	return all;
}

// Which of the sockets systemd passed the daemon serves: the only one, or
// the one of the chosen names.
size_t chosen_socket(const std::vector<std::string> &names)
{
	if (names.size() == 1)
		return 0;
	for (const char *want : CHOSEN_NAMES) {
		size_t found = names.size(), count = 0;
		for (size_t i = 0; i < names.size(); ++i)
			if (names[i] == want) {
				found = i;
				++count;
			}
		if (count > 1)
			throw Failure("systemd passed " +
				      std::to_string(count) +
				      " sockets named " + want +
				      ", so which to serve is not known");
		if (count == 1)
			return found;
	}
	throw Failure(
		"systemd passed " + std::to_string(names.size()) +
		" sockets (named " + joined(names) +
		") and none named wifi_log or wifi_logd.socket, so which to "
		"serve is not known (FileDescriptorName=wifi_log names one)");
}

// The descriptor systemd passed for the daemon to serve, the others
// closed; -1 when it passed none to this process.
int systemd_socket()
{
	const std::string given =
		variables({"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"});
	std::vector<std::string> names;
	const int n = listen_fds_with_names(&names);
	if (n == -EINVAL)
		throw Failure("cannot take the sockets systemd passed (" +
			      given +
			      "): not a process id, a count from 1 and a name "
			      "for each");
	if (n < 0)
		throw Failure("cannot take the sockets systemd passed (" +
			      given + "): " + error_text(-n));
	if (n == 0)
		return -1;
	const size_t chosen = chosen_socket(names);
	for (int i = 0; i < n; ++i)
		if (static_cast<size_t>(i) != chosen)
			close(FIRST_PASSED_FD + i);
	return FIRST_PASSED_FD + static_cast<int>(chosen);
}

// The descriptor Android's init passed, or -1; its variable is unset.
int android_socket()
{
	const char *set = getenv(ANDROID_VARIABLE);
	if (set == nullptr)
		return -1;
	const std::string value = set;
	const std::string given = std::string(ANDROID_VARIABLE) + "=" + value;
	unsetenv(ANDROID_VARIABLE);
	long long fd;
	if (!whole_number(value.c_str(), 0, INT_MAX, &fd))
		throw Failure("cannot take the socket Android's init passed (" +
			      given + "): not a descriptor number");
	if (fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0)
		throw Failure("cannot take the socket Android's init passed (" +
			      given + "): " + error_text(errno));
	return static_cast<int>(fd);
}

// The socket's local name: a path, @name for an abstract one, empty for
// none (or a socket not of AF_UNIX).
std::string socket_name(int fd)
{
	sockaddr_un addr{};
	socklen_t len = sizeof addr;
	if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
	    addr.sun_family != AF_UNIX ||
	    len <= offsetof(sockaddr_un, sun_path))
		return "";
	const size_t n = len - offsetof(sockaddr_un, sun_path);
	if (addr.sun_path[0] == '\0')
		return "@" + std::string(addr.sun_path + 1, n - 1);
	return std::string(addr.sun_path, strnlen(addr.sun_path, n));
}

int socket_option(int fd, int option)
{
	int value = 0;
	socklen_t len = sizeof value;
	if (getsockopt(fd, SOL_SOCKET, option, &value, &len) != 0)
		return -1;
	return value;
}

// Why fd cannot be served; empty when it is a listening AF_UNIX stream
// socket.
std::string unservable(int fd)
{
	const int type = socket_option(fd, SO_TYPE);
	if (type < 0)
		return errno == ENOTSOCK ? "not a socket" : error_text(errno);
	if (socket_option(fd, SO_DOMAIN) != AF_UNIX)
		return "not a local (AF_UNIX) socket";
	if (type == SOCK_DGRAM)
		return "a datagram socket, not a stream socket";
	if (type != SOCK_STREAM)
		return "not a stream socket";
	if (socket_option(fd, SO_ACCEPTCONN) != 1)
		return "not listening";
	return "";
}

} // namespace

int passed_listener(const std::string &socket_path)
{
	const int from_systemd = systemd_socket();
	const int from_android = android_socket();
	if (from_systemd >= 0 && from_android >= 0)
		throw Failure("both systemd (LISTEN_FDS) and Android's init "
			      "(ANDROID_SOCKET_wifi_log) passed a socket: one "
			      "is served");
	const int fd = from_systemd >= 0 ? from_systemd : from_android;
	if (fd < 0)
		return -1;
	const char *manager = from_systemd >= 0 ? "systemd" : "Android's init";
	const std::string name = socket_name(fd);
	const std::string which = "the socket " + std::string(manager) +
				  " passed (fd " + std::to_string(fd) +
				  (name.empty() ? "" : ", " + name) + ")";
	const std::string why = unservable(fd);
	if (!why.empty())
		throw Failure("cannot serve " + which + ": " + why);
	const int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
		throw Failure("cannot serve " + which + ": " +
			      error_text(errno));
	say("listening on %s", which.c_str());
	if (name != socket_path)
		say("hosts of this build connect to %s, not to this socket",
		    socket_path.c_str());
	return fd;
}
