// What the daemon knows of a frame beyond its bytes: when it was read and
// who sent it.
#pragma once

#include <stdint.h>
#include <time.h>

// The process at the other end of one connection, as the kernel named it
// when the daemon accepted the connection.
struct Sender {
	uint64_t conn = 0;  // unique for the daemon's life, from 1
	bool known = false; // pid, uid, gid and comm below are set
	int32_t pid = 0;
	uint32_t uid = 0, gid = 0;
	char comm[16] = {}; // its name, NUL-terminated; empty once it is gone
};

struct Record {
	const unsigned char *frame; // WIFI_FRAME_SIZE bytes, as received
	bool timed;		    // false: a capture that kept no time
	timespec time;		    // wall clock when the daemon read it
	const Sender *sender;	    // conn 0 and unknown: a capture without
};
