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

void decode_pcap(const Options &opt, Report & /*report*/)
{
	no_pcap("decode " + opt.decode_path);
}
