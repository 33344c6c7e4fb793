/*
 * wifi_log.h - the Wi-Fi logging library's public C interface.
 *
 * Host processes report through two calls: EVENT() for a supplicant event
 * line and BLACKBOX() for a formatted black-box report. Qualifying records
 * travel as fixed 728-byte frames (the layout of struct wifi_event_record)
 * over a local stream socket to the log daemon.
 *
 * ABI rules:
 *  - integers are 32-bit signed, native (little-endian) order;
 *  - texts are NUL-terminated byte strings, never converted;
 *  - lower-level calls return 0 (or a count) on success and -1 on failure;
 *  - every call blocks in ordinary file and socket I/O on the caller's
 *    thread.
 *
 * Threads: every function may be called from any number of threads at
 * once. One lock inside the library serialises the reports and the
 * socket calls: each report's records and diagnostic lines come out
 * together, and each thread's records reach the daemon in the order it
 * made them, on the one connection of the process. A daemon that stops
 * reading therefore holds every reporting thread, not only the one in the
 * write. The start-up (copy and load of the list) runs once, on the first
 * report; reports made meanwhile wait for it.
 *
 * Cancellation: a thread cancelled inside a report or a socket call
 * finishes it first. Cancellation is held off while the library holds its
 * lock, so the lock is never left held. A cancel that came meanwhile acts
 * at the call's end, with the lock free, when the thread's cancel state
 * (which the call puts back as it found it) is PTHREAD_CANCEL_ENABLE: the
 * call does not return, so a thread that only reports, with no
 * cancellation point of its own, still ends. With cancellation disabled,
 * the cancel stays pending as ever. A thread blocked behind a daemon that
 * has stopped reading ends so once the daemon reads again, not before.
 * C++ callers on glibc: the cancel unwinds the thread's stack from inside
 * the call, which C++ sees as noexcept. What follows depends on the
 * compiler and its optimisation, not on the calling frame alone: the
 * process may end in std::terminate (a frame with objects to destroy or a
 * handler, here or further out), or outer frames' destructors may be
 * skipped. C++ code reports with cancellation disabled, or on threads that
 * are never cancelled.
 * Where the C library has no cancellation (Android's), none of this
 * applies.
 *
 * Not async-signal-safe: the reports format and print with stdio and take
 * the lock, so never call them from a signal handler. Nor call them while
 * holding stdout's stdio lock (flockfile): the library prints under its
 * own lock.
 *
 * fork: handlers installed when the library loads make fork wait until
 * no thread is inside the library, then free the lock in parent and
 * child. A fork that meets a report in progress waits for it, and so,
 * behind a daemon that has stopped reading, for as long as the daemon
 * stalls. The child keeps the loaded list (no second start-up), closes
 * its copy of the parent's connection and opens a connection of its own
 * on its first delivered record; the parent's connection is untouched.
 *
 * Start-up: the process's first report (EVENT or BLACKBOX) copies the
 * default list (/system/etc/WIFISupplicantEvent.txt) over the working
 * copy (/data/misc/wifi/WIFISupplicantEvent.txt; a host build puts its
 * root in front of both) and loads that into Logevent, holding an flock
 * on the default list meanwhile, so that the stack's processes starting
 * at once never load a half-written copy. It runs once per process.
 * When the copy or the load fails, the library prints one error line and
 * delivers nothing for the rest of the process's life (BLACKBOX still
 * prints); a forked child inherits that.
 * The lower-level calls below need no start-up.
 *
 * errno: EVENT and BLACKBOX leave the caller's errno as they found it,
 * whatever failed inside. The lower-level calls may change it.
 *
 * Unloading: dlclose is safe. The C library drops the fork handlers
 * with the library (glibc and bionic do; musl never unloads), so a fork
 * after the unload runs no code of it. The connection stays open: call
 * wifi_event_socket_close() first to give its descriptor back.
 *
 * SONAME: libwifilog.so, unversioned, from CMake and the platform recipe
 * alike: the platform names its libraries so, and a host build follows
 * it. The ABI (these names, the frame layout) only grows within major
 * version 1; a change that breaks it would come with a new library name.
 *
 * Exported data: sockfd and Logevent are the library's own. Reading them
 * is fine; a host that writes them while other threads report owns that
 * race (the library reads and writes them only under its lock).
 *
 * Descriptors: the connection never sits on descriptor 0, 1 or 2, so a
 * host that closed its standard input, output or error (as daemons do)
 * keeps its prints, and the library's, out of the daemon's stream. The
 * library closes sockfd only while it still names the socket the library
 * opened (same device and inode): a host that closes sockfd and reuses the
 * number keeps what it put there, and the library forgets the number and
 * connects anew for its next record. Until that record fails to write,
 * though, the library writes its frames to whatever sockfd names: a host
 * that puts a socket of its own under that number gets them there.
 */
