/*
 * Turns argv into an Options, or into an exit status when there is nothing left to run. The
 * getopt_long loop hands each option to one switch, which checks the value's form and range and
 * stores it. Rules between options wait until the loop is over, so their order on the command line
 * does not matter. Throughout, -1 means go on and a status of 0 or more ends the parse at once.
 * The defaults in Options double as "not given", which is why several values of zero are refused.
 */
#include "options.h"

#include "cli.h"
#include "time_option.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char PROG[] = "wifi_logd";
const char USAGE[] =
	"usage: wifi_logd [--socket PATH] [--json] [--stats] [--count N]\n"
	"                 [--capture FILE [--rotate-size BYTES "
	"--rotate-count N]]\n"
	"                 [--name NAME]... [--logtype N]... [--pid PID]...\n"
	"                 [--iface NAME]... [--grep REGEX]... [--attempts]\n"
	"       wifi_logd --decode FILE|DIR... | --files-from LIST\n"
	"                 [--json] [--stats] [--count N]\n"
	"                 [--name NAME]... [--logtype N]... [--pid PID]...\n"
	"                 [--since TIME] [--until TIME]\n"
	"                 [--iface NAME]... [--grep REGEX]... [--tail N]\n"
	"                 [--attempts] [--timeline OUT.svg]\n"
	"                 [--summary] [--grid OUT.svg [--grid-by device]]\n"
	"                 [--jobs N]\n"
	"       wifi_logd --help | --version\n";
// The socket's path is joined in by the compiler as one more adjacent literal, so WIFI_LOG_SOCKET
// has to stay a string literal macro.
const char ABOUT[] =
	"Serves the library's socket and prints one line a frame, with the\n"
	"time it was read and the sending process. This build's socket "
	"is\n" WIFI_LOG_SOCKET " (--socket: PATH instead).\n"
	"\n"
	"  --json            one JSON object a frame\n"
	"  --capture FILE    keeps every frame, with its time and sender, in\n"
	"                    a pcap file (starts FILE anew); -: on standard\n"
	"                    output, and the lines go nowhere\n"
	"  --rotate-size B   starts a new capture file before one passes B\n"
	"                    bytes; with k, M or G after it, KiB, MiB or GiB\n"
	"                    (powers of 1024: tcpdump's -C counts millions)\n"
	"  --rotate-count N  keeps N capture files: FILE, FILE.1, ...\n"
	"  --decode FILE     prints a capture (pcap, pcapng, bare frames, or\n"
	"                    a supplicant's text log; - for standard input);\n"
	"                    again, or a directory (every file below it),\n"
	"                    many captures: the device of each is the name\n"
	"                    of its directory, a device's captures are read\n"
	"                    in the order of their times as one (a\n"
	"                    rotation's set), and each line says its\n"
	"                    device and capture\n"
	"  --files-from LIST the captures LIST names, a path a line (-:\n"
	"                    standard input), as --decode takes them; paths\n"
	"                    after the options are more of them\n"
	"  --null            LIST's paths end with a NUL (find -print0)\n"
	"  --name NAME       prints events of that name, black-box reports\n"
	"                    of that title (repeatable, as the others)\n"
	"  --logtype N       prints frames of logtype N (0: events)\n"
	"  --pid PID         prints frames that process sent\n"
	"  --iface NAME      prints events of interface NAME: their text's\n"
	"                    first word, or what follows IFNAME= in it (a\n"
	"                    black-box report names none)\n"
	"  --grep REGEX      prints frames whose event text, or black-box\n"
	"                    message, the POSIX extended REGEX matches (byte\n"
	"                    by byte, anywhere in it), in time linear in the\n"
	"                    text: no back-references, repetitions up to\n"
	"                    1000 (nested ones multiplied)\n"
	"  --since TIME      with --decode: frames read at TIME or later\n"
	"  --until TIME      with --decode: frames read before TIME\n"
	"                    TIME: 2026-12-24 10:00[:00[.frac]] (or with a\n"
	"                    T), a date alone (its midnight) or 10:00[:00]\n"
	"                    (today), in local time (TZ) unless followed by\n"
	"                    Z or an offset (+01:00, -0500); now, today,\n"
	"                    yesterday, tomorrow; -5min, +2h, 1h 30min ago\n"
	"                    (us, ms, s, m or min, h, d, w); or @SECONDS\n"
	"                    since the epoch\n"
	"  --count N         prints the first N frames selected, then stops\n"
	"                    as at a stop signal; the rest count as left out\n"
	"  --tail N          with --decode: prints the last N frames selected\n"
	"                    (N from 1 to 1000000; it holds at most N, some\n"
	"                    800 bytes each, until the end); not with --count\n"
	"  --stats           frames per name and per process, at the end;\n"
	"                    SIGUSR1 prints them while serving\n"
	"  --attempts        a line per connection attempt, as it ends, in\n"
	"                    place of the frame lines (with --json, an\n"
	"                    object); those open at the end as ended. Each\n"
	"                    keeps at most 32 event lines; 1024 interfaces\n"
	"                    are followed, the one heard from least recently\n"
	"                    forgotten past that\n"
	"  --timeline OUT    with --decode: the attempts drawn in an SVG\n"
	"                    file, a lane per interface (at most 10000)\n"
	"  --summary         with --decode: the attempts summed up per\n"
	"                    device, SSID and BSSID (--json: JSON lines),\n"
	"                    and the scope of each failing class\n"
	"  --grid OUT        with --decode: the share of attempts connected\n"
	"                    per BSSID and time, drawn in an SVG file\n"
	"  --grid-by device  the grid's rows per device\n"
	"  --jobs N          threads a summary or grid of many devices\n"
	"                    uses (default: one per CPU)\n"
	"\n"
	"Started with a listening socket passed by systemd (LISTEN_FDS) or\n"
	"Android's init (ANDROID_SOCKET_wifi_log), it serves that socket and\n"
	"binds no name of its own; PATH then only names where hosts connect.\n"
	"\n"
	"SIGINT, SIGTERM or SIGHUP stops it, reading first what hosts already\n"
	"wrote.\n"
	"The capture keeps every frame, whatever the filters print. Started\n"
	"with standard output closed, it serves and its lines go nowhere.\n"
	"\n"
	"Exit status: 0 after a stop or a whole decode; 1 when it cannot\n"
	"serve, read or write (it says why on standard error); 2 for a wrong\n"
	"command line.\n";

