// The daemon's socket name: one daemon a name, settled by a lock file
// beside it, and served only once it listens.
#pragma once

#include <string>

// Listens on path: locks the name, clears a stale socket there, and binds
// it so that no host finds it bound but not yet listening. Ends the
// daemon when it cannot.
int listen_at(const std::string &path);

// Removes the served name, unless another daemon has taken it since: no
// host can find the daemon after this.
void release_name();

// Removes the lock file, still holding it: from here another daemon may
// serve the name. The last step of every way out.
void release_lock();
