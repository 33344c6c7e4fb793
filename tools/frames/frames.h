// frames: what a received frame and a capture file are: the record as the
// daemon stamps it, the layout check, its readable and JSON lines, and
// captures written and read in pcap and pcapng form. It names codes
// through answers, writes no message and never ends the program: a
// failure is raised as Failure (failure.h) or returned, for its caller to
// say.
#pragma once

#include "wifi_log.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <string_view>

// --- The record ---

// The process at the other end of one connection, as the kernel named it
// when the daemon accepted the connection.
struct Sender {
	uint64_t conn = 0;  // unique for the daemon's life, from 1
	bool known = false; // pid, uid, gid and comm below are set
	int32_t pid = 0;
	uint32_t uid = 0, gid = 0;
	char comm[16] = {}; // its name, NUL-terminated; empty once it is gone
};

// A frame and what the daemon knows of it beyond its bytes: when it was
// read and who sent it.
struct Record {
	const unsigned char *frame; // WIFI_FRAME_SIZE bytes, as received
	bool timed;		    // false: a capture that kept no time
	timespec time;		    // wall clock when the daemon read it
	const Sender *sender;	    // conn 0 and unknown: a capture without
};

// --- A frame, read once ---

// The first layout rule that frame breaks, or nullptr when it is
// well-formed. frame holds WIFI_FRAME_SIZE bytes.
const char *frame_fault(const unsigned char *frame);

// What checking, selecting and printing a frame look at, read from its
// bytes once. The texts point into the frame.
struct FrameView {
	const char *fault; // frame_fault's answer; the rest is set only
			   // when it is nullptr
	bool is_event;	   // a supplicant event, or a black-box report
	int32_t logtype;
	std::string_view name; // an event's name, or a black-box report's
			       // title
	std::string_view text; // an event's text, or a black-box report's
			       // message
};
FrameView view_frame(const unsigned char *frame);

// The interface an event's text names: its first word, or what follows
// "IFNAME=" in it, as a global control interface starts its messages.
// Empty when the text names none.
std::string_view event_interface(std::string_view event_text);

// The frame the library files for an event line (its first 255 bytes,
// the name cut by the library's rule: see wifi_log.h), unforced.
void event_frame(std::string_view line, unsigned char frame[WIFI_FRAME_SIZE]);

// One line (with its line break) for a well-formed frame, in *out:
// readable, or one JSON object when json is set. v is the frame's view.
void record_line(const Record &r, const FrameView &v, bool json,
		 std::string *out);

// --- Captures ---

// A pcap file of link type USER0 with nanosecond times, one packet a
// frame, stamped with the time the daemon read the frame. Each packet is
// a header of the daemon's own, then the frame exactly as received. The
// header's integers are little-endian:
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

// Writes captures through libpcap, handing their bytes to put as they
// come: a file's header at start, then a record at each add.
class CaptureEncoder {
public:
	using Put = void (*)(void *to, const char *bytes, size_t n);

	// target: the capture as a failure names it. Raises Failure when
	// the build has no libpcap.
	explicit CaptureEncoder(const std::string &target);
	~CaptureEncoder();
	CaptureEncoder(const CaptureEncoder &) = delete;
	CaptureEncoder &operator=(const CaptureEncoder &) = delete;

	// Starts a file; false, with the reason in *why, when it cannot.
	bool start(Put put, void *to, std::string *why);
	void add(const Record &r);
	// Ends the file started, if any.
	void stop();

private:
	struct Pcap;
	std::unique_ptr<Pcap> pcap_;
};

// One packet of a capture, or one frame alone (bare frames, a log's line).
struct CapturePacket {
	uint32_t linktype;
	const unsigned char *data; // caplen bytes, until the next read
	size_t caplen;
	uint64_t len;  // its length when it was captured
	timespec time; // as the file holds it (tv_nsec is not checked)
	bool timed;    // false: bare frames, a log's line without a time
};

class CaptureInput; // the file's bytes, read once
class CaptureForm;  // the reading of one form

// Reads a capture from its first byte to its end, whatever its form: a
// pcap file (through libpcap), a pcapng file, an earlier daemon's bare
// frames (728 bytes each, with no time or sender), or a supplicant's text
// log (its lines in any form LogLine reads, each the frame the library
// would file for it, at the line's own time).
class CaptureReader {
public:
	enum Result { PACKET, END, FAILED };

	// path "-" is standard input; name is the capture as messages name
	// it. Raises Failure when it cannot be opened, or is no capture.
	CaptureReader(const std::string &path, const std::string &name);
	~CaptureReader();
	CaptureReader(const CaptureReader &) = delete;
	CaptureReader &operator=(const CaptureReader &) = delete;

	// Each packet is a frame alone, with no sender (bare frames, a
	// text log); otherwise a packet of the daemon's own header.
	bool frames_alone() const { return form_ == nullptr || log_; }
	// A text log: its lines that are no supplicant's line, skipped.
	bool log() const { return log_; }
	unsigned long long lines_skipped() const;
	// The next packet, the end, or a failure that error() then says
	// whole; nothing is read after a failure.
	Result next(CapturePacket *p);
	const std::string &error() const { return error_; }
	// The bytes of a last bare frame cut short (a failure).
	size_t torn() const { return torn_; }

private:
	Result fail(const std::string &what);
	Result next_bare(CapturePacket *p);

	std::unique_ptr<CaptureInput> in_;
	std::unique_ptr<CaptureForm> form_; // null for bare frames
	bool log_ = false;
	std::string name_;
	std::string error_;
	bool failed_ = false;
	size_t torn_ = 0;
	unsigned long long packets_ = 0; // read so far, of any link type
	unsigned char frame_[WIFI_FRAME_SIZE] = {};
};
