// The bridge's signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT stop it: each
// writes a byte to a pipe the bridge's loop polls, so that it detaches and
// removes what it made before it exits. SIGPIPE and SIGUSR1 are ignored:
// neither may end it and leave its sockets behind.
#pragma once

#include <signal.h>

// Sets the handlers up; false (errno set) when it could not.
bool set_up_attach_signals();

// The pipe's end that becomes readable at a stop signal.
int stop_signal_fd();

// The signals above, for a thread that must leave them to the loop's.
sigset_t attach_signal_set();