// Numbered from 256, above every character code, so that no long option can be mistaken for 'h',
// ':' or '?' coming back from getopt_long. A new option needs a value here, a row in LONG_OPTIONS,
// a case in take_option and its lines in the help texts.
enum {
	OPT_SOCKET = 256,
	OPT_JSON,
	OPT_CAPTURE,
	OPT_ROTATE_SIZE,
	OPT_ROTATE_COUNT,
	OPT_DECODE,
	OPT_NAME,
	OPT_LOGTYPE,
	OPT_PID,
	OPT_SINCE,
	OPT_UNTIL,
	OPT_COUNT,
	OPT_STATS,
	OPT_IFACE,
	OPT_GREP,
	OPT_TAIL,
	OPT_ATTEMPTS,
	OPT_TIMELINE,
	OPT_FILES_FROM,
	OPT_NULL,
	OPT_SUMMARY,
	OPT_GRID,
	OPT_GRID_BY,
	OPT_JOBS,
	OPT_VERSION,
};

// A null flag makes getopt_long return the last field. --help returns 'h', so it shares its
// handling with -h. The row of zeros ends the table and must stay last.
const option LONG_OPTIONS[] = {
	{"socket", required_argument, nullptr, OPT_SOCKET},
	{"json", no_argument, nullptr, OPT_JSON},
	{"capture", required_argument, nullptr, OPT_CAPTURE},
	{"rotate-size", required_argument, nullptr, OPT_ROTATE_SIZE},
	{"rotate-count", required_argument, nullptr, OPT_ROTATE_COUNT},
	{"decode", required_argument, nullptr, OPT_DECODE},
	{"name", required_argument, nullptr, OPT_NAME},
	{"logtype", required_argument, nullptr, OPT_LOGTYPE},
	{"pid", required_argument, nullptr, OPT_PID},
	{"since", required_argument, nullptr, OPT_SINCE},
	{"until", required_argument, nullptr, OPT_UNTIL},
	{"count", required_argument, nullptr, OPT_COUNT},
	{"stats", no_argument, nullptr, OPT_STATS},
	{"iface", required_argument, nullptr, OPT_IFACE},
	{"grep", required_argument, nullptr, OPT_GREP},
	{"tail", required_argument, nullptr, OPT_TAIL},
	{"attempts", no_argument, nullptr, OPT_ATTEMPTS},
	{"timeline", required_argument, nullptr, OPT_TIMELINE},
	{"files-from", required_argument, nullptr, OPT_FILES_FROM},
	{"null", no_argument, nullptr, OPT_NULL},
	{"summary", no_argument, nullptr, OPT_SUMMARY},
	{"grid", required_argument, nullptr, OPT_GRID},
	{"grid-by", required_argument, nullptr, OPT_GRID_BY},
	{"jobs", required_argument, nullptr, OPT_JOBS},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, OPT_VERSION},
	{nullptr, 0, nullptr, 0},
};

