#include "decode.h"

#include "decode_pcap.h"

#include "connection.h"
#include "frame_text.h"
#include "messages.h"
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace {

enum Form { PCAP, RAW, NEITHER };

// What the file's first bytes say it is: a pcap file by its magic (either
// byte order, either time precision, or pcapng), bare frames from an
// earlier daemon when the first frame is well-formed (or the file is
// empty), and nothing else.
Form form_of(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		die("cannot open " + path + ": " + error_text(errno));
	unsigned char head[WIFI_FRAME_SIZE];
	size_t have = 0;
	ssize_t n;
	while (have < sizeof head &&
	       (n = read(fd, head + have, sizeof head - have)) > 0)
		have += static_cast<size_t>(n);
	close(fd);
	if (have >= 4) {
		uint32_t magic;
		memcpy(&magic, head, sizeof magic);
		for (uint32_t m : {0xa1b2c3d4U, 0xa1b23c4dU, 0x0a0d0d0aU})
			if (magic == m || magic == __builtin_bswap32(m))
				return PCAP;
	}
	if (have == 0 || (have == sizeof head && frame_fault(head) == nullptr))
		return RAW;
	return NEITHER;
}

void decode_raw(const Options &opt, Report &report)
{
	const std::string &path = opt.decode_path;
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		die("cannot open " + path + ": " + error_text(errno));
	const Sender unknown; // conn 0: a capture that kept no sender
	FrameCutter cutter;
	unsigned char buf[64 * WIFI_FRAME_SIZE];
	ssize_t n = 0;
	while (!report.count_reached() && (n = read(fd, buf, sizeof buf)) > 0) {
		cutter.feed(buf, static_cast<size_t>(n),
			    {nullptr, false, {}, &unknown}, report);
		report.keep_up();
	}
	if (n < 0)
		die("cannot read " + path + ": " + error_text(errno));
	cutter.end(0, report);
	close(fd);
}

} // namespace

int decode(const Options &opt)
{
	const Form form = form_of(opt.decode_path);
	if (form == NEITHER)
		die(opt.decode_path +
		    " is not a wifi_logd capture: neither a pcap file nor "
		    "frames of 728 bytes");
	Report report(opt, nullptr);
	if (form == PCAP)
		decode_pcap(opt, report);
	else
		decode_raw(opt, report);
	report.finish(-1);
	if (opt.stats)
		report.print_counts();
	report.print_summary();
	drain({&error_output()}, -1);
	return 0;
}
