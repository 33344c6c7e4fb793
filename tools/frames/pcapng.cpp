#include "pcapng.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>

namespace {

constexpr uint32_t SECTION_HEADER = 0x0a0d0d0a;
constexpr uint32_t INTERFACE_DESCRIPTION = 1;
constexpr uint32_t ENHANCED_PACKET = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1a2b3c4d;

constexpr uint16_t OPT_END = 0;
constexpr uint16_t IF_TSRESOL = 9;
constexpr uint16_t IF_TSOFFSET = 14;

// Type and length before a block's body, the length again after it.
constexpr size_t BLOCK_FRAME = 12;
// A section header's body: byte-order magic, version, section length.
constexpr size_t SECTION_BODY = 16;
constexpr size_t INTERFACE_BODY = 8;
constexpr size_t PACKET_BODY = 20;
// No block of a capture comes near this; a length past it is a file
// that is not what it claims, and reading it would only take memory.
constexpr uint32_t MAX_BLOCK = 16U << 20;
// How much of a body is read at a time: memory grows with the bytes
// that come, never with what a length claims.
constexpr size_t READ_PIECE = size_t{64} << 10;

std::string hex(uint32_t v)
{
	char text[16];
	snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
	return text;
}

uint64_t power(uint64_t base, unsigned exponent)
{
	uint64_t v = 1;
	while (exponent-- > 0)
		v *= base;
	return v;
}

} // namespace

bool ByteSource::fill(unsigned char *p, size_t n, size_t *got)
{
	*got = 0;
	while (*got < n) {
		const ssize_t r = read(p + *got, n - *got);
		if (r < 0)
			return false;
		if (r == 0)
			break;
		*got += static_cast<size_t>(r);
	}
	return true;
}

PcapngReader::Result PcapngReader::fail(const std::string &why)
{
	failed_ = true;
	error_ = "block " + std::to_string(block_) + " (at byte " +
		 std::to_string(block_at_) + "): " + why;
	return FAILED;
}

