// Reading a pcapng file by its blocks, without libpcap: section headers
// (either byte order), interface descriptions (link type, time resolution
// and offset) and enhanced packets; every other block is skipped by its
// length. Packets of every link type come out, each with its interface's,
// so that a file merged from captures of different link types reads
// whole. Nothing here writes a message: a failure is a text to ask for.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

// Where a reader takes its bytes from: a file, a pipe, or memory.
class ByteSource {
public:
	virtual ~ByteSource() = default;
	// Up to n bytes into p: how many, 0 at the end of the bytes, or -1
	// (errno set) when reading failed.
	virtual ssize_t read(unsigned char *p, size_t n) = 0;
	// Reads until n bytes are in p or the bytes end; *got says how many.
	// False (errno set) when reading failed.
	bool fill(unsigned char *p, size_t n, size_t *got);
};

// One packet as the file holds it.
struct PcapngPacket {
	uint32_t linktype;	   // its interface's
	timespec time;		   // tv_nsec is below 1e9
	const unsigned char *data; // caplen bytes, until the next read
	size_t caplen;
	uint64_t len; // its length when it was captured
};

class PcapngReader {
public:
	enum Result { PACKET, END, FAILED };

	explicit PcapngReader(ByteSource &in) : in_(in) {}

	// The next packet, the end of the file, or a failure that error()
	// then describes; after a failure, the reader reads no further.
	Result next(PcapngPacket *packet);
	const std::string &error() const { return error_; }

private:
	struct Interface {
		uint32_t linktype;
		// A time's units are first divided by divisor, which leaves
		// at most units_per_second (1e9 or 2^30) of them a second.
		uint64_t divisor, units_per_second;
		int64_t offset; // seconds added to every time
	};

	Result fail(const std::string &why);
	bool read_body(size_t n);
	uint16_t get16(const unsigned char *p) const;
	uint32_t get32(const unsigned char *p) const;
	uint64_t get64(const unsigned char *p) const;
	bool take_block(uint32_t type, PcapngPacket *packet, bool *is_packet);
	bool begin_section();
	bool describe_interface();
	bool interface_option(uint16_t code, const unsigned char *value,
			      uint16_t len, Interface *i);
	bool packet_of(PcapngPacket *packet);

	ByteSource &in_;
	bool in_section_ = false;
	bool big_endian_ = false; // the section's byte order
	std::vector<Interface> interfaces_;
	std::vector<unsigned char> body_; // the block's, between its lengths
	unsigned long long block_ = 0;	  // the block being read, from 1
	uint64_t block_at_ = 0;		  // its offset in the file
	uint64_t read_ = 0;		  // bytes read so far
	bool failed_ = false;
	std::string error_;
};
