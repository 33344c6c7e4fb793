#include "capture.h"

#include "capture_format.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libpcap writes to a stdio stream; this one only queues the bytes in the
// sink, which writes them as the file takes them.
ssize_t queue_bytes(void *sink, const char *buf, size_t n)
{
	static_cast<Sink *>(sink)->append(buf, n);
	return static_cast<ssize_t>(n);
}

int no_close(void * /*cookie*/)
{
	return 0;
}

std::string rotated_name(const std::string &path, unsigned i)
{
	return i == 0 ? path : path + "." + std::to_string(i);
}

} // namespace

Capture::Capture(const std::string &path, unsigned long long rotate_size,
		 unsigned rotate_count)
	: path_(path), rotate_size_(rotate_size), rotate_count_(rotate_count)
{
	dead_ = pcap_open_dead_with_tstamp_precision(
		CAPTURE_LINKTYPE, CAPTURE_PACKET, PCAP_TSTAMP_PRECISION_NANO);
	if (dead_ == nullptr)
		die("cannot start a capture: out of memory");
	open_file();
	// The file header now: a capture that cannot take it fails before
	// the daemon serves (a FIFO's reader may take it later).
	if (!sink_.write_ready())
		die("cannot write capture " + path_ + ": " + error_text(errno));
}

Capture::~Capture()
{
	close_file();
	pcap_close(dead_);
}

void Capture::open_file()
{
	// A FIFO waits here for its reader; the stop signals still end the
	// daemon then, as they are not caught yet at the first open.
	fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
		   0644);
	if (fd_ < 0)
		die("cannot open capture " + path_ + ": " + error_text(errno));
	struct stat st;
	if (rotate_size_ > 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)))
		die("cannot rotate capture " + path_ +
		    ": it is not a regular file");
	sink_.attach(fd_);
	const cookie_io_functions_t io{nullptr, queue_bytes, nullptr, no_close};
	FILE *stream = fopencookie(&sink_, "w", io);
	if (stream == nullptr || setvbuf(stream, nullptr, _IONBF, 0) != 0)
		die("cannot start capture " + path_ + ": " + error_text(errno));
	dumper_ = pcap_dump_fopen(dead_, stream);
	if (dumper_ == nullptr)
		die("cannot start capture " + path_ + ": " +
		    pcap_geterr(dead_));
	sink_.end_unit();
	file_records_ = 0;
}

void Capture::close_file()
{
	if (dumper_ != nullptr)
		pcap_dump_close(dumper_);
	dumper_ = nullptr;
	if (sink_.fd() != fd_ && sink_.fd() >= 0)
		close(sink_.fd());
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
}

// Writes the full file out, then moves each file one name on (path.N-1,
// the oldest, is overwritten) and starts path anew.
bool Capture::rotate()
{
	if (!sink_.write_ready())
		return false;
	closed_records_ += file_records_;
	close_file();
	for (unsigned i = rotate_count_ - 1; i >= 1; --i)
		if (rename(rotated_name(path_, i - 1).c_str(),
			   rotated_name(path_, i).c_str()) != 0 &&
		    errno != ENOENT)
			die("cannot rotate capture " + path_ + ": " +
			    error_text(errno));
	open_file();
	return true;
}

bool Capture::add(const Record &r)
{
	if (rotate_size_ > 0 && file_records_ > 0 &&
	    CAPTURE_FILE_HEADER + (file_records_ + 1) * CAPTURE_RECORD >
		    rotate_size_ &&
	    !rotate())
		return false;
	unsigned char packet[CAPTURE_PACKET];
	capture_packet(r, packet);
	pcap_pkthdr head{};
	head.ts.tv_sec = r.time.tv_sec;
	head.ts.tv_usec = r.time.tv_nsec; // nanoseconds in this file
	head.caplen = head.len = CAPTURE_PACKET;
	pcap_dump(reinterpret_cast<u_char *>(dumper_), &head, packet);
	sink_.end_unit();
	++file_records_;
	return true;
}

unsigned long long Capture::captured() const
{
	const unsigned long long bytes = sink_.written();
	const unsigned long long in_file =
		bytes < CAPTURE_FILE_HEADER
			? 0
			: (bytes - CAPTURE_FILE_HEADER) / CAPTURE_RECORD;
	return closed_records_ + in_file;
}
