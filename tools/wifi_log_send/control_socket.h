// The client side of one supplicant's control socket: a datagram socket
// of the bridge's own, bound once at a private name and kept for the
// bridge's life, so that a supplicant that still has that name attached
// never sends into a gap. Attaching connects it to the supplicant's socket
// (anew after a restart) and sends ATTACH. Every send is non-blocking: a
// supplicant that is stopped with a full queue holds up nobody.
#pragma once

#include <sys/types.h>

#include <string>

struct control_client {
	std::string path;  // the supplicant's control socket
	std::string local; // the client socket's own name
	int fd = -1;
	// A second socket, never bound, connected to the same supplicant's
	// socket: it asks whether that socket is still served. A send to a
	// datagram peer that is gone fails, and the kernel then throws away
	// everything queued on the sending socket; fd holds the supplicant's
	// last events, this one holds nothing.
	int probe = -1;
	dev_t dev = 0; // the supplicant's socket it is connected to
	ino_t ino = 0;
};

// Makes the client socket and binds it at local, and makes the probe;
// false with errno set.
bool bind_client(control_client &c);

enum class client_name {
	FREE,	  // nothing there
	STALE,	  // a socket nobody serves: removed
	IN_USE,	  // a socket that a live process serves
	NOT_OURS, // something else, left alone
	UNUSABLE, // it cannot be looked at or removed: errno says why
};

// Makes a fixed client name free for bind_client: a socket left there by
// a bridge that was killed is removed; a live one, or anything that is no
// socket, is left alone.
client_name free_client_name(const std::string &local);

// Closes the client socket and removes its name, if it was bound.
void close_client(control_client &c);

enum class reach {
	CONNECTED, // connected to the supplicant's socket
	ABSENT,	   // no socket there yet, or one that nobody serves
	REFUSED,   // one the bridge can never use: *why says why
};

// Connects c to the socket at its path, telling a supplicant that is not
// there (yet) from a path that waiting never mends.
reach connect_client(control_client &c, std::string *why);

// Sends a command without waiting: 0, or the errno of the send (EAGAIN
// when the supplicant's queue is full). A send to a supplicant that is
// gone loses what waits on c.fd unread: take that first.
int send_command(const control_client &c, const char *command);

// Whether the supplicant's socket c is connected to is still served, asked
// through the probe (a PING, whose answer has no address to go to), so
// that what waits on c.fd stays there.
bool peer_alive(const control_client &c);

enum class at_name { SAME, GONE, REPLACED };

// Whether c's path still names the socket it is connected to.
at_name check_name(const control_client &c);