constexpr long long MAX_SIZE = 1LL << 50; // 1 PiB
// The most frames --tail holds: some 800 MB of them.
constexpr long long MAX_TAIL = 1000000;

// A size in bytes, or in KiB, MiB or GiB with k (or K), M or G after it:
// from one byte to MAX_SIZE.
bool parse_size(const char *text, unsigned long long *bytes)
{
	// Both cases of k are taken, but M and G in capitals only. No entry has a shift of 0, so a
	// shift of 0 below means that no suffix was found.
	static const struct {
		char suffix;
		int shift;
	} UNITS[] = {{'k', 10}, {'K', 10}, {'M', 20}, {'G', 30}};
	const size_t len = strlen(text);
	int shift = 0;
	for (const auto &u : UNITS)
		if (len > 0 && text[len - 1] == u.suffix)
			shift = u.shift;
	// "10M" gives shift 20 and the digits "10", hence 10 << 20 = 10485760 bytes. "4096" has no
	// suffix and keeps all its digits.
	const std::string digits(text, len - (shift > 0 ? 1 : 0));
	long long v;
	// The limit is shifted down rather than the value checked after shifting up, so the shift back
	// cannot overflow: with G the number may be at most 2^50 >> 30 = 1048576, which comes to
	// MAX_SIZE exactly.
	if (!whole_number(digits.c_str(), 1, MAX_SIZE >> shift, &v))
		return false;
	*bytes = static_cast<unsigned long long>(v) << shift;
	return true;
}

// Returns usage_error's status, so that a case can refuse its value in a single return.
int wrong_value(const char *option, const char *what, const char *text)
{
	return usage_error(PROG, USAGE, "--%s takes %s, not '%s'", option, what,
			   text);
}

// An interface name is one word: a first word has no space in it, and an
// empty one is no interface.
bool interface_name(const char *text)
{
	return text[0] != '\0' && strchr(text, ' ') == nullptr;
}

// The alternation of the patterns taken and one more: each is a whole
// expression (balanced, no back-reference), so each as a group is too.
std::string joined(const std::string &together, const char *more)
{
	// With "(a|b)" so far and "c" as the new pattern, the result is "(a|b)|(c)". The first pattern
	// is grouped too, so every later one can simply be appended.
	const std::string group = "(" + std::string(more) + ")";
	return together.empty() ? group : together + "|" + group;
}

