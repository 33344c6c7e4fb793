#include "decode_pcap.h"

#include "capture_format.h"
#include "messages.h"

#include <pcap/pcap.h>

void decode_pcap(const Options &opt, Report &report)
{
	const std::string &path = opt.decode_path;
	char err[PCAP_ERRBUF_SIZE];
	pcap_t *p = pcap_open_offline_with_tstamp_precision(
		path.c_str(), PCAP_TSTAMP_PRECISION_NANO, err);
	if (p == nullptr)
		die("cannot read " + path + ": " + err);
	if (pcap_datalink(p) != CAPTURE_LINKTYPE)
		die(path + " is a capture of link type " +
		    std::to_string(pcap_datalink(p)) + ", not of wifi_logd (" +
		    std::to_string(CAPTURE_LINKTYPE) + ")");
	pcap_pkthdr *head;
	const u_char *packet;
	int rc = 0;
	unsigned long long n = 0;
	while (!report.count_reached() &&
	       (rc = pcap_next_ex(p, &head, &packet)) == 1) {
		++n;
		Sender sender;
		size_t at;
		if (head->caplen != head->len ||
		    !capture_sender(packet, head->caplen, &sender, &at)) {
			++report.totals.malformed;
			say("packet %llu: not a frame of this capture's "
			    "version",
			    n);
			continue;
		}
		const timespec t{static_cast<time_t>(head->ts.tv_sec),
				 static_cast<long>(head->ts.tv_usec)};
		report.frame({packet + at, true, t, &sender});
		report.keep_up();
	}
	if (!report.count_reached() && rc == PCAP_ERROR) {
		report.finish(-1);
		die("cannot read " + path + " after " + std::to_string(n) +
		    " packets: " + pcap_geterr(p));
	}
	pcap_close(p);
}
