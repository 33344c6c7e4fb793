// A build without libpcap: captures are neither written nor read in pcap
// form (pcapng needs no libpcap).
#include "capture_forms.h"

#include "failure.h"

namespace {

[[noreturn]] void no_pcap(const std::string &what)
{
	throw Failure("cannot " + what +
		      ": this wifi_logd was built without libpcap "
		      "(WIFILOG_PCAP=OFF)");
}

} // namespace

struct CaptureEncoder::Pcap {};

CaptureEncoder::CaptureEncoder(const std::string &target)
{
	no_pcap("capture to " + target);
}

CaptureEncoder::~CaptureEncoder() = default;

bool CaptureEncoder::start(Put /*put*/, void * /*to*/, std::string *why)
{
	*why = "no libpcap";
	return pcap_ != nullptr; // never made in this build
}

void CaptureEncoder::add(const Record & /*r*/) {}

void CaptureEncoder::stop() {}

std::unique_ptr<CaptureForm> pcap_form(ByteSource & /*in*/,
				       const std::string &name)
{
	no_pcap("decode the pcap file " + name);
}
