/*
 * The log daemon client: one local stream connection in sockfd, the
 * record frames written to it, and the library's lock with its fork
 * handlers.
 */
#include "wifi_diag.h"
#include "wifi_lock.h"
#include "wifi_log.h"
#include "wifi_paths.h"
#include "wifi_text.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static_assert(sizeof(wifi_event_record) == WIFI_FRAME_SIZE, "frame size");
static_assert(offsetof(wifi_event_record, event) == 0, "event offset");
static_assert(offsetof(wifi_event_record, name) == 257, "name offset");
static_assert(offsetof(wifi_event_record, reserved1) == 357, "reserved offset");
static_assert(offsetof(wifi_event_record, force) == 360, "force offset");
static_assert(offsetof(wifi_event_record, title) == 364, "title offset");
static_assert(offsetof(wifi_event_record, msg) == 465, "msg offset");
static_assert(offsetof(wifi_event_record, reserved2) == 722, "reserved offset");
static_assert(offsetof(wifi_event_record, logtype) == 724, "logtype offset");
static_assert(sizeof(WIFI_LOG_SOCKET) <= sizeof(sockaddr_un::sun_path),
	      "socket path does not fit sun_path");

/* Bytes of each text field that a frame carries. */
enum { FRAME_EVENT = 256, FRAME_NAME = 100 };
enum { FRAME_TITLE = 100, FRAME_MSG = 100 };

int sockfd;

/*
 * A short critical section (one send) behind many reporting threads: the
 * lock spins a bounded while before it sleeps, since the holder is most
 * often about to let go. glibc's adaptive mutex does that itself; other C
 * libraries get a few tries of their own first.
 */
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
static pthread_mutex_t library_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
enum { LOCK_TRIES = 0 };
#else
static pthread_mutex_t library_lock = PTHREAD_MUTEX_INITIALIZER;
enum { LOCK_TRIES = 100 };
#endif

static void spin_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
	__asm__ __volatile__("yield");
#endif
}

static void take_lock(void)
{
	for (int i = 0; i < LOCK_TRIES; ++i) {
		if (pthread_mutex_trylock(&library_lock) == 0)
			return;
		spin_pause();
	}
	pthread_mutex_lock(&library_lock);
}

/*
 * A thread cancelled at a cancellation point inside the locked part (a
 * print, a send) would leave the lock held for ever: cancellation is held
 * off while the lock is held. A cancel that came meanwhile acts at the
 * call's end, once the lock is free, when the state put back allows it: a
 * thread that only reports (no cancellation point of its own) still ends.
 * Android's C library has no cancellation.
 */
#if defined(PTHREAD_CANCEL_DISABLE) && !defined(__BIONIC__)
#define WIFI_HAS_CANCELLATION 1
#endif

int wifi_lock(void) noexcept
{
	int cancel_state = 0;
#ifdef WIFI_HAS_CANCELLATION
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
#endif
	take_lock();
	return cancel_state;
}

void wifi_unlock(int cancel_state) noexcept
{
	pthread_mutex_unlock(&library_lock);
#ifdef WIFI_HAS_CANCELLATION
	pthread_setcancelstate(cancel_state, nullptr);
	if (cancel_state == PTHREAD_CANCEL_ENABLE)
		pthread_testcancel(); /* does not return when cancelled */
#else
	(void)cancel_state;
#endif
}

/*
 * The socket the library opened into sockfd, by device and inode. A host
 * may close that descriptor and reuse its number for a file of its own:
 * the library closes sockfd only while it still names this socket, and
 * otherwise just forgets it. Only the paths that close pay for the check.
 */
static struct stat opened_socket;
static bool socket_known;

static bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static void remember_socket(int fd)
{
	socket_known = fstat(fd, &opened_socket) == 0;
}

/* Lets go of the connection in sockfd, if there is one. */
static void drop_connection(void)
{
	if (sockfd <= 0)
		return;
	struct stat now;
	if (socket_known && fstat(sockfd, &now) == 0 &&
	    same_file(now, opened_socket))
		close(sockfd);
	socket_known = false;
	sockfd = -1;
}

/*
 * fork copies the lock as it stands: taken by a thread that does not
 * exist in the child when another thread was reporting. Waiting for the
 * lock first means the child never starts inside a report.
 */
static void fork_prepare(void)
{
	take_lock();
}

static void fork_parent(void)
{
	pthread_mutex_unlock(&library_lock);
}

/*
 * The child's copy of the connection is the parent's stream: frames of
 * both written to it could interleave, since the two no longer share a
 * lock. The child lets go of its copy and opens its own connection on its
 * first record; the loaded list it keeps.
 */
static void fork_child(void)
{
	drop_connection();
	pthread_mutex_unlock(&library_lock);
}

__attribute__((constructor)) static void install_fork_handlers(void)
{
	pthread_atfork(fork_prepare, fork_parent, fork_child);
}

/* A text into its field: what a frame carries of it; NULL is none. */
static void put_text(char *field, const char *text, size_t carried)
{
	if (text != nullptr)
		copy_bounded(field, text, carried);
}

