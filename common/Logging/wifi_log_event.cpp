/*
 * The report producers (BLACKBOX, EVENT) and the record sink between them
 * and the daemon connection: start-up on first use, the filter, delivery.
 * Each report runs under the library's lock from its first print to its
 * last record; only the formatting of a BLACKBOX message happens outside.
 */
#include "wifi_diag.h"
#include "wifi_index.h"
#include "wifi_lock.h"
#include "wifi_log.h"
#include "wifi_paths.h"
#include "wifi_text.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

char Logevent[WIFI_LOGEVENT_SIZE];

/* A record reaches the sink as what its frame is made of (a supplicant
 * event's name still to be cut); the sink builds the frame once, only
 * for a record it delivers. */
typedef int (*sink_fn)(const frame_source &rec);

static int sink_first_use(const frame_source &rec);
static int sink_forward(const frame_source &rec);
static int sink_disabled(const frame_source &rec);

/* Where every record goes; replaced once, by start-up. All of the sink's
 * state is read and written under the library's lock. */
static sink_fn record_sink = sink_first_use;

/* The sink's view of the connection: 0 up, -1 down. */
static int link_state;

/* The filter's index of Logevent, built at start-up (see listed()). */
static name_index list_index;

enum { BLACKBOX_MSG_BUF = 257, BLACKBOX_MSG_BOUND = 100 };

static const char BLACKBOX_MARK[] = "WPA-EVENT-BLACKBOX ";
static const char TITLE_LABEL[] = "BLACKBOX | [title] : ";
static const char TYPE_LABEL[] = "[logtype] : ";
static const char MSG_LABEL[] = "[msg] : ";
#define LABEL_LEN(label) (sizeof(label) - 1)

/*
 * Several processes of the stack start up at once, and each rewrites the
 * working copy: hold a lock on the default list across the copy and the
 * load, so that none loads a copy that another is rewriting.
 */
static int lock_default_list(void)
{
	int fd = open(WIFI_DEFAULT_LIST, O_RDONLY | O_CLOEXEC);
	if (fd >= 0)
		while (flock(fd, LOCK_EX) < 0 && errno == EINTR) {
		}
	return fd;
}

/*
 * Says which list could not be used and why: the default one when this
 * process cannot read it, else the working copy (its directory, or the
 * file itself, not writable by this process's user). The cause is the
 * errno the failed copy left.
 */
static void say_copy_failed(int err)
{
	const bool default_read = access(WIFI_DEFAULT_LIST, R_OK) == 0;
	wifi_diag(
		WIFI_TAG, "cannot %s %s: %s\n", default_read ? "write" : "read",
		default_read ? WIFI_WORKING_LIST : WIFI_DEFAULT_LIST,
		strerror(err)); // NOLINT(concurrency-mt-unsafe): start-up, once
}

/* Copies the default list over the working copy and loads it. */
static int sink_first_use(const frame_source &rec)
{
	if (record_sink != sink_first_use)
		return record_sink(rec);

	const int lock = lock_default_list();
	int failed_line = 0;
	if (create_file(WIFI_WORKING_LIST, WIFI_DEFAULT_LIST) < 0) {
		say_copy_failed(errno);
		failed_line = __LINE__;
	} else {
		memset(Logevent, 0, sizeof Logevent);
		if (read_event(WIFI_WORKING_LIST, Logevent, 0) < 0)
			failed_line = __LINE__;
		index_seed(&list_index);
		index_build(&list_index, Logevent);
	}
	if (lock >= 0)
		close(lock);
	if (failed_line != 0)
		wifi_diag_err(failed_line);

	link_state = -1;
	record_sink = failed_line != 0 ? sink_disabled : sink_forward;
	return record_sink(rec);
}

static int sink_disabled(const frame_source & /*rec*/)
{
	return -1;
}

/* The first text in line, when it ends before end; else NULL. */
static const char *find_before(const char *line, const char *end,
			       const char *text)
{
	const char *at = strstr(line, text);
	if (at == nullptr || at > end)
		return nullptr;
	return strlen(text) <= static_cast<size_t>(end - at) ? at : nullptr;
}

