// Serving the socket: the hosts' connections read fairly, and the stop
// sequence that reads all they sent before the daemon ends.
#pragma once

#include "options.h"

// Serves until a stop signal or --count; the exit status.
int serve(const Options &opt);