// Compiles the pattern alone first: a refusal then concerns this pattern's own text, and only
// whole expressions reach the alternation. Returns -1 once the pattern is taken, else a usage
// error's status.
int take_grep(const char *option, const char *arg, Filters *f)
{
	PatternRefusal refusal;
	std::unique_ptr<TextPattern> p = TextPattern::compile(arg, &refusal);
	if (p) {
		const std::string together = joined(f->greps_together, arg);
		// The joined pattern is compiled only to see whether it fits, and the result is discarded:
		// the filters keep the patterns one by one. A first pattern skips this, having just been
		// compiled alone.
		if (!f->greps.empty() &&
		    !TextPattern::compile(together, &refusal))
			return usage_error(
				PROG, USAGE,
				"--%s '%s': the patterns together are too "
				"big: matching them would take more than %ld "
				"KiB, which bounds the work per byte of text",
				option, arg, TextPattern::MAX_MEMORY / 1024);
		// Both members change only here, after every check, so greps_together always describes
		// exactly the patterns in greps.
		f->greps_together = together;
		f->greps.push_back(std::move(p));
		return -1;
	}
	const char *why = refusal.reason.c_str();
	switch (refusal.kind) {
	case PatternRefusal::SYNTAX:
		return usage_error(PROG, USAGE,
				   "--%s takes a POSIX extended regular "
				   "expression, not '%s': %s",
				   option, arg, why);
	case PatternRefusal::NOT_TAKEN:
		return usage_error(PROG, USAGE, "--%s '%s': %s", option, arg,
				   why);
	// Leaves the switch for the message below, which gives the reason without quoting the pattern.
	case PatternRefusal::NO_ENGINE:
		break;
	}
	return usage_error(PROG, USAGE, "--%s: %s", option, why);
}

// One option and its value into *opt; a usage error's status, or -1.
// Relative times count from now.
int take_option(int key, const char *option, const char *arg,
		const timespec &now, Options *opt)
{
	long long v;
	Filters &f = opt->filters;
	switch (key) {
	case OPT_SOCKET:
		opt->socket_path = arg;
		break;
	case OPT_JSON:
		opt->json = true;
		break;
	case OPT_CAPTURE:
		opt->capture_path = arg;
		break;
	case OPT_DECODE:
		// The first capture has a field of its own, which decoding() tests; the others queue
		// behind it in the order given. "--decode a --decode b" leaves a in decode_path and b in
		// decode_more.
		if (opt->decode_path.empty())
			opt->decode_path = arg;
		else
			opt->decode_more.emplace_back(arg);
		break;
	case OPT_STATS:
		opt->stats = true;
		break;
	case OPT_NAME:
		f.names.emplace_back(arg);
		break;
	case OPT_ATTEMPTS:
		opt->attempts = true;
		break;
	case OPT_TIMELINE:
		opt->timeline_path = arg;
		break;
	case OPT_FILES_FROM:
		opt->files_from = arg;
		break;
	case OPT_NULL:
		opt->null_ended = true;
		break;
	case OPT_SUMMARY:
		opt->summary = true;
		break;
	case OPT_GRID:
		opt->grid_path = arg;
		break;
	case OPT_GRID_BY:
		// "bssid" names the default rows, so it is accepted and clears the flag. The last
		// --grid-by wins: "device" and then "bssid" leaves the rows per BSSID.
		if (strcmp(arg, "device") != 0 && strcmp(arg, "bssid") != 0)
			return wrong_value(option, "device or bssid", arg);
		opt->grid_by_device = strcmp(arg, "device") == 0;
		break;
	case OPT_JOBS:
		// 0 is refused because in Options it stands for no --jobs given, which check_combination
		// relies on.
		if (!whole_number(arg, 1, 1024, &v))
			return wrong_value(option,
					   "a number of threads, 1 to "
					   "1024",
					   arg);
		opt->jobs = static_cast<unsigned>(v);
		break;
	case OPT_ROTATE_SIZE:
		// An accepted size is at least 1, so rotate_size above 0 means that the option was given.
		// The same holds for rotate_count below.
		if (!parse_size(arg, &opt->rotate_size))
			return wrong_value(option,
					   "a size: bytes, or with k, M or G "
					   "after them (KiB, MiB, GiB)",
					   arg);
		break;
	case OPT_ROTATE_COUNT:
		if (!whole_number(arg, 1, 1000, &v))
			return wrong_value(option,
					   "a number of files, 1 to 1000", arg);
		opt->rotate_count = static_cast<unsigned>(v);
		break;
	case OPT_LOGTYPE:
		// Negative types are accepted. The 32-bit range makes the cast to int lossless.
		if (!whole_number(arg, INT32_MIN, INT32_MAX, &v))
			return wrong_value(option, "a whole number", arg);
		f.logtypes.push_back(static_cast<int>(v));
		break;
	case OPT_PID:
		if (!whole_number(arg, 0, INT32_MAX, &v))
			return wrong_value(option, "a process id", arg);
		f.pids.push_back(static_cast<long>(v));
		break;
	case OPT_COUNT:
		// 0 would print nothing and stop as soon as it started.
		if (!whole_number(arg, 1, LONG_MAX, &v))
			return wrong_value(option, "a whole number, 1 or more",
					   arg);
		opt->count = static_cast<long>(v);
		break;
	case OPT_IFACE:
		if (!interface_name(arg))
			return wrong_value(option,
					   "an interface name (a word, no "
					   "space)",
					   arg);
		f.ifaces.emplace_back(arg);
		break;
	case OPT_GREP:
		// Returned directly, as take_grep already follows the same convention: -1 or a status.
		return take_grep(option, arg, &f);
	case OPT_TAIL:
		// 0 would print nothing at all.
		if (!whole_number(arg, 1, MAX_TAIL, &v))
			return wrong_value(option,
					   "a number of frames, 1 to 1000000",
					   arg);
		opt->tail = static_cast<long>(v);
		break;
	case OPT_SINCE:
	case OPT_UNTIL: {
		// One case serves both ends of the range. Each end has a flag of its own because a zero
		// timespec is a real time, the epoch, and could not mean "not given". The flag is set only
		// once the value has parsed.
		const bool since = key == OPT_SINCE;
		if (!parse_time_option(arg, now, since ? &f.since : &f.until))
			return wrong_value(option, TIME_FORMS, arg);
		(since ? f.since_set : f.until_set) = true;
		break;
	}
	default:
		return usage_error(PROG, USAGE, "unknown option");
	}
	return -1;
}

