// A build without libpcap: wifi_logd serves and prints, and refuses to
// capture or to decode a classic pcap file (pcapng needs no libpcap).
#include "capture.h"
#include "decode_pcap.h"
#include "messages.h"

namespace {

[[noreturn]] void no_pcap(const std::string &what)
{
	die("cannot " + what +
	    ": this wifi_logd was built without libpcap (WIFILOG_PCAP=OFF)");
}

} // namespace

Capture::Capture(const std::string &path, unsigned long long /*size*/,
		 unsigned /*count*/)
	: path_(path), name_(path), rotate_size_(0), rotate_count_(0)
{
	no_pcap("capture to " + path);
}

Capture::~Capture() = default;

// No file is ever open in this build.
bool Capture::add(const Record & /*r*/)
{
	return dumper_ != nullptr;
}

bool Capture::write_ready()
{
	return dumper_ != nullptr;
}

void Capture::write_failed(int /*err*/) {}

unsigned long long Capture::captured() const
{
	return closed_records_;
}

unsigned long long Capture::kept() const
{
	return closed_records_;
}

// d is not const in the libpcap build, which hands it the packets.
// cppcheck-suppress constParameter
void decode_pcap(ByteSource & /*in*/, Decoding &d)
{
	no_pcap("decode the pcap file " + d.name);
}