/* Skips n characters of s; NULL when end comes among them. */
static const char *skip_chars(const char *s, const char *end, size_t n)
{
	return static_cast<size_t>(end - s) >= n ? s + n : nullptr;
}

/*
 * The event name follows "wlan0" or else "p2p0" and one more character,
 * or starts the line; it runs up to the next space. It is cut from the
 * event as its frame carries it, the line's first WIFI_EVENT_SIZE - 1
 * characters. Returns its start and length, or NULL when there is none.
 */
static const char *cut_event_name(const char *line, size_t *len)
{
	const char *const end = line + strnlen(line, WIFI_EVENT_SIZE - 1);
	const char *start = line;
	const char *iface;
	if ((iface = find_before(line, end, "wlan0")) != nullptr)
		start = skip_chars(iface, end, 6);
	else if ((iface = find_before(line, end, "p2p0")) != nullptr)
		start = skip_chars(iface, end, 5);
	if (start == nullptr)
		return nullptr;

	const void *space =
		memchr(start, ' ', static_cast<size_t>(end - start));
	if (space == nullptr)
		return nullptr;
	*len = static_cast<size_t>(static_cast<const char *>(space) - start);
	return start;
}

static bool still_listed_at(size_t at, const char *name, size_t n)
{
	return at >= 1 && at + n < sizeof Logevent && Logevent[at - 1] == '^' &&
	       Logevent[at + n] == '^' && memcmp(Logevent + at, name, n) == 0 &&
	       memchr(Logevent, '\0', at) == nullptr; /* inside the text */
}

/*
 * The filter answers from an index of the list and proves each answer
 * against Logevent as it stands, since a host may write into it at any
 * time: a name found in the index counts while Logevent still holds
 * "^name^" at that place, inside its text; a name not found counts as
 * unlisted while Logevent is still the text the index was built from.
 * When the proof fails the index is built anew from Logevent. Either way
 * the answer is the one findstr(Logevent, name) gives.
 */
static bool listed(const char *name, size_t n)
{
	if (memchr(name, '^', n) != nullptr)
		return findstr(Logevent, name) >= 0; /* never one entry */

	const int at = index_find(&list_index, name, n);
	if (at >= 0 && still_listed_at(static_cast<size_t>(at), name, n))
		return true;
	if (at < 0 && index_current(&list_index, Logevent))
		return false;
	index_build(&list_index, Logevent); /* the host wrote into it */
	return index_find(&list_index, name, n) >= 0;
}

/* Cuts the event's name into name (WIFI_NAME_SIZE bytes; "" when there is
 * none, or when it would not fit) and tells whether it is listed. */
static bool listed_by_name(const char *event, char *name)
{
	size_t len;
	const char *cut = cut_event_name(event, &len);
	name[0] = '\0';
	if (cut == nullptr || len < 1 || len >= WIFI_NAME_SIZE)
		return false;

	memcpy(name, cut, len);
	name[len] = '\0';
	return listed(name, len);
}

/* Opens the connection when it is down, or when sockfd shows it closed
 * behind the sink's back. */
static int ensure_link(void)
{
	if (link_state == 0 && sockfd > 0)
		return 0;
	link_state = socket_open_locked();
	return link_state;
}

/* One attempt at a record: the link (opened when down), then the write.
 * *write_failed tells which of the two failed. */
static int deliver(const wifi_event_record *frame, bool *write_failed)
{
	int failed_line;
	*write_failed = false;
	if (ensure_link() < 0) {
		failed_line = __LINE__;
	} else if (socket_write_locked(frame) < 0) {
		failed_line = __LINE__;
		*write_failed = true;
	} else {
		return 0;
	}
	wifi_diag_err(failed_line);
	link_state = -1;
	return -1;
}

/*
 * A write that fails most often meets a daemon that restarted since the
 * last record: the record goes once more, on a new connection. Only once:
 * a daemon gone for good costs one more connect, then the link is down.
 */
static int sink_forward(const frame_source &rec)
{
	char name[WIFI_NAME_SIZE];
	frame_source delivered = rec;
	if (rec.logtype == 0) {
		if (!listed_by_name(rec.event, name) && rec.force == 0)
			return 0;
		delivered.name = name;
	}

	wifi_event_record frame;
	build_frame(&frame, delivered);
	bool write_failed;
	if (deliver(&frame, &write_failed) == 0)
		return 0;
	if (!write_failed)
		return -1;
	return deliver(&frame, &write_failed);
}

