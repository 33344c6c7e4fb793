// wifi_logd's command line.
#pragma once

#include "text_pattern.h"

#include <time.h>

#include <memory>
#include <string>
#include <vector>

// What selects a frame for printing: frames pass a kind of test when it
// has no value or they match one of its values, and are printed when
// they pass every kind.
struct Filters {
	std::vector<std::string> names; // event names, black-box titles
	std::vector<int> logtypes;
	std::vector<long> pids;
	std::vector<std::string> ifaces; // the interface an event names
	// The event's text, or the black-box report's message.
	std::vector<std::unique_ptr<TextPattern>> greps;
	// Their texts, as one alternation: the patterns together are held to
	// one pattern's bound, as a text's work is what they all take.
	std::string greps_together;
	bool since_set = false, until_set = false;
	timespec since{}, until{}; // receipt time: since <= t < until
};

struct Options {
	std::string socket_path;
	std::string capture_path;
	std::string decode_path;
	std::vector<std::string> decode_more; // --decode again: read after it
	std::string files_from;	 // a list of captures, a path a line
	bool null_ended = false; // --null: the list's paths end with a NUL
	bool summary = false;	 // the attempts summed up by scope
	std::string grid_path;	 // the share connected per row and time, SVG
	bool grid_by_device = false; // rows per device, not per BSSID
	unsigned jobs = 0;	     // threads of a fleet's decode; 0: a CPU's
	bool json = false;
	bool stats = false;
	bool attempts = false;	   // attempt lines in place of frame lines
	std::string timeline_path; // --decode: the attempts drawn as SVG
	long count = -1; // print the first N selected frames, then stop
	long tail = 0;	 // with --decode: print the last N selected; 0: all
	unsigned long long rotate_size = 0; // 0: one capture file, unbounded
	unsigned rotate_count = 0;
	Filters filters;
};

inline bool decoding(const Options &opt)
{
	return !opt.decode_path.empty() || !opt.files_from.empty();
}

// --capture -: the capture on standard output, as tcpdump's -w -.
inline bool capture_on_standard_output(const std::string &path)
{
	return path == "-";
}

// The exit status when the command line is all there is to do (--help,
// --version, a wrong command line), or -1 to go on with *opt.
int parse_options(int argc, char **argv, Options *opt);
