/*
 * File, search and text helpers: the filter list files, the delimited
 * name search, and the small exported utilities.
 */
#include "wifi_index.h"
#include "wifi_log.h"
#include "wifi_text.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <time.h>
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
 * The first occurrence of name with a '^' directly before and after it is
 * the first occurrence of "^name^", one position early. The scan tests 32
 * start positions at a time for four of its bytes (both '^' and the name's
 * first and last byte) and compares in full only where all four stand, so
 * lists of names much alike seldom need a full compare. Compiler vector
 * types keep it portable: SSE2 on x86, NEON on ARM. Vectors never pass a
 * function boundary by value: how they are passed differs between targets.
 */
typedef unsigned char bytes16 __attribute__((vector_size(16)));

/* Lane k of the result is 0xff when "^name^" may start at p + k: two
 * words, lane k in byte k % 8 of word k / 8 (little-endian). */
static void candidates(const char *p, size_t n, const bytes16 &first,
		       const bytes16 &final, uint64_t lanes[2])
{
	bytes16 caret, open, head, tail, close;
	memset(&caret, '^', sizeof caret);
	memcpy(&open, p, sizeof open);
	memcpy(&head, p + 1, sizeof head);
	memcpy(&tail, p + n, sizeof tail);
	memcpy(&close, p + n + 1, sizeof close);
	const auto hit = (open == caret) & (head == first) & (tail == final) &
			 (close == caret);
	memcpy(lanes, &hit, sizeof hit);
}

/* Whether "^name^" starts at p. */
static bool delimited_at(const char *p, const char *name, size_t n)
{
	return p[0] == '^' && p[n + 1] == '^' && memcmp(p + 1, name, n) == 0;
}

/* The first lane k in 0..15 where "^name^" does start at p + k, or -1. */
static int first_match(const uint64_t lanes[2], const char *p, const char *name,
		       size_t n)
{
	for (int w = 0; w < 2; ++w) {
		for (uint64_t bits = lanes[w]; bits != 0;) {
			int k = w * 8 + __builtin_ctzll(bits) / 8;
			if (delimited_at(p + k, name, n))
				return k;
			bits &= ~(uint64_t{0xff} << (k % 8 * 8));
		}
	}
	return -1;
}

int findstr(const char *list, const char *name) noexcept
{
	size_t len = strlen(list);
	size_t n = strlen(name);
	if (len == 0 || n == 0 || n + 2 > len)
		return -1;

	const size_t last = len - (n + 2); /* the last start of "^name^" */
	bytes16 first, final;
	memset(&first, name[0], sizeof first);
	memset(&final, name[n - 1], sizeof final);
	size_t i = 0;
	/* The loads reach list[i + n + 32], never past list[len - 1]. */
	for (; i + 31 <= last; i += 32) {
		const char *p = list + i;
		uint64_t lo[2], hi[2];
		candidates(p, n, first, final, lo);
		candidates(p + 16, n, first, final, hi);
		if ((lo[0] | lo[1] | hi[0] | hi[1]) == 0)
			continue;
		int k = first_match(lo, p, name, n);
		if (k < 0 && (k = first_match(hi, p + 16, name, n)) >= 0)
			k += 16;
		if (k >= 0)
			return static_cast<int>(i + static_cast<size_t>(k) + 1);
	}
	for (; i <= last; ++i)
		if (delimited_at(list + i, name, n))
			return static_cast<int>(i + 1);
	return -1;
}

/* A seed no list can be built against: fresh bytes from the kernel, or
 * where they cannot be had, what differs between processes and runs. */
void index_seed(name_index *ix) noexcept
{
	uint64_t seed = 0;
	if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		seed = static_cast<uint64_t>(now.tv_nsec) << 32 ^
		       static_cast<uint64_t>(now.tv_sec) ^
		       static_cast<uint64_t>(getpid()) << 16 ^
		       reinterpret_cast<uintptr_t>(&now);
	}
	ix->seed = seed;
}

/* Eight bytes a step: a dropped event's cost is mostly elsewhere, and a
 * byte-wise hash would add a multiply's latency for every byte. */
static uint32_t name_hash(uint64_t seed, const char *name, size_t n)
{
	const uint64_t mix = 0x9e3779b97f4a7c15U;
	uint64_t h = (seed ^ n) * mix;
	size_t i = 0;
	for (; i + 8 <= n; i += 8) {
		uint64_t word;
		memcpy(&word, name + i, sizeof word);
		h = (h ^ word) * mix;
		h ^= h >> 29;
	}
	uint64_t tail = 0;
	for (; i < n; ++i)
		tail = tail << 8 | static_cast<unsigned char>(name[i]);
	h = (h ^ tail) * mix;
	h ^= h >> 29;
	h *= mix;
	return static_cast<uint32_t>(h ^ h >> 32);
}