/*
 * The only place a frame is built: from zero, the field group that logtype
 * selects, each text bounded, then logtype. Zero fill keeps every text in
 * the frame terminated (but a name of 100 bytes or more, which fills its
 * field) and every reserved byte zero.
 */
void build_frame(wifi_event_record *frame, const frame_source &src) noexcept
{
	memset(frame, 0, sizeof *frame);
	if (src.logtype == 0) {
		put_text(frame->event, src.event, FRAME_EVENT);
		put_text(frame->name, src.name, FRAME_NAME);
		frame->force = src.force;
	} else {
		put_text(frame->title, src.title, FRAME_TITLE);
		put_text(frame->msg, src.msg, FRAME_MSG);
	}
	frame->logtype = src.logtype;
}

/*
 * Writes all of buf, retrying after signals. MSG_NOSIGNAL turns a daemon
 * that has gone away into EPIPE instead of killing the host. Returns 0,
 * or -1 with errno set and *sent holding the bytes that did go out.
 */
static int send_all(int fd, const void *buf, size_t len, size_t *sent)
{
	const char *p = static_cast<const char *>(buf);
	*sent = 0;
	while (*sent < len) {
		ssize_t n = send(fd, p + *sent, len - *sent, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0) {
			errno = EIO; /* no progress on a stream socket */
			return -1;
		}
		*sent += static_cast<size_t>(n);
	}
	return 0;
}

static int connect_daemon(int fd)
{
	sockaddr_un addr;
	memset(&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, WIFI_LOG_SOCKET, sizeof WIFI_LOG_SOCKET);
	socklen_t len =
		offsetof(sockaddr_un, sun_path) + sizeof WIFI_LOG_SOCKET;
	return connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
}

/*
 * Removes the socket name after a refused connect: no daemon listens
 * behind it. Only the file that was refused goes: a daemon that has bound
 * the name anew since then keeps it.
 */
static void remove_refused_name(bool named, const struct stat &refused)
{
	struct stat now;
	if (named && S_ISSOCK(refused.st_mode) &&
	    lstat(WIFI_LOG_SOCKET, &now) == 0 && same_file(now, refused))
		unlink(WIFI_LOG_SOCKET);
}

/*
 * socket() takes the lowest free number, and a host that closed standard
 * input, output or error leaves those free: a connection there would carry
 * the host's prints, and the library's own, into the daemon's stream. The
 * socket moves above them before it is used.
 */
static int above_standard_fds(int fd)
{
	if (fd < 0 || fd > STDERR_FILENO)
		return fd;
	const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	close(fd);
	return moved;
}

int socket_open_locked(void) noexcept
{
	int failed_line;

	wifi_diag(WIFI_TAG, "wifi_event_socket_open \n");
	drop_connection();

	struct stat before;
	const bool named = lstat(WIFI_LOG_SOCKET, &before) == 0;
	sockfd = above_standard_fds(
		socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (sockfd < 0) {
		failed_line = __LINE__;
		wifi_diag(WIFI_TAG, "Failed to create socket\n");
	} else if (connect_daemon(sockfd) == 0) {
		remember_socket(sockfd);
		return 0;
	} else {
		failed_line = __LINE__;
		/* Only a refused connect proves the name stale; on any other
		 * error a live daemon may still own it. The name goes before
		 * anything is printed, since printing can block for long. */
		if (errno == ECONNREFUSED)
			remove_refused_name(named, before);
		wifi_diag(WIFI_TAG, "Failed to connect socket\n");
		close(sockfd);
		sockfd = -1;
	}
	wifi_diag_err(failed_line);
	return -1;
}

int socket_write_locked(const wifi_event_record *frame) noexcept
{
	if (sockfd <= 0)
		return 0;

	size_t sent;
	if (send_all(sockfd, frame, sizeof *frame, &sent) == 0)
		return 0;

	int err = errno;
	int failed_line = __LINE__;
	if (sent > 0) {
		/* The daemon now holds a torn frame: no later frame may
		 * continue this stream. */
		drop_connection();
	}
	wifi_diag(WIFI_TAG, "Failed to write socket errno = %d\n", err);
	wifi_diag_err(failed_line);
	return -1;
}

void socket_close_locked(void) noexcept
{
	wifi_diag(WIFI_TAG, "wifi_event_socket_close \n");
	drop_connection();
}

int wifi_event_socket_open(void) noexcept
{
	const int held = wifi_lock();
	const int rc = socket_open_locked();
	wifi_unlock(held);
	return rc;
}

/* A host's record may hold anything: its frame is built from it whole,
 * the selected fields read no further than a frame carries of them. */
int wifi_event_socket_send(const wifi_event_record *record) noexcept
{
	wifi_event_record frame;
	build_frame(&frame, {record->logtype, record->event, record->name,
			     record->force, record->title, record->msg});
	const int held = wifi_lock();
	const int rc = socket_write_locked(&frame);
	wifi_unlock(held);
	return rc;
}

void wifi_event_socket_close(void) noexcept
{
	const int held = wifi_lock();
	socket_close_locked();
	wifi_unlock(held);
}
