#include "decode.h"

#include "decode_pcap.h"
#include "pcapng.h"

#include "capture_format.h"
#include "frame_text.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

enum Form { PCAP, PCAPNG, RAW, NEITHER };

ssize_t read_fd(int fd, unsigned char *p, size_t n)
{
	ssize_t r;
	while ((r = read(fd, p, n)) < 0 && errno == EINTR)
		;
	return r;
}

// The capture's bytes, read once: a pipe gives them only once. The head
// read to tell the file's form comes back first, then the rest of the
// descriptor.
class CaptureInput final : public ByteSource {
public:
	// path "-" is standard input.
	CaptureInput(const std::string &path, const std::string &name)
	{
		fd_ = path == "-" ? STDIN_FILENO
				  : open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd_ < 0)
			die("cannot open " + path + ": " + error_text(errno));
		// With no head held yet, read() takes from the descriptor.
		size_t got;
		if (!fill(head_, sizeof head_, &got))
			die("cannot read " + name + ": " + error_text(errno));
		head_len_ = got;
	}
	~CaptureInput() override
	{
		if (fd_ != STDIN_FILENO)
			close(fd_);
	}
	CaptureInput(const CaptureInput &) = delete;
	CaptureInput &operator=(const CaptureInput &) = delete;

	const unsigned char *head() const { return head_; }
	size_t head_len() const { return head_len_; }

	ssize_t read(unsigned char *p, size_t n) override
	{
		if (given_ == head_len_)
			return read_fd(fd_, p, n);
		const size_t take = std::min(n, head_len_ - given_);
		memcpy(p, head_ + given_, take);
		given_ += take;
		return static_cast<ssize_t>(take);
	}

private:
	int fd_ = -1;
	unsigned char head_[WIFI_FRAME_SIZE];
	size_t head_len_ = 0, given_ = 0;
};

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
		return RAW;
	return NEITHER;
}

void decode_pcapng(ByteSource &in, Decoding &d)
{
	PcapngReader reader(in);
	PcapngPacket p;
	PcapngReader::Result r = PcapngReader::END;
	while (!d.report.count_reached() &&
	       (r = reader.next(&p)) == PcapngReader::PACKET)
		take_packet(d, p.linktype, p.data, p.caplen, p.len, p.time);
	if (!d.report.count_reached() && r == PcapngReader::FAILED) {
		d.report.finish(-1);
		die("cannot read " + d.name + " after " +
		    std::to_string(d.packets) + " packets: " + reader.error());
	}
}

// The earlier form: whole frames back to back, with no time or sender.
// One cut short ends the file in error, once the whole ones are out.
void decode_raw(ByteSource &in, Decoding &d)
{
	const Sender unknown; // conn 0: a capture that kept no sender
	unsigned char frame[WIFI_FRAME_SIZE];
	unsigned long long whole = 0;
	while (!d.report.count_reached()) {
		size_t got;
		if (!in.fill(frame, sizeof frame, &got))
			die("cannot read " + d.name + " after " +
			    std::to_string(whole) +
			    " frames: " + error_text(errno));
		if (got == 0)
			return;
		if (got < sizeof frame) {
			d.report.torn(got, unknown.conn);
			d.report.finish(-1);
			die(d.name + " ends inside a frame, after " +
			    std::to_string(whole) + " whole frames");
		}
		d.report.frame({frame, false, {}, &unknown});
		d.report.keep_up();
		++whole;
	}
}

} // namespace

void take_packet(Decoding &d, uint32_t linktype, const unsigned char *data,
		 size_t caplen, uint64_t len, const timespec &time)
{
	++d.packets;
	if (linktype != CAPTURE_LINKTYPE) {
		++d.skipped;
		return;
	}
	Sender sender;
	size_t at;
	if (caplen != len || !capture_sender(data, caplen, &sender, &at)) {
		++d.report.totals.malformed;
		say("packet %llu: not a frame of this capture's version",
		    d.packets);
		return;
	}
	d.connections.insert(sender.conn);
	if (time.tv_nsec < 0 || time.tv_nsec >= 1000000000) {
		++d.report.totals.malformed;
		say("packet %llu: an impossible time: %ld ns past a second",
		    d.packets, time.tv_nsec);
		return;
	}
	d.report.frame({data + at, true, time, &sender});
	d.report.keep_up();
}

int decode(const Options &opt)
{
	const std::string name =
		opt.decode_path == "-" ? "standard input" : opt.decode_path;
	CaptureInput in(opt.decode_path, name);
	const Form form = form_of(in.head(), in.head_len());
	if (form == NEITHER)
		die(name + " is not a wifi_logd capture: neither a pcap or "
			   "pcapng file nor frames of 728 bytes");
	Report report(opt, nullptr);
	Decoding d{name, report};
	if (form == PCAP)
		decode_pcap(in, d);
	else if (form == PCAPNG)
		decode_pcapng(in, d);
	else
		decode_raw(in, d);
	report.end_attempts();
	report.write_timeline(opt.timeline_path);
	report.finish(-1);
	Totals &t = report.totals;
	t.connections_known = form != RAW;
	t.connections = d.connections.size();
	t.skipped = d.skipped;
	t.rest_unread = report.count_reached();
	if (opt.stats)
		report.print_counts();
	report.print_summary();
	drain({&error_output()}, -1);
	return 0;
}
