// What of a host's reports reached the daemon's socket whole. The library
// tells its host nothing of the kind (its reports return nothing, and
// sockfd can stay in place after a record was lost), so a host that must
// know watches its own process: the library writes every frame with
// send(), in one call or, after short writes, several. The trial host
// puts its own send() in front of the C library's for that.
#pragma once

// Frames that reached the socket whole since the last call to
// delivery_taken(), by kind: black-box records and forced events.
struct delivered_frames {
	unsigned blackbox;
	unsigned forced;
};

delivered_frames delivery_taken();