uint16_t PcapngReader::get16(const unsigned char *p) const
{
	return big_endian_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
			   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t PcapngReader::get32(const unsigned char *p) const
{
	uint32_t v = 0;
	for (int i = 0; i < 4; ++i)
		v = v << 8 | p[big_endian_ ? i : 3 - i];
	return v;
}

uint64_t PcapngReader::get64(const unsigned char *p) const
{
	const uint64_t first = get32(p), second = get32(p + 4);
	return big_endian_ ? first << 32 | second : second << 32 | first;
}

// The body's n bytes into body_, a piece at a time; false (error_ not
// yet set) when the bytes end first or reading fails.
bool PcapngReader::read_body(size_t n)
{
	while (body_.size() < n) {
		const size_t had = body_.size();
		const size_t piece = std::min(n - had, READ_PIECE);
		body_.resize(had + piece);
		size_t got;
		const bool ok = in_.fill(body_.data() + had, piece, &got);
		read_ += got;
		body_.resize(had + got);
		if (!ok || got < piece)
			return false;
	}
	return true;
}

PcapngReader::Result PcapngReader::next(PcapngPacket *packet)
{
	if (failed_)
		return FAILED;
	for (;;) {
		++block_;
		block_at_ = read_;
		// Type, length and a section header's byte-order magic: the
		// magic says in which order the length is written.
		unsigned char head[BLOCK_FRAME];
		size_t got;
		if (!in_.fill(head, 8, &got))
			return fail(std::string("cannot read: ") +
				    strerror(errno));
		read_ += got;
		if (got == 0 && in_section_)
			return END;
		if (got < 8)
			return fail(got == 0 ? "no section header block"
					     : "truncated in its header");
		const bool section = memcmp(head, "\n\r\r\n", 4) == 0;
		if (!section && !in_section_)
			return fail("the file does not begin with a section "
				    "header block");
		body_.clear();
		if (section) {
			if (!in_.fill(head + 8, 4, &got) || got < 4)
				return fail("truncated in its header");
			read_ += got;
			const uint32_t magic = static_cast<uint32_t>(
				head[8] << 24 | head[9] << 16 | head[10] << 8 |
				head[11]);
			if (magic == BYTE_ORDER_MAGIC)
				big_endian_ = true;
			else if (__builtin_bswap32(magic) == BYTE_ORDER_MAGIC)
				big_endian_ = false;
			else
				return fail("byte-order magic " + hex(magic) +
					    " of neither byte order");
			body_.assign(head + 8, head + 12);
		}
		const uint32_t type = get32(head);
		const uint32_t length = get32(head + 4);
		const uint32_t least =
			BLOCK_FRAME + (section ? SECTION_BODY : 0);
		if (length < least || length % 4 != 0 || length > MAX_BLOCK)
			return fail("impossible block length " +
				    std::to_string(length));
		unsigned char tail[4];
		if (!read_body(length - BLOCK_FRAME) ||
		    !in_.fill(tail, sizeof tail, &got) || got < sizeof tail)
			return fail("truncated: the block's length is " +
				    std::to_string(length) + " bytes");
		read_ += got;
		if (get32(tail) != length)
			return fail(
				"the block's length is " +
				std::to_string(length) + " at its start and " +
				std::to_string(get32(tail)) + " at its end");
		bool is_packet = false;
		if (!take_block(type, packet, &is_packet))
			return FAILED;
		if (is_packet)
			return PACKET;
	}
}

// What one whole block means; false once it has failed.
bool PcapngReader::take_block(uint32_t type, PcapngPacket *packet,
			      bool *is_packet)
{
	switch (type) {
	case SECTION_HEADER:
		return begin_section();
	case INTERFACE_DESCRIPTION:
		return describe_interface();
	case ENHANCED_PACKET:
		*is_packet = true;
		return packet_of(packet);
	default:
		return true; // a block that carries nothing read here
	}
}

bool PcapngReader::begin_section()
{
	const uint16_t major = get16(body_.data() + 4);
	if (major != 1) {
		fail("a section of version " + std::to_string(major) + "." +
		     std::to_string(get16(body_.data() + 6)) +
		     ", which this reader does not know");
		return false;
	}
	// A section's interfaces are its own.
	in_section_ = true;
	interfaces_.clear();
	return true;
}

bool PcapngReader::describe_interface()
{
	if (body_.size() < INTERFACE_BODY) {
		fail("an interface description of " +
		     std::to_string(body_.size()) + " bytes");
		return false;
	}
	// Microseconds unless an option says otherwise.
	Interface i{get16(body_.data()), 1, 1000000, 0};
	size_t at = INTERFACE_BODY;
	while (body_.size() - at >= 4) {
		const uint16_t code = get16(&body_[at]);
		const uint16_t len = get16(&body_[at + 2]);
		if (code == OPT_END)
			break;
		const size_t padded = (size_t{len} + 3) & ~size_t{3};
		if (body_.size() - at - 4 < padded) {
			fail("option " + std::to_string(code) + " of " +
			     std::to_string(len) +
			     " bytes runs past its block");
			return false;
		}
		if (!interface_option(code, &body_[at + 4], len, &i))
			return false;
		at += 4 + padded;
	}
	interfaces_.push_back(i);
	return true;
}

bool PcapngReader::interface_option(uint16_t code, const unsigned char *value,
				    uint16_t len, Interface *i)
{
	if (code == IF_TSRESOL && len == 1) {
		// 10^-n of a second, or 2^-n with the top bit set. Finer
		// units than 1e9 (or 2^30) a second are divided down first,
		// which keeps every product below in 64 bits.
		const bool binary = (value[0] & 0x80) != 0;
		const unsigned n = value[0] & 0x7fU;
		if (n > (binary ? 63U : 19U)) {
			fail("time resolution " + hex(value[0]) +
			     " finer than 64 bits hold");
			return false;
		}
		const unsigned finest = binary ? 30 : 9;
		const uint64_t base = binary ? 2 : 10;
		i->divisor = n > finest ? power(base, n - finest) : 1;
		i->units_per_second = power(base, std::min(n, finest));
	} else if (code == IF_TSOFFSET && len == 8) {
		i->offset = static_cast<int64_t>(get64(value));
	}
	return true;
}

bool PcapngReader::packet_of(PcapngPacket *packet)
{
	if (body_.size() < PACKET_BODY) {
		fail("an enhanced packet block of " +
		     std::to_string(body_.size()) + " bytes");
		return false;
	}
	const unsigned char *b = body_.data();
	const uint32_t interface = get32(b);
	if (interface >= interfaces_.size()) {
		fail("a packet of interface " + std::to_string(interface) +
		     ", and its section describes " +
		     std::to_string(interfaces_.size()));
		return false;
	}
	const Interface &i = interfaces_[interface];
	const uint32_t caplen = get32(b + 12);
	if (caplen > body_.size() - PACKET_BODY) {
		fail("a packet of " + std::to_string(caplen) +
		     " bytes in a block of " +
		     std::to_string(body_.size() + BLOCK_FRAME));
		return false;
	}
	const uint64_t units =
		(uint64_t{get32(b + 4)} << 32 | get32(b + 8)) / i.divisor;
	const uint64_t whole = units / i.units_per_second;
	int64_t seconds;
	if (whole > uint64_t{std::numeric_limits<int64_t>::max()} ||
	    __builtin_add_overflow(static_cast<int64_t>(whole), i.offset,
				   &seconds) ||
	    seconds < std::numeric_limits<time_t>::min() ||
	    seconds > std::numeric_limits<time_t>::max()) {
		fail("a packet's time is past what a time_t holds");
		return false;
	}
	packet->linktype = i.linktype;
	packet->time.tv_sec = static_cast<time_t>(seconds);
	packet->time.tv_nsec = static_cast<long>(
		units % i.units_per_second * 1000000000 / i.units_per_second);
	packet->data = b + PACKET_BODY;
	packet->caplen = caplen;
	packet->len = get32(b + 16);
	return true;
}
