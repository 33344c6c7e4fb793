#include "control_socket.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// Names the callers give are checked to fit sun_path.
static sockaddr_un address_of(const std::string &path, socklen_t *len)
{
	sockaddr_un addr;
	memset(&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	// The size includes the terminating NUL, as does *len: a 6-character path copies 7 bytes.
	// Nothing here bounds the copy.
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	*len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
				      path.size() + 1);
	return addr;
}

bool bind_client(control_client &c)
{
	c.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (c.fd < 0)
		return false;
	c.probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	socklen_t len;
	const sockaddr_un local = address_of(c.local, &len);
	unlink(c.local.c_str());
	if (c.probe >= 0 &&
	    bind(c.fd, reinterpret_cast<const sockaddr *>(&local), len) == 0)
		return true;
	const int saved = errno;
	close(c.fd);
	c.fd = -1;
	if (c.probe >= 0)
		close(c.probe);
	c.probe = -1;
	errno = saved;
	return false;
}

// Whether a process serves the datagram socket at path: a connect to one
// whose owner is gone is refused.
static bool served(const std::string &path)
{
	const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return true; // cannot tell: taken as in use
	socklen_t len;
	const sockaddr_un addr = address_of(path, &len);
	const bool connected =
		connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) ==
		0;
	const int err = errno;
	close(fd);
	return connected || err != ECONNREFUSED;
}

client_name free_client_name(const std::string &local)
{
	struct stat st;
	if (lstat(local.c_str(), &st) != 0)
		return errno == ENOENT ? client_name::FREE
				       : client_name::UNUSABLE;
	if (!S_ISSOCK(st.st_mode))
		return client_name::NOT_OURS;
	if (served(local))
		return client_name::IN_USE;
	if (unlink(local.c_str()) != 0 && errno != ENOENT)
		return client_name::UNUSABLE;
	return client_name::STALE;
}

void close_client(control_client &c)
{
	// A name never bound may be another bridge's.
	if (c.fd < 0)
		return;
	close(c.fd);
	c.fd = -1;
	close(c.probe);
	c.probe = -1;
	unlink(c.local.c_str());
}

static std::string owner_of(const struct stat &st)
{
	const passwd *user = getpwuid(st.st_uid);
	const group *grp = getgrgid(st.st_gid);
	char text[160];
	// The mask drops the file type bits, so 0140770 prints as 0770. An id without a name is
	// printed as a number.
	snprintf(text, sizeof text, "owned by %s:%s, mode %04o",
		 user != nullptr ? user->pw_name
				 : std::to_string(st.st_uid).c_str(),
		 grp != nullptr ? grp->gr_name
				: std::to_string(st.st_gid).c_str(),
		 static_cast<unsigned>(st.st_mode & 07777));
	return text;
}

// The sockets in dir, for a path that names the directory itself (what
// a client of the supplicant takes as its control directory).
static std::string sockets_in(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (const dirent *e = readdir(d)) {
			struct stat st;
			const std::string path = dir + "/" + e->d_name;
			if (stat(path.c_str(), &st) == 0 &&
			    S_ISSOCK(st.st_mode))
				names.push_back(path);
		}
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	// Also reached when the directory cannot be read; the names are then only examples.
	if (names.empty())
		names = {dir + "/wlan0", dir + "/p2p0"};
	std::string list;
	for (const std::string &name : names)
		list += (list.empty() ? "" : ", ") + name;
	return list;
}

static std::string trimmed(std::string dir)
{
	// Stops at one character, so that "/" stays "/".
	while (dir.size() > 1 && dir.back() == '/')
		dir.pop_back();
	return dir;
}

// Why connecting to the socket at c.path failed for good, or "" when a
// supplicant may yet serve it.
static std::string refusal(int err, const struct stat &st)
{
	if (err == EACCES || err == EPERM)
		return "permission denied: the socket is " + owner_of(st) +
		       "; the supplicant's ctrl_interface_group decides who "
		       "may use it";
	if (err == EPROTOTYPE)
		return "a socket of another type, not a supplicant's datagram "
		       "control socket";
	// ENOENT can still come here when the name goes between the stat and the connect.
	if (err == ECONNREFUSED || err == ENOENT)
		return ""; // left behind by a supplicant that died
	return std::string("cannot connect: ") + strerror(err);
}

static bool connect_to(int fd, const sockaddr_un &peer, socklen_t len)
{
	return connect(fd, reinterpret_cast<const sockaddr *>(&peer), len) == 0;
}

reach connect_client(control_client &c, std::string *why)
{
	struct stat st;
	if (stat(c.path.c_str(), &st) != 0) {
		if (errno == ENOENT)
			return reach::ABSENT;
		if (errno == ENOTDIR) {
			*why = "a file on its path is not a directory";
			return reach::REFUSED;
		}
		*why = errno == EACCES
			       ? "permission denied: a directory on its path "
				 "may not be searched"
			       : std::string("cannot reach it: ") +
					 strerror(errno);
		return reach::REFUSED;
	}
	if (S_ISDIR(st.st_mode)) {
		*why = "a directory; name a socket inside it: " +
		       sockets_in(trimmed(c.path));
		return reach::REFUSED;
	}
	if (!S_ISSOCK(st.st_mode)) {
		*why = "not a socket, so no supplicant's control socket";
		return reach::REFUSED;
	}
	socklen_t len;
	const sockaddr_un peer = address_of(c.path, &len);
	// The probe right after, to the same socket.
	if (connect_to(c.fd, peer, len) && connect_to(c.probe, peer, len)) {
		c.dev = st.st_dev;
		c.ino = st.st_ino;
		return reach::CONNECTED;
	}
	*why = refusal(errno, st);
	return why->empty() ? reach::ABSENT : reach::REFUSED;
}

// sendto, not send: the trial host watches its own send() for the
// library's frames, on the thread that files (see delivery_watch.h).
int send_command(const control_client &c, const char *command)
{
	// With no address given, the datagram goes to the connected peer, whole or not at all, without
	// the terminating NUL.
	if (sendto(c.fd, command, strlen(command), MSG_DONTWAIT | MSG_NOSIGNAL,
		   nullptr, 0) >= 0)
		return 0;
	return errno;
}

bool peer_alive(const control_client &c)
{
	if (sendto(c.probe, "PING", 4, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr,
		   0) >= 0)
		return true;
	return errno == EAGAIN || errno == EWOULDBLOCK; // served, but busy
}

at_name check_name(const control_client &c)
{
	struct stat st;
	if (stat(c.path.c_str(), &st) != 0)
		return at_name::GONE;
	// Inode numbers are unique only within one device, so both must match. A reused inode still
	// passes as SAME.
	return st.st_dev == c.dev && st.st_ino == c.ino ? at_name::SAME
							: at_name::REPLACED;
}
