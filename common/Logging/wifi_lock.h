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
 * EVENT, BLACKBOX and the exported socket calls take it; everything they
 * call runs with it held and never takes it again (it is not recursive).
 * A fork waits for it, so that the child starts with it free and with the
 * library's state whole (see wifi_event_send.cpp).
 */
#ifndef WIFI_LOCK_H
#define WIFI_LOCK_H

#include "wifi_log.h"

/* wifi_lock holds off the calling thread's cancellation until wifi_unlock,
 * which takes back the state that wifi_lock returned. */
int wifi_lock(void) noexcept;
void wifi_unlock(int cancel_state) noexcept;

/* The daemon connection, for callers that hold the lock; the exported
 * wifi_event_socket_* calls are these under the lock. */
int socket_open_locked(void) noexcept;
int socket_send_locked(const wifi_event_record *record) noexcept;
void socket_close_locked(void) noexcept;

#endif
