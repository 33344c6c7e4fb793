// --decode: a capture printed as the daemon printed it live.
#pragma once

#include "options.h"
#include "report.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <set>
#include <string>

// The exit status.
int decode(const Options &opt);

// What the readers of a capture hand their packets to.
struct Decoding {
	Decoding(const std::string &file_name, Report &to)
		: name(file_name), report(to)
	{
	}

	const std::string &name; // the file, as messages name it
	Report &report;
	unsigned long long packets = 0; // read so far, of any link type
	unsigned long long skipped = 0; // of other link types
	std::set<uint64_t> connections; // the ids the packets carry
};

// The file's next packet. One of the daemon's link type goes to the
// report, its sender and frame; one that is not of this capture's version,
// or whose time cannot be, is a message and counts as malformed. Others
// are skipped.
void take_packet(Decoding &d, uint32_t linktype, const unsigned char *data,
		 size_t caplen, uint64_t len, const timespec &time);