// What the options ask for together: nothing that cannot hold.
int check_combination(const Options &opt, bool serving_only, bool decode_only)
{
	// The two flags carry what Options cannot show: socket_path holds a default even without
	// --socket, so a filled path proves nothing. The checks run in order and the first that fails
	// is the one reported.
	const bool decode_mode = decoding(opt);
	if (decode_mode && serving_only)
		return usage_error(PROG, USAGE,
				   "--decode takes no --socket, --capture or "
				   "--rotate-* (it serves nothing)");
	if (!decode_mode && decode_only)
		return usage_error(PROG, USAGE,
				   "--since and --until take --decode "
				   "(live frames are all from now on)");
	if (!decode_mode && opt.tail > 0)
		return usage_error(PROG, USAGE,
				   "--tail takes --decode (a live daemon's "
				   "frames have no last one)");
	// The two tests differ because the defaults do: tail is 0 when not given, count is -1.
	if (opt.tail > 0 && opt.count >= 0)
		return usage_error(PROG, USAGE,
				   "--tail and --count do not go together: "
				   "the last frames, or the first");
	if (!decode_mode && !opt.timeline_path.empty())
		return usage_error(PROG, USAGE,
				   "--timeline takes --decode (it draws a "
				   "whole capture)");
	// Three options under the same rule, each paired with whether it was given. The first pair
	// spells out its type so that the list's type can be deduced and the others can be bare
	// braces.
	for (const auto &[given, what] :
	     {std::pair<bool, const char *>{opt.summary, "--summary"},
	      {!opt.grid_path.empty(), "--grid"},
	      {opt.jobs > 0, "--jobs"}})
		if (given && !decode_mode)
			return usage_error(PROG, USAGE,
					   "%s takes --decode (it sums up "
					   "captures)",
					   what);
	if (opt.grid_by_device && opt.grid_path.empty())
		return usage_error(PROG, USAGE, "--grid-by takes --grid");
	if (opt.null_ended && opt.files_from.empty())
		return usage_error(PROG, USAGE, "--null takes --files-from");
	// A summary or a grid prints no frame lines, so there would be nothing for either limit to
	// count.
	if ((opt.summary || !opt.grid_path.empty()) &&
	    (opt.count >= 0 || opt.tail > 0))
		return usage_error(PROG, USAGE,
				   "--count and --tail count frame lines: "
				   "--summary and --grid print none");
	if (opt.attempts && opt.count >= 0)
		return usage_error(PROG, USAGE,
				   "--count counts frame lines: --attempts "
				   "prints none");
	if (opt.attempts && opt.tail > 0)
		return usage_error(PROG, USAGE,
				   "--tail counts frame lines: --attempts "
				   "prints none");
	// True when exactly one was given: a size of 1048576 with a count of 0 compares true with
	// false and is refused, while both or neither pass.
	if ((opt.rotate_size > 0) != (opt.rotate_count > 0))
		return usage_error(PROG, USAGE,
				   "--rotate-size and --rotate-count go "
				   "together");
	if (opt.rotate_size > 0 && opt.capture_path.empty())
		return usage_error(PROG, USAGE, "--rotate-* take --capture");
	// "-" is a non-empty path and passes the check above, so it needs its own: standard output is
	// a single stream, with no numbered files to move on to.
	if (opt.rotate_size > 0 && capture_on_standard_output(opt.capture_path))
		return usage_error(PROG, USAGE,
				   "--rotate-* take a capture file, not "
				   "standard output (--capture -)");
	return -1;
}

} // namespace

