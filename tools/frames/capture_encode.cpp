// Writing a capture in pcap form, through libpcap.
#include "frames.h"

#include "failure.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <pcap/pcap.h>

// libpcap writes to a stdio stream; this one hands the bytes to put.
struct CaptureEncoder::Pcap {
	pcap_t *dead = nullptr; // the link type and time precision
	pcap_dumper_t *dumper = nullptr;
	Put put = nullptr;
	void *to = nullptr;

	// The stream's writes.
	static ssize_t write(void *cookie, const char *buf, size_t n)
	{
		const auto *p = static_cast<const Pcap *>(cookie);
		p->put(p->to, buf, n);
		return static_cast<ssize_t>(n);
	}
};

namespace {

int no_close(void * /*cookie*/)
{
	return 0;
}

} // namespace

CaptureEncoder::CaptureEncoder(const std::string & /*target*/)
	: pcap_(std::make_unique<Pcap>())
{
	pcap_->dead = pcap_open_dead_with_tstamp_precision(
		CAPTURE_LINKTYPE, CAPTURE_PACKET, PCAP_TSTAMP_PRECISION_NANO);
	if (pcap_->dead == nullptr)
		throw Failure("cannot start a capture: out of memory");
}

CaptureEncoder::~CaptureEncoder()
{
	stop();
	pcap_close(pcap_->dead);
}

bool CaptureEncoder::start(Put put, void *to, std::string *why)
{
	stop();
	pcap_->put = put;
	pcap_->to = to;
	const cookie_io_functions_t io{nullptr, Pcap::write, nullptr, no_close};
	FILE *stream = fopencookie(pcap_.get(), "w", io);
	if (stream == nullptr || setvbuf(stream, nullptr, _IONBF, 0) != 0) {
		*why = strerror(errno);
		return false;
	}
	pcap_->dumper = pcap_dump_fopen(pcap_->dead, stream);
	if (pcap_->dumper == nullptr) {
		*why = pcap_geterr(pcap_->dead);
		return false;
	}
	return true;
}

void CaptureEncoder::add(const Record &r)
{
	unsigned char packet[CAPTURE_PACKET];
	capture_packet(r, packet);
	pcap_pkthdr head{};
	head.ts.tv_sec = r.time.tv_sec;
	head.ts.tv_usec = r.time.tv_nsec; // nanoseconds in this file
	head.caplen = head.len = CAPTURE_PACKET;
	pcap_dump(reinterpret_cast<u_char *>(pcap_->dumper), &head, packet);
}

void CaptureEncoder::stop()
{
	if (pcap_->dumper != nullptr)
		pcap_dump_close(pcap_->dumper);
	pcap_->dumper = nullptr;
}
