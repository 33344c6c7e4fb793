// Serving the socket: the hosts' connections read fairly, and the stop
// sequence that reads all they sent before the daemon ends.
#pragma once

#include "options.h"

// Serves until a stop signal or --count; the exit status. Every failure
// once it holds the socket's name is said and ends here; one before
// (another daemon serves the name, a socket passed that cannot be served)
// raises Failure.
int serve(const Options &opt);