int parse_options(int argc, char **argv, Options *opt)
{
	// Set before the loop, so that --socket replaces it.
	opt->socket_path = WIFI_LOG_SOCKET;
	bool serving_only = false, decode_only = false;
	opterr = 0; // the messages are ours
	timespec now{};
	// Read once, before any option, so that all relative times share one instant: --since "2h ago"
	// with --until "1h ago" spans exactly an hour, however long the parsing takes.
	clock_gettime(CLOCK_REALTIME, &now);
	int key, index = -1;
	// The leading colon in ":h" makes getopt_long return ':' for a missing value and keep '?' for
	// an unknown option, so the two get different messages. -h is the only short option.
	while ((key = getopt_long(argc, argv, ":h", LONG_OPTIONS, &index)) !=
	       -1) {
		// Help and version end the parse on the spot: options after them are not looked at, while
		// a wrong one before them has already been refused.
		if (key == 'h') {
			printf("%s%s", USAGE, ABOUT);
			return 0;
		}
		if (key == OPT_VERSION) {
			printf("%s %s\n", PROG, WIFILOG_VERSION);
			return 0;
		}
		// optind has moved past what was just read, so the element before it is the word to quote:
		// for a trailing "--socket" with no value, that word itself.
		const char *given = argv[optind - 1];
		if (key == ':')
			return usage_error(PROG, USAGE, "%s needs a value",
					   given);
		if (key == '?')
			return usage_error(PROG, USAGE, "unknown option '%s'",
					   given);
		// The table's name rather than the user's word, so that a message shows the full name even
		// when an abbreviation was typed: "--sock" is reported as "--socket".
		const char *name = index >= 0 ? LONG_OPTIONS[index].name : "";
		// Gathered over the whole loop and judged at the end, since a --decode may still follow.
		serving_only |= key == OPT_SOCKET || key == OPT_CAPTURE ||
				key == OPT_ROTATE_SIZE ||
				key == OPT_ROTATE_COUNT;
		decode_only |= key == OPT_SINCE || key == OPT_UNTIL;
		const int status = take_option(key, name, optarg, now, opt);
		if (status >= 0)
			return status;
		// getopt_long writes index only for long options. Without the reset, a short option would
		// be given the name of the long one before it.
		index = -1;
	}
	// A decode's paths after the options are more captures, as a
	// shell's glob gives them (frames.pcap*).
	for (; optind < argc && decoding(*opt); ++optind)
		opt->decode_more.emplace_back(argv[optind]);
	// Without a decode the loop above takes nothing, so the first plain word is refused here:
	// "wifi_logd frames.pcap" serves nothing and says so.
	if (optind < argc)
		return usage_error(PROG, USAGE, "unexpected argument '%s'",
				   argv[optind]);
	// Comes last because it needs every option and path in place.
	return check_combination(*opt, serving_only, decode_only);
}
