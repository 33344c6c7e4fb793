// The reading of each capture form behind CaptureReader.
#pragma once

#include "frames.h"
#include "pcapng.h"

#include <memory>
#include <string>

// A capture's bytes, read once: a pipe gives them only once. The head
// read to tell the file's form comes back first, then the rest of the
// descriptor.
class CaptureInput final : public ByteSource {
public:
	// path "-" is standard input. Raises Failure when it cannot be
	// opened or its head read.
	CaptureInput(const std::string &path, const std::string &name);
	~CaptureInput() override;
	CaptureInput(const CaptureInput &) = delete;
	CaptureInput &operator=(const CaptureInput &) = delete;

	const unsigned char *head() const { return head_; }
	size_t head_len() const { return head_len_; }
	ssize_t read(unsigned char *p, size_t n) override;

private:
	int fd_ = -1;
	unsigned char head_[WIFI_FRAME_SIZE];
	size_t head_len_ = 0, given_ = 0;
};

// A form's packets, one at a time.
class CaptureForm {
public:
	virtual ~CaptureForm() = default;
	// PACKET, END, or FAILED with the reason in *why.
	virtual CaptureReader::Result next(CapturePacket *p,
					   std::string *why) = 0;
	// A text log's lines that are no supplicant's, skipped so far.
	virtual unsigned long long skipped() const { return 0; }
};

// A classic pcap file, read through libpcap from in's first byte. Raises
// Failure when libpcap cannot read it, when it is of another link type,
// and in a build without libpcap.
std::unique_ptr<CaptureForm> pcap_form(ByteSource &in, const std::string &name);
