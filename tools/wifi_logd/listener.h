// The daemon's socket name: one daemon a name, settled by a lock file
// beside it, and served only once it listens.
#pragma once

#include <string>

// Takes the lock of the name path, or raises Failure when another daemon
// serves it. The first thing a daemon that binds its name does: one that
// is refused here has touched nothing of the daemon that serves (its
// capture above all).
void lock_socket_name(const std::string &path);

// Listens on path, whose lock this daemon holds: clears a stale socket
// there, and binds it so that no host finds it bound but not yet
// listening. Raises Failure when it cannot.
int listen_at(const std::string &path);

// Removes the served name, unless another daemon has taken it since: no
// host can find the daemon after this.
void release_name();

// Removes the lock file, still holding it: from here another daemon may
// serve the name. The last step of every way out.
void release_lock();
