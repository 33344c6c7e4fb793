// A build without libpcap: wifi_logd serves and prints, and refuses to
// capture or to decode a pcap file.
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

Capture::Capture(const std::string &path, unsigned long long, unsigned)
	: path_(path), rotate_size_(0), rotate_count_(0)
{
	no_pcap("capture to " + path);
}

Capture::~Capture() = default;

bool Capture::add(const Record &)
{
	return false;
}

unsigned long long Capture::captured() const
{
	return 0;
}

void decode_pcap(const Options &opt, Report &)
{
	no_pcap("decode " + opt.decode_path);
}