size_t index_home(const name_index *ix, const char *name, size_t n) noexcept
{
	return name_hash(ix->seed, name, n) & (INDEX_SLOTS - 1);
}

enum { NO_SLOT = INDEX_SLOTS };

/* The slot of name: where it stands, or the empty slot it would take;
 * NO_SLOT when neither is within INDEX_PROBES slots of its home. */
static size_t index_slot(const name_index *ix, const char *name, size_t n)
{
	size_t slot = index_home(ix, name, n);
	for (int probe = 0; probe < INDEX_PROBES; ++probe) {
		const unsigned at = ix->slots[slot];
		if (at == 0)
			return slot;
		const size_t off = at - 1U;
		const char *entry = ix->text + off;
		if (off + n < ix->len && entry[n] == '^' &&
		    memcmp(entry, name, n) == 0)
			return slot;
		slot = (slot + 1) & (INDEX_SLOTS - 1);
	}
	return NO_SLOT;
}

void index_build(name_index *ix, const char *list) noexcept
{
	ix->len = strnlen(list, sizeof ix->text - 1);
	memcpy(ix->text, list, ix->len);
	ix->text[ix->len] = '\0';
	memset(ix->slots, 0, sizeof ix->slots);

	const char *end = ix->text + ix->len;
	const char *caret =
		static_cast<const char *>(memchr(ix->text, '^', ix->len));
	while (caret != nullptr) {
		const char *entry = caret + 1;
		caret = static_cast<const char *>(
			memchr(entry, '^', static_cast<size_t>(end - entry)));
		if (caret == nullptr)
			break; /* the text after the last '^' is no entry */
		const size_t n = static_cast<size_t>(caret - entry);
		if (n < 1 || n > INDEX_NAME_MAX)
			continue;
		const size_t slot = index_slot(ix, entry, n);
		/* A repeated entry keeps its first place; an entry with no
		 * slot in reach is left to findstr. */
		if (slot != NO_SLOT && ix->slots[slot] == 0)
			ix->slots[slot] =
				static_cast<uint16_t>(entry - ix->text + 1);
	}
}

int index_find(const name_index *ix, const char *name, size_t n) noexcept
{
	if (n < 1 || n > INDEX_NAME_MAX)
		return -1;
	const size_t slot = index_slot(ix, name, n);
	if (slot == NO_SLOT)
		return findstr(ix->text, name);
	const unsigned at = ix->slots[slot];
	return at == 0 ? -1 : static_cast<int>(at - 1);
}

/*
 * The two texts together overflow a first-level data cache, so a compare
 * from the start each time reads them all from the next level. Each call
 * starts with the half that the last one read last, still in the cache:
 * events that come in bursts read half as much from further away.
 */
bool index_current(name_index *ix, const char *list) noexcept
{
	const size_t size = ix->len + 1, half = size / 2;
	const char *text = ix->text;
	ix->back_half_first = !ix->back_half_first;
	if (ix->back_half_first)
		return memcmp(list + half, text + half, size - half) == 0 &&
		       memcmp(list, text, half) == 0;
	return memcmp(list, text, half) == 0 &&
	       memcmp(list + half, text + half, size - half) == 0;
}

/* Writes all of buf, carrying on after short writes and signals. */
static bool write_whole(int fd, const char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		buf += n;
		len -= static_cast<size_t>(n);
	}
	return true;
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
	bool writing = true;
	while ((n = read(in, buf, sizeof buf)) > 0) {
		/* Write errors are not reported: after one, the copy stops, so
		 * a full disk shows later as a shorter list, never as a gap. */
		if (writing)
			writing = write_whole(out, buf, static_cast<size_t>(n));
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
	/* A pair holding a NUL is no pair: as the one to find, it would match
	 * the terminator and run past it; as the replacement, it would be
	 * read past its end. */
	if (find[0] == '\0' || find[1] == '\0' || repl[0] == '\0' ||
	    repl[1] == '\0')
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

/* The total is an int: the writes stop where it would pass INT_MAX. */
int writevw(int fd, const wifi_iovec *iov, int count) noexcept
{
	int total = 0;
	for (int i = 0; i < count; ++i) {
		const char *p = static_cast<const char *>(iov[i].base);
		int left = iov[i].len;
		if (left > INT_MAX - total)
			left = INT_MAX - total;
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
