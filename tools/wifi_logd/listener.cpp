#include "listener.h"

#include "failure.h"
#include "fixed_paths.h"
#include "messages.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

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

sockaddr_un unix_address(const std::string &name)
{
	sockaddr_un addr{};
	if (name.size() >= sizeof addr.sun_path)
		throw Failure("socket name too long: " + name);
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

// Opens and locks the lock file; raises Failure when another daemon holds
// it.
int open_locked(int dir, const std::string &lock, const std::string &path)
{
	int fd = openat(dir, lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		throw Failure("cannot open lock file " + path +
			      ".lock: " + error_text(errno));
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno == EWOULDBLOCK)
			throw Failure("another wifi_logd serves " + path +
				      " (it holds " + path + ".lock)");
		throw Failure("cannot lock " + path +
			      ".lock: " + error_text(errno));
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
		throw Failure(path + " exists and is not a socket");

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
		throw Failure("a daemon already listens on " + path);
	if (err != ECONNREFUSED)
		throw Failure("cannot probe " + path + ": " + error_text(err));
	unlink(name.c_str());
}

} // namespace

void release_name()
{
	struct stat now;
	if (served.held && lstat(served.path.c_str(), &now) == 0 &&
	    same_file(now, served.bound))
		unlink(served.path.c_str());
	served.held = false;
}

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

void lock_socket_name(const std::string &path)
{
	// A host connects by the path as given, which an address must hold.
	if (path.size() >= sizeof(sockaddr_un::sun_path))
		throw Failure(
			"socket path " + path + " is " +
			std::to_string(path.size()) +
			" bytes; a host can reach " +
			std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
			" at most");
	const SocketPlace at = place_of(path);
	if (at.name.empty())
		throw Failure("no socket name in " + path);
	const int dir = open(at.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		throw Failure("cannot use socket directory " + at.dir + ": " +
				      error_text(errno),
			      path == WIFI_LOG_SOCKET ? WIFI_SOCKET_DIR
						      : nullptr);
	lock_name(dir, at, path);
	close(dir); // the lock keeps its own
}

// Binds and listens on a temporary name, then renames it into place, so
// that no host ever finds the name bound but not yet listening. The names
// are bound relative to the socket's directory, the one the lock is in:
// an address holds only 107 bytes, which a path a host can use may fill
// already.
int listen_at(const std::string &path)
{
	const SocketPlace at = place_of(path);
	const int dir = held_lock.dir;
	const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (cwd < 0 || fchdir(dir) != 0)
		throw Failure("cannot enter socket directory " + at.dir + ": " +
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
		throw Failure("cannot listen on " + at.dir + "/" + tmp + ": " +
			      error_text(errno));
	if (rename(tmp.c_str(), at.name.c_str()) != 0) {
		int err = errno;
		unlink(tmp.c_str());
		throw Failure("cannot move " + tmp + " to " + path + ": " +
			      error_text(err));
	}
	served.path = path;
	served.held = lstat(at.name.c_str(), &served.bound) == 0;

	if (fchdir(cwd) != 0)
		throw Failure("cannot return to the working directory: " +
			      error_text(errno));
	close(cwd);
	return fd;
}
