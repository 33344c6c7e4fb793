#include "sink.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A descriptor of its own, in non-blocking mode, for the pipe, FIFO or
// terminal that fd leads to; -1 when the system gives none.
int reopen_nonblocking(int fd)
{
	char path[32];
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

long long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

void Sink::attach(int fd)
{
	fd_ = fd;
	kind_ = PLAIN;
	buf_.clear();
	ends_.clear();
	done_ = next_end_ = 0;
	written_ = 0;
	gone_error_at_write_ = EPIPE;
	gone_error_ = 0;
	struct stat st;
	if (fstat(fd, &st) != 0)
		return;
	if (S_ISCHR(st.st_mode))
		gone_error_at_write_ = EIO; // a terminal that was hung up
	if (S_ISSOCK(st.st_mode)) {
		kind_ = SOCKET;
	} else if (S_ISFIFO(st.st_mode) ||
		   (S_ISCHR(st.st_mode) && isatty(fd))) {
		// Not this descriptor's own mode: it is shared with whoever
		// else holds it, the user's shell among them. Where the system
		// gives no second descriptor (no /proc, or a pipe with no
		// reader, whose writes fail at once) the writes may block.
		const int own = reopen_nonblocking(fd);
		if (own >= 0) {
			fd_ = own;
			kind_ = NONBLOCKING;
		}
	}
}

ssize_t Sink::write_once(const char *p, size_t n) const
{
	if (kind_ == SOCKET)
		return send(fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
	return write(fd_, p, n);
}

// Where the next write ends. A file or device takes everything at once;
// elsewhere a write holds whole units of PIPE_BUF bytes at most (a longer
// unit alone), which a pipe takes whole or not at all.
size_t Sink::chunk_end() const
{
	if (kind_ == PLAIN)
		return buf_.size();
	size_t end = ends_[next_end_];
	for (size_t i = next_end_ + 1;
	     i < ends_.size() && ends_[i] - done_ <= PIPE_BUF; ++i)
		end = ends_[i];
	return end;
}

void Sink::consumed(size_t n)
{
	done_ += n;
	written_ += n;
	while (next_end_ < ends_.size() && ends_[next_end_] <= done_)
		++next_end_;
	if (done_ == buf_.size()) {
		buf_.clear();
		ends_.clear();
		done_ = next_end_ = 0;
	} else if (done_ >= (size_t{1} << 20)) {
		// Keep the buffer from growing at its front.
		buf_.erase(0, done_);
		ends_.erase(ends_.begin(),
			    ends_.begin() + static_cast<long>(next_end_));
		for (size_t &e : ends_)
			e -= done_;
		done_ = next_end_ = 0;
	}
}

bool Sink::write_ready()
{
	if (gone_error_ != 0) {
		errno = gone_error_;
		return false;
	}
	while (pending() > 0) {
		const size_t end = chunk_end();
		const ssize_t n = write_once(buf_.data() + done_, end - done_);
		if (n > 0) {
			consumed(static_cast<size_t>(n));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return true;
		if (n == 0)
			errno = EIO;
		return false;
	}
	return true;
}

unsigned long Sink::units_pending() const
{
	return static_cast<unsigned long>(ends_.size() - next_end_);
}

void Sink::drop_pending()
{
	buf_.clear();
	ends_.clear();
	done_ = next_end_ = 0;
}

bool drain(std::initializer_list<Sink *> sinks, int grace_ms, Sink **failed)
{
	long long last_progress = now_ms();
	for (;;) {
		std::vector<pollfd> fds;
		bool progress = false;
		for (Sink *s : sinks) {
			if (s->pending() == 0)
				continue;
			const unsigned long long before = s->written();
			if (!s->write_ready()) {
				if (failed)
					*failed = s;
				return false;
			}
			progress |= s->written() != before;
			if (s->pending() > 0)
				fds.push_back({s->fd(), POLLOUT, 0});
		}
		if (fds.empty())
			return true;
		if (progress)
			last_progress = now_ms();
		int wait = -1;
		if (grace_ms >= 0) {
			const long long left =
				last_progress + grace_ms - now_ms();
			if (left <= 0)
				return false;
			wait = static_cast<int>(left);
		}
		poll(fds.data(), fds.size(), wait);
	}
}
