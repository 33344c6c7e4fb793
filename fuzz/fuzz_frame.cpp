// Any record bytes through wifi_event_socket_send: the frame written must
// keep the frame layout and carry the selected fields, bounded.
#include "frames/frames.h"
#include "wifi_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int peer = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		abort();
	sockfd = sv[0]; // the library's connection, as an open would leave it
	peer = sv[1];
	return 0;
}

static bool same_text(const char *frame_field, const char *rec_field,
		      size_t bound)
{
	size_t n = strnlen(rec_field, bound);
	return memcmp(frame_field, rec_field, n) == 0 &&
	       (n == bound || frame_field[n] == '\0');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	wifi_event_record rec;
	memset(&rec, 0, sizeof rec);
	memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);

	if (wifi_event_socket_send(&rec) != 0)
		abort();
	wifi_event_record frame;
	if (recv(peer, &frame, sizeof frame, MSG_WAITALL) != sizeof frame)
		abort();
	if (frame_fault(reinterpret_cast<unsigned char *>(&frame)) != nullptr)
		abort();
	if (frame.logtype != rec.logtype)
		abort();
	if (rec.logtype == 0) {
		if (!same_text(frame.event, rec.event, 256) ||
		    !same_text(frame.name, rec.name, 100) ||
		    frame.force != rec.force)
			abort();
	} else if (!same_text(frame.title, rec.title, 100) ||
		   !same_text(frame.msg, rec.msg, 100)) {
		abort();
	}
	return 0;
}
