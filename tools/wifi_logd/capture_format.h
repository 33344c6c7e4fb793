// The capture: a pcap file of link type USER0 with nanosecond times, one
// packet a frame, stamped with the time the daemon read the frame. Each
// packet is a header of the daemon's own, then the frame exactly as
// received. The header's integers are little-endian:
//
//   offset size
//        0    1  version: 1
//        1    1  header length in bytes: 40; the frame starts there, so
//                a later version may add fields that older readers skip
//        2    2  flags: bit 0 set when pid, uid, gid and comm are known
//        4    4  pid of the sending process
//        8    4  its uid
//       12    4  its gid
//       16    8  connection id, unique for the daemon's life
//       24   16  the process's name, NUL-padded
//       40  728  the frame
#pragma once

#include "record.h"
#include "wifi_log.h"

#include <stddef.h>
#include <stdint.h>

enum {
	CAPTURE_LINKTYPE = 147, // LINKTYPE_USER0
	CAPTURE_VERSION = 1,
	CAPTURE_HEADER = 40,
	CAPTURE_PACKET = CAPTURE_HEADER + WIFI_FRAME_SIZE,
	CAPTURE_SENDER_KNOWN = 1,
	CAPTURE_FILE_HEADER = 24,	     // the pcap file's own
	CAPTURE_RECORD = 16 + CAPTURE_PACKET // with its pcap record header
};

// The packet for r: header and frame.
void capture_packet(const Record &r, unsigned char out[CAPTURE_PACKET]);

// The sender a packet's header names, or false when the packet is not of
// a version this reader knows; *frame_at is where the frame starts.
bool capture_sender(const unsigned char *packet, size_t len, Sender *s,
		    size_t *frame_at);
