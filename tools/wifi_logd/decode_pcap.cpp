#include "decode_pcap.h"

#include "capture_format.h"
#include "messages.h"

#include <stdio.h>

#include <pcap/pcap.h>

namespace {

ssize_t read_source(void *source, char *buf, size_t size)
{
	return static_cast<ByteSource *>(source)->read(
		reinterpret_cast<unsigned char *>(buf), size);
}

// The source as a stream libpcap reads: a pipe's bytes come once, and
// the source has the head already read to tell the file's form.
FILE *stream_of(ByteSource &in)
{
	const cookie_io_functions_t io{read_source, nullptr, nullptr, nullptr};
	FILE *f = fopencookie(&in, "r", io);
	if (f == nullptr)
		die("cannot read a capture: " + error_text(errno));
	return f;
}

} // namespace

void decode_pcap(ByteSource &in, Decoding &d)
{
	char err[PCAP_ERRBUF_SIZE];
	FILE *f = stream_of(in);
	pcap_t *p = pcap_fopen_offline_with_tstamp_precision(
		f, PCAP_TSTAMP_PRECISION_NANO, err);
	if (p == nullptr) {
		fclose(f);
		die("cannot read " + d.name + ": " + err);
	}
	if (pcap_datalink(p) != CAPTURE_LINKTYPE)
		die(d.name + " is a capture of link type " +
		    std::to_string(pcap_datalink(p)) + ", not of wifi_logd (" +
		    std::to_string(CAPTURE_LINKTYPE) + ")");
	pcap_pkthdr *head;
	const u_char *packet;
	int rc = 0;
	while (!d.report.count_reached() &&
	       (rc = pcap_next_ex(p, &head, &packet)) == 1) {
		// With nanosecond precision, libpcap gives nanoseconds here.
		const timespec t{static_cast<time_t>(head->ts.tv_sec),
				 static_cast<long>(head->ts.tv_usec)};
		take_packet(d, CAPTURE_LINKTYPE, packet, head->caplen,
			    head->len, t);
	}
	if (!d.report.count_reached() && rc == PCAP_ERROR) {
		d.report.finish(-1);
		die("cannot read " + d.name + " after " +
		    std::to_string(d.packets) + " packets: " + pcap_geterr(p));
	}
	pcap_close(p); // closes f
}
