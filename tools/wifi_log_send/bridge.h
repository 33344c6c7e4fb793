// The bridge's loop: it attaches to each supplicant's control socket,
// keeps itself attached, hands every event to the filing queue, and
// follows each supplicant through its stops, deaths and restarts.
#pragma once

#include "control_socket.h"

#include <string>
#include <vector>

struct bridge_options {
	bool once = false;  // exit once every supplicant attached has gone
	bool force = false; // file every event forced
	std::string as;	    // file every event under this interface name
};

// Runs until a stop signal (or, with once, until every supplicant has
// gone); each client is bound already. Returns the exit status. At a
// stop the daemon is given a while to take what was read; *filing_held
// says that it took none of it, and that the filing thread is still held
// inside the library (the process must then end without running its
// exit handlers).
int run_bridge(std::vector<control_client> clients,
	       const bridge_options &options, bool *filing_held);
