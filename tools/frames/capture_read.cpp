// Reading a capture of any form: the file's head tells the form, and each
// form hands out its packets.
#include "capture_forms.h"

#include "failure.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

ssize_t read_fd(int fd, unsigned char *p, size_t n)
{
	ssize_t r;
	while ((r = read(fd, p, n)) < 0 && errno == EINTR)
		;
	return r;
}

enum Form { PCAP, PCAPNG, BARE, NEITHER };

// What the file's first bytes say it is: a pcap file by its magic (either
// byte order, either time precision), a pcapng file by its first block's
// type, bare frames from an earlier daemon when the first frame is
// well-formed (or the file is empty), and nothing else.
Form form_of(const unsigned char *head, size_t have)
{
	if (have >= 4) {
		uint32_t magic;
		memcpy(&magic, head, sizeof magic);
		for (uint32_t m : {0xa1b2c3d4U, 0xa1b23c4dU})
			if (magic == m || magic == __builtin_bswap32(m))
				return PCAP;
		if (memcmp(head, "\n\r\r\n", 4) == 0)
			return PCAPNG;
	}
	if (have == 0 ||
	    (have == WIFI_FRAME_SIZE && frame_fault(head) == nullptr))
		return BARE;
	return NEITHER;
}

class PcapngForm final : public CaptureForm {
public:
	explicit PcapngForm(ByteSource &in) : reader_(in) {}

	CaptureReader::Result next(CapturePacket *p, std::string *why) override
	{
		PcapngPacket packet;
		switch (reader_.next(&packet)) {
		case PcapngReader::PACKET:
			*p = {packet.linktype, packet.data, packet.caplen,
			      packet.len, packet.time};
			return CaptureReader::PACKET;
		case PcapngReader::END:
			return CaptureReader::END;
		case PcapngReader::FAILED:
			break;
		}
		*why = reader_.error();
		return CaptureReader::FAILED;
	}

private:
	PcapngReader reader_;
};

} // namespace

CaptureInput::CaptureInput(const std::string &path, const std::string &name)
{
	fd_ = path == "-" ? STDIN_FILENO
			  : open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd_ < 0)
		throw Failure("cannot open " + path + ": " + strerror(errno));
	// With no head held yet, read() takes from the descriptor.
	size_t got;
	if (!fill(head_, sizeof head_, &got)) {
		const int err = errno;
		if (fd_ != STDIN_FILENO)
			close(fd_);
		throw Failure("cannot read " + name + ": " + strerror(err));
	}
	head_len_ = got;
}

CaptureInput::~CaptureInput()
{
	if (fd_ != STDIN_FILENO)
		close(fd_);
}

ssize_t CaptureInput::read(unsigned char *p, size_t n)
{
	if (given_ == head_len_)
		return read_fd(fd_, p, n);
	const size_t take = std::min(n, head_len_ - given_);
	memcpy(p, head_ + given_, take);
	given_ += take;
	return static_cast<ssize_t>(take);
}

CaptureReader::CaptureReader(const std::string &path, const std::string &name)
	: in_(std::make_unique<CaptureInput>(path, name)), name_(name)
{
	switch (form_of(in_->head(), in_->head_len())) {
	case PCAP:
		form_ = pcap_form(*in_, name_);
		break;
	case PCAPNG:
		form_ = std::make_unique<PcapngForm>(*in_);
		break;
	case BARE:
		break;
	case NEITHER:
		throw Failure(name + " is not a wifi_logd capture: neither a "
				     "pcap or pcapng file nor frames of 728 "
				     "bytes");
	}
}

CaptureReader::~CaptureReader() = default;

CaptureReader::Result CaptureReader::fail(const std::string &what)
{
	failed_ = true;
	error_ = what;
	return FAILED;
}

CaptureReader::Result CaptureReader::next(CapturePacket *p)
{
	if (failed_)
		return FAILED;
	if (bare())
		return next_bare(p);
	std::string why;
	const Result r = form_->next(p, &why);
	if (r == PACKET)
		++packets_;
	if (r == FAILED)
		return fail("cannot read " + name_ + " after " +
			    std::to_string(packets_) + " packets: " + why);
	return r;
}

// The earlier form: whole frames back to back, with no time or sender.
// One cut short ends the file in error.
CaptureReader::Result CaptureReader::next_bare(CapturePacket *p)
{
	size_t got;
	if (!in_->fill(frame_, sizeof frame_, &got))
		return fail("cannot read " + name_ + " after " +
			    std::to_string(packets_) +
			    " frames: " + strerror(errno));
	if (got == 0)
		return END;
	if (got < sizeof frame_) {
		torn_ = got;
		return fail(name_ + " ends inside a frame, after " +
			    std::to_string(packets_) + " whole frames");
	}
	++packets_;
	*p = {CAPTURE_LINKTYPE, frame_, sizeof frame_, sizeof frame_, {}};
	return PACKET;
}
