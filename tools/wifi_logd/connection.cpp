/*
 * Takes connections from a listener and turns their bytes into frames for a Report. The Sender is
 * filled once, on accepting; each read is then stamped and fed to the connection's FrameCutter,
 * which holds a partial frame until later bytes complete it. Closing reports what is still held as
 * torn.
 */
#include "connection.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The process's name from /proc, best effort: empty once it has gone.
void read_comm(int32_t pid, char comm[16])
{
	char path[32];
	snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
	memset(comm, 0, 16);
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	const ssize_t n = read(fd, comm, 15);
	close(fd);
	if (n > 0 && comm[n - 1] == '\n')
		comm[n - 1] = '\0';
}

bool later(const timespec &a, const timespec &b)
{
	return a.tv_sec > b.tv_sec ||
	       (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

} // namespace

void FrameCutter::feed(const unsigned char *p, size_t n, Record stamp,
		       Report &r)
{
	while (n > 0) {
		if (have == 0 && n >= sizeof buf) {
			// A whole frame in place: no copy.
			stamp.frame = p;
			r.frame(stamp);
			p += sizeof buf;
			n -= sizeof buf;
			continue;
		}
		// With 700 bytes held, 1456 new ones give 28 to complete that frame, 728 handed on in
		// place, and 700 held again.
		const size_t take = std::min(n, sizeof buf - have);
		memcpy(buf + have, p, take);
		have += take;
		p += take;
		n -= take;
		if (have == sizeof buf) {
			stamp.frame = buf;
			r.frame(stamp);
			have = 0;
		}
	}
}

void FrameCutter::end(uint64_t conn, Report &r)
{
	if (have > 0)
		r.torn(have, conn);
	have = 0;
}

bool accept_connection(int listener, uint64_t id, Connection *c)
{
	const int fd = accept4(listener, nullptr, nullptr,
			       SOCK_NONBLOCK | SOCK_CLOEXEC);
	if (fd < 0)
		return false;
	*c = Connection{};
	c->fd = fd;
	c->sender.conn = id;
	ucred cred{};
	socklen_t len = sizeof cred;
	// A pid of 0 means the peer has no pid in this namespace; the sender then stays unknown.
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
	    cred.pid > 0) {
		c->sender.known = true;
		c->sender.pid = cred.pid;
		c->sender.uid = cred.uid;
		c->sender.gid = cred.gid;
		read_comm(cred.pid, c->sender.comm);
	}
	return true;
}

ReadResult read_some(Connection &c, Report &r, size_t max_frames)
{
	unsigned char buf[64 * WIFI_FRAME_SIZE];
	// max_frames must be at least 1: a read of zero bytes returns 0, which counts below as the
	// stream's end.
	const size_t want = std::min(sizeof buf, max_frames * WIFI_FRAME_SIZE);
	for (;;) {
		const ssize_t n = read(c.fd, buf, want);
		if (n > 0) {
			timespec now;
			clock_gettime(CLOCK_REALTIME, &now);
			// The wall clock can be set back; the previous time is then used again.
			if (later(now, c.last))
				c.last = now;
			c.cutter.feed(buf, static_cast<size_t>(n),
				      {nullptr, true, c.last, &c.sender}, r);
			return READ_SOME;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EAGAIN)
			return READ_NONE_NOW;
		return READ_ENDED; // end of stream, or a reset
	}
}

void close_connection(Connection &c, Report &r)
{
	c.cutter.end(c.sender.conn, r);
	close(c.fd);
	c.fd = -1;
}
