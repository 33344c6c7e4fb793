// The hosts' connections: who is at the other end, and their byte streams
// cut into whole frames.
#pragma once

#include "frames/frames.h"
#include "report.h"
#include "wifi_log.h"

#include <stddef.h>
#include <time.h>

// Cuts one byte stream into whole frames, however its bytes arrive.
struct FrameCutter {
	unsigned char buf[WIFI_FRAME_SIZE];
	size_t have = 0;

	// Hands each frame that p completes to report, stamped as stamp is.
	void feed(const unsigned char *p, size_t n, Record stamp, Report &r);
	// The stream ended: a frame begun is torn.
	void end(uint64_t conn, Report &r);
};

struct Connection {
	int fd = -1;
	Sender sender;
	FrameCutter cutter;
	timespec last{}; // the last frame's time: none goes back before it
};

// Accepts one connection and names its sender; false (errno set) when
// none waits or none can be taken.
bool accept_connection(int listener, uint64_t id, Connection *c);

enum ReadResult { READ_SOME, READ_NONE_NOW, READ_ENDED };

// One read of at most max_frames frames' bytes.
ReadResult read_some(Connection &c, Report &r, size_t max_frames);

// Ends the stream (a frame begun is torn) and closes it.
void close_connection(Connection &c, Report &r);
