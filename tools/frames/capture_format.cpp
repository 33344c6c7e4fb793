// The header of a capture's packets: who sent the frame.
#include "frames.h"

#include <string.h>

namespace {

void put16(unsigned char *p, uint16_t v)
{
	p[0] = static_cast<unsigned char>(v);
	p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char *p, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t get(const unsigned char *p, int bytes)
{
	uint64_t v = 0;
	for (int i = bytes - 1; i >= 0; --i)
		v = v << 8 | p[i];
	return v;
}

} // namespace

void capture_packet(const Record &r, unsigned char out[CAPTURE_PACKET])
{
	const Sender &s = *r.sender;
	memset(out, 0, CAPTURE_HEADER);
	out[0] = CAPTURE_VERSION;
	out[1] = CAPTURE_HEADER;
	put16(out + 2, s.known ? CAPTURE_SENDER_KNOWN : 0);
	put32(out + 4, static_cast<uint32_t>(s.pid));
	put32(out + 8, s.uid);
	put32(out + 12, s.gid);
	put64(out + 16, s.conn);
	memcpy(out + 24, s.comm, strnlen(s.comm, sizeof s.comm - 1));
	memcpy(out + CAPTURE_HEADER, r.frame, WIFI_FRAME_SIZE);
}

bool capture_sender(const unsigned char *packet, size_t len, Sender *s,
		    size_t *frame_at)
{
	if (len < CAPTURE_HEADER || packet[0] != CAPTURE_VERSION ||
	    packet[1] < CAPTURE_HEADER ||
	    len != size_t{packet[1]} + WIFI_FRAME_SIZE)
		return false;
	s->known = (get(packet + 2, 2) & CAPTURE_SENDER_KNOWN) != 0;
	s->pid = static_cast<int32_t>(get(packet + 4, 4));
	s->uid = static_cast<uint32_t>(get(packet + 8, 4));
	s->gid = static_cast<uint32_t>(get(packet + 12, 4));
	s->conn = get(packet + 16, 8);
	memset(s->comm, 0, sizeof s->comm);
	memcpy(s->comm, packet + 24, sizeof s->comm - 1);
	*frame_at = packet[1];
	return true;
}
