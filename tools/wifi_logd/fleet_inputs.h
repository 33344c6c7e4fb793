// The captures a decode of many reads: files, directories walked whole,
// or a list of them, grouped by the device each came from.
#pragma once

#include <string>
#include <vector>

// A device's captures, in the order named; the decode puts them in the
// order of their times.
struct DeviceCaptures {
	std::string device; // "" for standard input
	std::vector<std::string> paths;
};

struct FleetInputs {
	std::vector<DeviceCaptures> devices; // by name
	unsigned long long captures = 0;
	// Directories or list entries that could not be read, each said.
	unsigned long long unreadable = 0;
	// Files reached more than once, read once.
	unsigned long long again = 0;
	// Entries below a directory that are no file to read (links to
	// directories, FIFOs, links to nothing), each said; names that start
	// with a dot, only counted.
	unsigned long long not_taken = 0, hidden = 0;
};

// paths: what --decode named ("-" is standard input, a capture); list:
// --files-from's file ("-" for standard input; "" for none), a path a
// line, or each ended by a NUL (null_ended: find's -print0). A directory gives every file below it whose name does not start
// with a dot, in the order of their names; a directory reached through a
// symbolic link is not walked, so no link makes a loop. The device of a
// capture is the name of the directory it is in. A path that does not
// exist, or a directory that cannot be read, is said and counted.
FleetInputs gather_inputs(const std::vector<std::string> &paths,
			  const std::string &list, bool null_ended);

// A path as messages show it: bytes that are not printable ASCII as \xHH,
// its middle left out past 200 bytes.
std::string shown_path(const std::string &path);
