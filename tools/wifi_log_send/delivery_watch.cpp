#include "delivery_watch.h"

#include "wifi_log.h"

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

// The frame being written: its kind, and the bytes still to go (0: none).
// Only one thread of the host calls send(): the one that reports (the
// bridge's own commands to a supplicant go by sendto).
static delivered_frames counted;
static size_t frame_left;
static bool frame_is_blackbox, frame_is_forced;

static void start_frame(const void *buf)
{
	wifi_event_record frame;
	memcpy(&frame, buf, sizeof frame);
	frame_is_blackbox = frame.logtype != 0;
	frame_is_forced = frame.logtype == 0 && frame.force != 0;
	frame_left = sizeof frame;
}

// A write of len bytes that sent n (or failed, n < 0). A whole frame's
// length starts a frame; what continues one after a short write is always
// shorter, and exactly what it still lacks.
static void account(const void *buf, size_t len, ssize_t n)
{
	if (len == WIFI_FRAME_SIZE) {
		start_frame(buf);
	} else if (frame_left == 0 || len != frame_left) {
		frame_left = 0; // not one of the library's frames
		return;
	}
	if (n <= 0) {
		if (n == 0 || errno != EINTR)
			frame_left = 0; // the rest of the frame is lost
		return;
	}
	frame_left -= static_cast<size_t>(n);
	if (frame_left == 0) {
		counted.blackbox += frame_is_blackbox;
		counted.forced += frame_is_forced;
	}
}

// The C library names the parameters otherwise in its header.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) ssize_t send(int fd,
							       const void *buf,
							       size_t len,
							       int flags)
{
	using send_fn = ssize_t (*)(int, const void *, size_t, int);
	static const send_fn next =
		reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
	if (next == nullptr) {
		errno = ENOSYS;
		return -1;
	}
	const ssize_t n = next(fd, buf, len, flags);
	const int saved = errno;
	account(buf, len, n);
	errno = saved;
	return n;
}

delivered_frames delivery_taken()
{
	const delivered_frames out = counted;
	counted = delivered_frames{};
	return out;
}
