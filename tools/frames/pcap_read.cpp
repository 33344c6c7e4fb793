// A classic pcap capture, read through libpcap.
#include "capture_forms.h"

#include "failure.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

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
		throw Failure(std::string("cannot read a capture: ") +
			      strerror(errno));
	return f;
}

class PcapForm final : public CaptureForm {
public:
	PcapForm(ByteSource &in, const std::string &name)
	{
		char err[PCAP_ERRBUF_SIZE];
		FILE *f = stream_of(in);
		pcap_ = pcap_fopen_offline_with_tstamp_precision(
			f, PCAP_TSTAMP_PRECISION_NANO, err);
		if (pcap_ == nullptr) {
			fclose(f);
			throw Failure("cannot read " + name + ": " + err);
		}
		const int linktype = pcap_datalink(pcap_);
		if (linktype != CAPTURE_LINKTYPE) {
			pcap_close(pcap_); // closes f
			throw Failure(name + " is a capture of link type " +
				      std::to_string(linktype) +
				      ", not of wifi_logd (" +
				      std::to_string(CAPTURE_LINKTYPE) + ")");
		}
	}
	~PcapForm() override { pcap_close(pcap_); }
	PcapForm(const PcapForm &) = delete;
	PcapForm &operator=(const PcapForm &) = delete;

	CaptureReader::Result next(CapturePacket *p, std::string *why) override
	{
		pcap_pkthdr *head;
		const u_char *packet;
		const int rc = pcap_next_ex(pcap_, &head, &packet);
		if (rc == 1) {
			// With nanosecond precision, libpcap gives nanoseconds
			// here.
			*p = {CAPTURE_LINKTYPE,
			      packet,
			      head->caplen,
			      head->len,
			      timespec{static_cast<time_t>(head->ts.tv_sec),
				       static_cast<long>(head->ts.tv_usec)},
			      true};
			return CaptureReader::PACKET;
		}
		if (rc != PCAP_ERROR)
			return CaptureReader::END;
		*why = pcap_geterr(pcap_);
		return CaptureReader::FAILED;
	}

private:
	pcap_t *pcap_ = nullptr;
};

} // namespace

std::unique_ptr<CaptureForm> pcap_form(ByteSource &in, const std::string &name)
{
	return std::make_unique<PcapForm>(in, name);
}
