// Reading a capture of any form: the file's head tells the form, and each
// form hands out its packets.
#include "capture_forms.h"

#include "answers/answers.h"
#include "failure.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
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

enum Form { PCAP, PCAPNG, BARE, LOG, NEITHER };

// What the file's first bytes say it is: a pcap file by its magic (either
// byte order, either time precision), a pcapng file by its first block's
// type, bare frames from an earlier daemon when the first frame is
// well-formed (or the file is empty), a text log when its head holds no
// NUL, and nothing else.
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
	if (memchr(head, '\0', have) == nullptr)
		return LOG;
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
			      packet.len,      packet.time, true};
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

// A supplicant's text log, a line a frame: the frame the library files for
// the line's "IFNAME TEXT", at the line's time.
class LogForm final : public CaptureForm {
public:
	explicit LogForm(ByteSource &in) : in_(in), lines_(time(nullptr)) {}

	CaptureReader::Result next(CapturePacket *p, std::string *why) override
	{
		std::string line;
		while (read_line(&line)) {
			const LogLine l = lines_.read(line);
			if (l.kind == LogLine::BLANK)
				continue;
			if (l.kind != LogLine::SUPPLICANT) {
				++skipped_;
				continue;
			}
			event_frame(library_line(l), frame_);
			const long long us = l.micros;
			*p = {CAPTURE_LINKTYPE,
			      frame_,
			      sizeof frame_,
			      sizeof frame_,
			      timespec{static_cast<time_t>(us / 1000000),
				       static_cast<long>(us % 1000000) * 1000},
			      l.timed};
			return CaptureReader::PACKET;
		}
		if (failed_) {
			*why = strerror(errno_);
			return CaptureReader::FAILED;
		}
		return CaptureReader::END;
	}
	unsigned long long skipped() const override { return skipped_; }

private:
	// The longest line kept: the rest of a longer one is dropped.
	static constexpr size_t LINE_MOST = size_t{64} << 10;

	// The next line, without its line break; false at the end.
	bool read_line(std::string *line)
	{
		line->clear();
		for (;;) {
			const size_t nl = buf_.find('\n', at_);
			if (nl != std::string::npos) {
				take(line, nl - at_);
				at_ = nl + 1;
				return true;
			}
			take(line, buf_.size() - at_);
			buf_.clear();
			at_ = 0;
			if (!fill())
				return !line->empty();
		}
	}

	void take(std::string *line, size_t n)
	{
		const size_t room =
			LINE_MOST - std::min(LINE_MOST, line->size());
		line->append(buf_, at_, std::min(n, room));
	}

	bool fill()
	{
		if (ended_)
			return false;
		unsigned char chunk[16384];
		const ssize_t n = in_.read(chunk, sizeof chunk);
		if (n <= 0) {
			ended_ = true;
			failed_ = n < 0;
			errno_ = errno;
			return false;
		}
		buf_.assign(reinterpret_cast<const char *>(chunk),
			    static_cast<size_t>(n));
		return true;
	}

	ByteSource &in_;
	LogReader lines_;
	std::string buf_;
	size_t at_ = 0;
	bool ended_ = false, failed_ = false;
	int errno_ = 0;
	unsigned long long skipped_ = 0;
	unsigned char frame_[WIFI_FRAME_SIZE] = {};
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
	case LOG:
		form_ = std::make_unique<LogForm>(*in_);
		log_ = true;
		break;
	case NEITHER:
		throw Failure(name + " is not a wifi_logd capture: neither a "
				     "pcap or pcapng file nor frames of 728 "
				     "bytes");
	}
}

CaptureReader::~CaptureReader() = default;

unsigned long long CaptureReader::lines_skipped() const
{
	return form_ != nullptr ? form_->skipped() : 0;
}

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
	if (form_ == nullptr)
		return next_bare(p);
	std::string why;
	const Result r = form_->next(p, &why);
	if (r == PACKET)
		++packets_;
	// Text, but none of it a supplicant's: no capture at all.
	if (r == END && log_ && packets_ == 0 && form_->skipped() > 0)
		return fail(name_ +
			    " is not a wifi_logd capture: neither a "
			    "pcap or pcapng file, frames of 728 bytes, "
			    "nor a supplicant's log (none of its " +
			    std::to_string(form_->skipped()) +
			    " lines is a supplicant's)");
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
	*p = {CAPTURE_LINKTYPE, frame_, sizeof frame_,
	      sizeof frame_,	{},	false};
	return PACKET;
}
