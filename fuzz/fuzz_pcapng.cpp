// Any bytes as a pcapng file, handed to the block reader in reads of any
// size: it must end (the file's end or a failure it names) without
// reading past the bytes, and every packet it gives lies inside its block
// with a time that can be.
#include "frames/pcapng.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// The input after its first byte, which sets the largest read: a pipe
// gives a reader its bytes in pieces, and a piece may end anywhere.
class Pieces final : public ByteSource {
public:
	Pieces(const uint8_t *data, size_t size)
		: piece_(size > 0 ? size_t{data[0]} + 1 : 1),
		  data_(size > 0 ? data + 1 : data),
		  size_(size > 0 ? size - 1 : 0)
	{
	}

	ssize_t read(unsigned char *p, size_t n) override
	{
		const size_t take = std::min({n, piece_, size_ - at_});
		memcpy(p, data_ + at_, take);
		at_ += take;
		return static_cast<ssize_t>(take);
	}

	size_t size() const { return size_; }

private:
	size_t piece_;
	const uint8_t *data_;
	size_t size_, at_ = 0;
};

// Where the packets' bytes go, so that reading them is never optimised
// away.
volatile unsigned packet_bytes;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Pieces in(data, size);
	PcapngReader reader(in);
	PcapngPacket p;
	PcapngReader::Result r;
	unsigned sum = 0;
	while ((r = reader.next(&p)) == PcapngReader::PACKET) {
		if (p.caplen > in.size() || p.time.tv_nsec < 0 ||
		    p.time.tv_nsec >= 1000000000)
			abort();
		for (size_t i = 0; i < p.caplen; ++i)
			sum += p.data[i]; // every byte read: ASan checks each
	}
	if (r == PcapngReader::FAILED && reader.error().empty())
		abort();
	// A reader that has failed stays failed, and says the same.
	const std::string said = reader.error();
	if (reader.next(&p) != r || reader.error() != said)
		abort();
	packet_bytes = sum;
	return 0;
}