/* The report's line; without msg, the line of a report without message. */
static void print_blackbox(const char *title, int type, const char *msg)
{
	if (msg == nullptr)
		wifi_diag(WIFI_TAG_BLACKBOX, "%s%s %s%d", TITLE_LABEL, title,
			  TYPE_LABEL, type);
	else
		wifi_diag(WIFI_TAG_BLACKBOX, "%s%s %s%d %s%s", TITLE_LABEL,
			  title, TYPE_LABEL, type, MSG_LABEL, msg);
}

/* Hands a black-box record to the sink; msg NULL: none. */
static void deliver_blackbox(const char *title, int type, const char *msg)
{
	record_sink({type == 1 || type == 2 ? type : 1, nullptr, nullptr, 0,
		     title, msg});
}

/*
 * A report is a side note to the caller's own work: it hands back errno
 * as it found it, whatever failed inside (a connect, a write, a list).
 */
struct errno_kept {
	const int saved = errno;
	errno_kept() = default;
	errno_kept(const errno_kept &) = delete;
	errno_kept &operator=(const errno_kept &) = delete;
	~errno_kept() { errno = saved; }
};

void BLACKBOX(const char *title, int type, const char *fmt, ...) noexcept
{
	const errno_kept kept;
	if (title == nullptr)
		return;

	char *msg = nullptr;
	if (fmt != nullptr &&
	    (msg = static_cast<char *>(malloc(BLACKBOX_MSG_BUF)))) {
		va_list ap;
		va_start(ap, fmt);
		if (vsnprintf(msg, BLACKBOX_MSG_BOUND, fmt, ap) < 0)
			msg[0] = '\0'; /* an encoding error leaves no message */
		va_end(ap);
	}

	const int held = wifi_lock();
	/* Out of memory: no line, but the record still goes, without msg. */
	if (fmt == nullptr || msg != nullptr)
		print_blackbox(title, type, msg);
	deliver_blackbox(title, type, msg);
	free(msg); /* before the unlock: a cancel acts there */
	wifi_unlock(held);
}

/* atoi's reading, saturated instead of undefined when out of range. */
static int parse_type(const char *s)
{
	long v = strtol(s, nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

/*
 * The title stands between the title label and the next type label, less
 * the separator before that label; empty when no type label follows or
 * when it follows the title label directly.
 */
static void take_title(const char *line, char *title, size_t size)
{
	const char *label = strstr(line, TITLE_LABEL);
	if (label == nullptr)
		return;
	const char *start = label + LABEL_LEN(TITLE_LABEL);
	const char *end = strstr(start, TYPE_LABEL);
	if (end == nullptr || end == start)
		return;
	size_t len = static_cast<size_t>(end - 1 - start);
	copy_bounded(title, start, len < size - 1 ? len : size - 1);
}

/*
 * Refiles the black-box report that a supplicant line carries, as
 * BLACKBOX(title, type, "%s", msg) would; the caller holds the lock.
 */
static void refile_blackbox(const char *line)
{
	char title[WIFI_TITLE_SIZE] = "";
	char msg[BLACKBOX_MSG_BOUND] = "";

	take_title(line, title, sizeof title);

	int type = 2;
	const char *label = strstr(line, TYPE_LABEL);
	if (label != nullptr)
		type = parse_type(label + LABEL_LEN(TYPE_LABEL));

	label = strstr(line, MSG_LABEL);
	if (label != nullptr)
		copy_bounded(msg, label + LABEL_LEN(MSG_LABEL), sizeof msg - 1);

	print_blackbox(title, type, msg);
	deliver_blackbox(title, type, msg);
}

void EVENT(const char *line, int force) noexcept
{
	const errno_kept kept;
	if (line == nullptr)
		return;

	const int held = wifi_lock();
	if (strstr(line, BLACKBOX_MARK) != nullptr)
		refile_blackbox(line);
	record_sink({0, line, nullptr, force, nullptr, nullptr});
	wifi_unlock(held);
}
