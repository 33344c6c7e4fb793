/*
 * The library's one lock, private to it.
 *
 * It guards all the state the library keeps for a process: the start-up
 * (which sink records go to, the working copy, the load into Logevent),
 * the filter's view of Logevent and what it remembers of it, the link
 * state, sockfd as the library reads and writes it with the identity of
 * the socket the library opened there, and each frame write.
 * Holding it across a whole report also keeps that report's diagnostic
 * lines together and its records in the order the thread made them.
 *
 * EVENT, BLACKBOX and the exported socket calls take it; nothing they
 * call while they hold it takes it again (it is not recursive).
 * A fork waits for it, so that the child starts with it free and with the
 * library's state whole (see wifi_event_send.cpp).
 */
#ifndef WIFI_LOCK_H
#define WIFI_LOCK_H

#include "wifi_log.h"

/* wifi_lock holds off the calling thread's cancellation until wifi_unlock,
 * which takes back the state that wifi_lock returned and, when that state
 * allows cancellation, acts on a cancel that came meanwhile: it does not
 * return then. wifi_unlock is therefore a call's last step, after anything
 * it must still free. */
int wifi_lock(void) noexcept;
void wifi_unlock(int cancel_state) noexcept;

/*
 * What a frame is built from. logtype 0 selects event, name and force, any
 * other logtype title and msg; each text is read up to its terminator or
 * what a frame carries of it (event 256 bytes, name 100, title 100, msg
 * 100), whichever comes first. NULL is an empty text.
 */
struct frame_source {
	int logtype;
	const char *event;
	const char *name;
	int force;
	const char *title;
	const char *msg;
};

/* The one frame builder: every frame the library writes is built by it,
 * once; it needs no lock. */
void build_frame(wifi_event_record *frame, const frame_source &src) noexcept;

/*
 * The daemon connection, for callers that hold the lock; the exported
 * wifi_event_socket_* calls are these under the lock. socket_write_locked
 * writes a frame as it stands, one that build_frame made: the sink builds
 * a record's frame from the report's own texts when it delivers it (a
 * dropped event builds none), wifi_event_socket_send from the host's
 * record, which may hold anything.
 */
int socket_open_locked(void) noexcept;
int socket_write_locked(const wifi_event_record *frame) noexcept;
void socket_close_locked(void) noexcept;

#endif
