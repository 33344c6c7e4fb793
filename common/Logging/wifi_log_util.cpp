/*
 * File, search and text helpers: the filter list files, the delimited
 * name search, and the small exported utilities.
 */
#include "wifi_log.h"
#include "wifi_text.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#if UINTPTR_MAX == 0xffffffffu
/* On the 32-bit target a wifi_iovec is laid out as the system's iovec. */
static_assert(sizeof(wifi_iovec) == sizeof(iovec), "iovec size");
static_assert(offsetof(wifi_iovec, base) == offsetof(iovec, iov_base), "base");
static_assert(offsetof(wifi_iovec, len) == offsetof(iovec, iov_len), "len");
#endif

void copy_bounded(char *dst, const char *src, size_t bound) noexcept
{
	size_t len = strnlen(src, bound);
	memcpy(dst, src, len);
	memset(dst + len, 0, bound - len);
}

/*
 * A name matches at i when list[i-1] and list[i+n] are both '^', so only
 * the positions right after a '^' need comparing; memchr finds those.
 */
int findstr(const char *list, const char *name) noexcept
{
	size_t len = strlen(list);
	size_t n = strlen(name);
	if (len == 0 || n == 0)
		return -1;

	const char *end = list + len;
	for (const char *p = list; (p = static_cast<const char *>(
					    memchr(p, '^', end - p)));
	     ++p) {
		const char *cand = p + 1;
		if (static_cast<size_t>(end - cand) <= n)
			break; /* no room left for the name and a closing '^' */
		if (cand[n] == '^' && memcmp(cand, name, n) == 0)
			return static_cast<int>(cand - list);
	}
	return -1;
}

int create_file(const char *dst, const char *src) noexcept
{
	int in = open(src, O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return -1;
	int out = open(dst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (out < 0) {
		close(in);
		return -1;
	}

	char buf[200];
	ssize_t n;
	while ((n = read(in, buf, sizeof buf)) > 0) {
		/* The copy does not check its writes: a full disk shows later,
		 * as a shorter list. */
		if (write(out, buf, static_cast<size_t>(n)) < 0) {
		}
	}
	close(in);
	close(out);
	return n < 0 ? -1 : 0; /* a read error leaves a torn copy */
}

int read_event(const char *path, char *buf, int offset) noexcept
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;

	char *dst = buf + offset;
	size_t total = 0;
	while (total < WIFI_LIST_MAX) {
		ssize_t n = read(fd, dst + total, WIFI_LIST_MAX - total);
		if (n <= 0)
			break; /* end of file, or an error: keep what was read */
		total += static_cast<size_t>(n);
	}
	close(fd);
	return static_cast<int>(total);
}

char *witoa(int value, char *buf, int base) noexcept
{
	if (base < 2 || base > 36) {
		buf[0] = '\0';
		return buf;
	}

	char *digits = buf;
	unsigned int u = static_cast<unsigned int>(value);
	if (base == 10 && value < 0) {
		*digits++ = '-';
		u = 0U - u;
	}

	char *p = digits;
	unsigned int b = static_cast<unsigned int>(base);
	do {
		unsigned int d = u % b;
		*p++ = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
		u /= b;
	} while (u != 0);
	*p = '\0';

	for (char *lo = digits, *hi = p - 1; lo < hi; ++lo, --hi) {
		char t = *lo;
		*lo = *hi;
		*hi = t;
	}
	return buf;
}

int replace2byte(const char *find, const char *repl, char *text) noexcept
{
	/* A pair holding a NUL would match the terminator and run past it. */
	if (find[0] == '\0' || find[1] == '\0')
		return 0;

	for (char *p = text; *p != '\0';) {
		if (p[0] == find[0] && p[1] == find[1]) {
			p[0] = repl[0];
			p[1] = repl[1];
			p += 2;
		} else {
			++p;
		}
	}
	return 0;
}

int writevw(int fd, const wifi_iovec *iov, int count) noexcept
{
	int total = 0;
	for (int i = 0; i < count; ++i) {
		const char *p = static_cast<const char *>(iov[i].base);
		int left = iov[i].len;
		while (left > 0) {
			ssize_t n = write(fd, p, static_cast<size_t>(left));
			if (n < 0)
				return total != 0 ? total : -1;
			if (n == 0)
				return total;
			total += static_cast<int>(n);
			p += n;
			left -= static_cast<int>(n);
		}
	}
	return total;
}