#ifndef WIFI_LOG_H
#define WIFI_LOG_H

#include <stdint.h>

#ifdef __cplusplus
#define WIFILOG_NOEXCEPT noexcept
extern "C" {
#else
#define WIFILOG_NOEXCEPT
#endif

#define WIFILOG_API __attribute__((visibility("default")))

/* The library's version; the build's package version is read from here. */
#define WIFILOG_VERSION_MAJOR 1
#define WIFILOG_VERSION_MINOR 2
#define WIFILOG_VERSION_PATCH 0
#define WIFILOG_VERSION_TEXT_(a, b, c) #a "." #b "." #c
#define WIFILOG_VERSION_TEXT(a, b, c) WIFILOG_VERSION_TEXT_(a, b, c)
#define WIFILOG_VERSION /* "1.2.0" */                                          \
	WIFILOG_VERSION_TEXT(WIFILOG_VERSION_MAJOR, WIFILOG_VERSION_MINOR,     \
			     WIFILOG_VERSION_PATCH)

/* Field sizes of a record, terminators included. */
#define WIFI_EVENT_SIZE 257 /* supplicant line, at most 256 characters */
#define WIFI_NAME_SIZE 100  /* event name, at most 99 characters */
#define WIFI_TITLE_SIZE 101 /* black-box title, at most 100 characters */
#define WIFI_MSG_SIZE 257   /* black-box message; a frame carries 100 bytes */
#define WIFI_FRAME_SIZE 728 /* one record frame on the socket */

/* Size of the loaded filter list buffer, and the most a list file gives. */
#define WIFI_LOGEVENT_SIZE 25604
#define WIFI_LIST_MAX 25600

/*
 * One report. logtype 0 is a supplicant event and selects event, name and
 * force; any other logtype is a black-box report (1 or 2 from BLACKBOX)
 * and selects title and msg. The frame on the socket has this exact layout
 * (offsets: event 0, name 257, force 360, title 364, msg 465, logtype 724),
 * with the unselected group and the reserved bytes zero.
 */
typedef struct wifi_event_record {
	char event[WIFI_EVENT_SIZE];
	char name[WIFI_NAME_SIZE];
	char reserved1[3];
	int32_t force;
	char title[WIFI_TITLE_SIZE];
	char msg[WIFI_MSG_SIZE];
	char reserved2[2];
	int32_t logtype;
} wifi_event_record;

/* One buffer for writevw(): the 32-bit target's struct iovec layout. */
typedef struct wifi_iovec {
	const void *base;
	int len;
} wifi_iovec;

/*
 * Reports. Neither returns a result: failures show only in the library's
 * diagnostics (system log and standard output).
 *
 * BLACKBOX: prints "BLACKBOX | [title] : T [logtype] : N [msg] : M" to the
 * system log (tag "WifiBlackbox") and standard output, and delivers a
 * black-box record. title NULL: nothing happens. fmt NULL: no message.
 * The record keeps the first 100 characters of the title, the first 99 of
 * the message, and logtype 1 or 2 (any other type becomes 1). The two
 * types mean what the stack and the daemon's reader agree on; the library
 * only carries them.
 *
 * EVENT: files one supplicant event line (NULL: nothing happens). It is
 * delivered when its event name is on the filter list or force is
 * non-zero. The name is cut from the line after its first "wlan0" and
 * one character more, else after its first "p2p0" and one more, else from
 * its start; it runs to the next space, and without that space there is
 * no name. Of the interfaces, only wlan0's and p2p0's lines can match
 * ("wlan0 CTRL-EVENT-CONNECTED - ..."): in "wlan1 CTRL-EVENT-CONNECTED
 * ..." the name is "wlan1", and in the supplicant's own printed form
 * "wlan0: CTRL-EVENT-CONNECTED ..." it is empty. A line holding
 * "WPA-EVENT-BLACKBOX " is also refiled as a black-box report first.
 *
 * Delivery opens the connection when it is down. A record whose write
 * fails (a daemon that restarted) is written once more on a new
 * connection; when that fails too, it is lost and the link is down until
 * the next record.
 */
WIFILOG_API void BLACKBOX(const char *title, int type, const char *fmt, ...)
	WIFILOG_NOEXCEPT __attribute__((format(printf, 3, 4)));
WIFILOG_API void EVENT(const char *line, int force) WIFILOG_NOEXCEPT;

/*
 * The daemon connection. sockfd holds its descriptor; 0 or less means no
 * connection. open drops any connection first and returns 0 when
 * connected; send writes one frame and returns 0 when written or when not
 * connected, -1 when the write fails; close drops the connection.
 */
WIFILOG_API extern int sockfd;
WIFILOG_API int wifi_event_socket_open(void) WIFILOG_NOEXCEPT;
WIFILOG_API int wifi_event_socket_send(const wifi_event_record *record)
	WIFILOG_NOEXCEPT;
WIFILOG_API void wifi_event_socket_close(void) WIFILOG_NOEXCEPT;

/*
 * The filter list: "^NAME^" entries, loaded once per process into
 * Logevent (always NUL-terminated).
 *
 * findstr: index of the first occurrence of name with '^' directly before
 * and after it, or -1 (also for an empty list or name).
 * create_file: copies src over dst (mode 0666 before umask); 0, or -1 when
 * either file cannot be opened or src cannot be read. A write error is not
 * reported: the copy stops there, shorter than src.
 * read_event: reads at most WIFI_LIST_MAX bytes of path into buf + offset
 * (the caller gives that much room; no terminator is added); the count
 * read, or -1 when the file cannot be opened.
 */
WIFILOG_API extern char Logevent[WIFI_LOGEVENT_SIZE];
WIFILOG_API int findstr(const char *list, const char *name) WIFILOG_NOEXCEPT;
WIFILOG_API int create_file(const char *dst, const char *src) WIFILOG_NOEXCEPT;
WIFILOG_API int read_event(const char *path, char *buf, int offset)
	WIFILOG_NOEXCEPT;

/*
 * Helpers the library offers but does not use.
 *
 * witoa: value as text in base 2..36 (lower-case digits; a sign only in
 * base 10, other bases show the 32-bit pattern); buf needs 33 bytes at
 * most. Another base gives "". Returns buf.
 * replace2byte: replaces each non-overlapping occurrence of the first two
 * bytes of find by the first two bytes of repl, in place; returns 0. When
 * either pair holds a NUL in its first two bytes, nothing is replaced.
 * writevw: writes the buffers in order, carrying on after short writes,
 * without modifying iov; the bytes written, or -1 when a write fails
 * before any byte went out. It writes at most INT_MAX bytes in all.
 */
WIFILOG_API char *witoa(int value, char *buf, int base) WIFILOG_NOEXCEPT;
WIFILOG_API int replace2byte(const char *find, const char *repl, char *text)
	WIFILOG_NOEXCEPT;
WIFILOG_API int writevw(int fd, const wifi_iovec *iov, int count)
	WIFILOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
