// wifi_log_send: a trial host. It reports through the real library, as a
// process of the Wi-Fi stack would:
//   wifi_log_send event [--force] LINE
//   wifi_log_send blackbox TITLE TYPE [MESSAGE]
//   wifi_log_send              (replays standard input, one EVENT a line)
//   wifi_log_send supplicant   (replays a supplicant's printed lines)
//   wifi_log_send attach CTRL  (files a running supplicant's events)
#include "attach.h"
#include "cli.h"
#include "delivery_watch.h"
#include "fixed_paths.h"
#include "replay.h"
#include "supplicant_replay.h"
#include "wifi_log.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Picks a command from the arguments, files records through the library's EVENT and BLACKBOX, and
// makes the exit status say whether those that had to be delivered were. main() takes the options
// before the command, then hands the rest on. Forced events, plain standard input and the
// supplicant replay all go through file_event(), which counts what was wanted and what arrived;
// blackbox() does that count itself. Both feed two static counters that delivery_status() reads
// once the filing is done. attach leaves for attach_main() and returns its status without looking
// at those counters.
static const char PROG[] = "wifi_log_send";
static const char USAGE[] =
	"usage: wifi_log_send event [--force] LINE\n"
	"       wifi_log_send blackbox TITLE TYPE [MESSAGE]\n"
	"       wifi_log_send < LINES\n"
	"       wifi_log_send supplicant [--pace] [--speed X] [--as NAME] < "
	"SUPPLICANT-LOG\n"
	"       wifi_log_send attach [--once] [--force] [--as NAME] "
	"[--client-dir DIR] CTRL...\n"
	"       wifi_log_send --help | --version\n";
// The WIFI_ names stand between string literals, so each must itself expand to a literal, joined
// here at compile time. main_options() prints the text as an argument of "%s", so a percent sign
// in it needs no escaping.
static const char ABOUT[] =
	"Reports through the library as a process of the Wi-Fi stack would.\n"
	"With no command it files each line of standard input as it stands\n"
	"(\"wlan0 CTRL-EVENT-CONNECTED ...\").\n"
	"\n"
	"This build's library loads its filter list from\n"
	"  " WIFI_DEFAULT_LIST "\n"
	"(copied first to " WIFI_WORKING_LIST ")\n"
	"and delivers to the daemon's socket " WIFI_LOG_SOCKET ".\n"
	"\n"
	"supplicant: files a supplicant's log lines at once, or with --pace\n"
	"  each when its time comes: as long after the first timed line as in\n"
	"  the log (a line without a time, or with one earlier than the one\n"
	"  before, at once, the gaps after it counted from it); --speed X (a\n"
	"  decimal above 0; it implies --pace) divides the gaps by X. It "
	"reads\n"
	"  the lines as the supplicant prints them (\"wlan0: EVENT ...\", "
	"with\n"
	"  -t's time or not, -d's among them), from the journal (short,\n"
	"  short-iso, short-precise, short-monotonic), a syslog file, "
	"OpenWrt's\n"
	"  logread, logcat, and wpa_cli (\"<3>EVENT\", IFNAME= or not: "
	"without\n"
	"  it, as wlan0's), indented or after wpa_cli's prompt, and files "
	"each\n"
	"  as \"wlan0 EVENT ...\", the form the library takes; an event's "
	"name\n"
	"  alone gets back the space the supplicant printed after it. Other\n"
	"  programs' lines, and lines of no such form, are skipped. It ends\n"
	"  saying how many lines it filed and skipped (the first skipped\n"
	"  shown), and exits 1 when it filed none. --as NAME files every "
	"event\n"
	"  under NAME (an interface such as wlp2s0, whose events the library\n"
	"  never names, is said once on standard error).\n"
	"attach: attaches to each running supplicant's control socket CTRL\n"
	"  (such as /run/wpa_supplicant/wlan0) and files each event it sends\n"
	"  (\"<3>EVENT ...\") as \"IFNAME EVENT ...\", IFNAME being the\n"
	"  message's own IFNAME= or CTRL's file name; --as NAME files them\n"
	"  under NAME instead (the library matches names only after wlan0 or\n"
	"  p2p0: an interface such as wlp2s0 is said once on standard error),\n"
	"  --force files every event forced. A supplicant that terminates,\n"
	"  stops answering, vanishes or is replaced by a new one at its name "
	"is\n"
	"  waited for and attached again as soon as its socket is back (the\n"
	"  directories are watched); --once exits 0 once each CTRL has been\n"
	"  attached and its supplicant has gone. It sends ATTACH again after\n"
	"  1 s without a word, so a supplicant that dropped it takes it back.\n"
	"  Its own lines go to standard error, each after its time (UTC), and\n"
	"  each change of a supplicant's state also to the daemon, as a\n"
	"  black-box report titled attach (logtype 1). A CTRL that can never\n"
	"  be used (not a socket, a directory, a path through a file, a\n"
	"  socket of another type, no permission, or one that answers ATTACH\n"
	"  with FAIL) exits 1 at once, naming the cause; one that is not "
	"there\n"
	"  yet, or does not answer (a supplicant stopped), is waited for.\n"
	"  Its client sockets are bound in a private directory under /tmp,\n"
	"  or with --client-dir DIR in DIR, each named by CTRL's file name\n"
	"  (what a bridge killed before it left there is removed, and the\n"
	"  supplicant's registration of that name is taken over; one still\n"
	"  in use exits 1).\n"
	"  SIGINT, SIGTERM, SIGHUP or SIGQUIT detaches, removes the client\n"
	"  sockets and exits 0; SIGPIPE and SIGUSR1 are ignored. Events are\n"
	"  read at once into a queue of their own (bounded: what it gives up\n"
	"  is said) and filed from it, so a daemon that does not read never\n"
	"  makes the supplicant drop them. At a stop signal, what is queued\n"
	"  has 2 s more to be filed; with a daemon that does not read, the\n"
	"  bridge then says how many records it leaves unfiled and exits 1.\n"
	"\n"
	"The status is 1 when a record that had to be delivered did not reach\n"
	"the daemon's socket whole: a forced event, a black-box report, or a\n"
	"black-box report refiled from an event line (one that holds\n"
	"\"WPA-EVENT-BLACKBOX \"). It is 0 otherwise, whatever sockfd holds:\n"
	"events that go only because their name is listed are not counted\n"
	"(the daemon's output shows them). The library's lines on standard\n"
	"output say why a record was lost: no daemon listens, a write failed,\n"
	"or the library could not start.\n";

// The library refiles a line holding this as a black-box report.
static const char BLACKBOX_MARK[] = "WPA-EVENT-BLACKBOX ";

// A decimal above 0: digits with a point among them or not, nothing else
// (no sign, exponent, infinity or hexadecimal).
static bool parse_speed(const char *text, double *speed)
{
	// The character check comes first because strtod() alone would take a sign, "inf", "1e3" or
	// "0x10". "1.5" passes, while "1e3" stops at the 'e' and is refused.
	const size_t len = strlen(text);
	if (len == 0 || strspn(text, "0123456789.") != len)
		return false;
	char *end;
	// strtod() sets errno only on failure and never clears it, so a stale value would refuse a
	// good number.
	errno = 0;
	const double v = strtod(text, &end);
	// What the character check lets through is caught here: "1.2.3" converts as 1.2 and leaves
	// ".3", "." converts nothing and leaves end on the point, "0.0" is not above 0, and too large
	// a number sets ERANGE. *speed keeps its old value on each refusal.
	if (errno != 0 || *end != '\0' || !(v > 0))
		return false;
	*speed = v;
	return true;
}

// A whole decimal number that fits an int; *value is untouched otherwise. strtol() allows leading
// white space and a sign, so " -5" gives -5, but "5x" and the empty string are refused. The
// INT_MIN and INT_MAX tests matter where long is wider than int.
static bool parse_int(const char *text, int *value)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || v < INT_MIN ||
	    v > INT_MAX)
		return false;
	*value = static_cast<int>(v);
	return true;
}

// Records that had to be delivered, and how many of them were not.
static unsigned had_to_go, lost;

// Adds one kind of record to the totals. The comparison keeps the unsigned subtraction from
// wrapping: wanted 0 and got 1 adds 0 to lost, not 4294967295. A surplus of one kind never makes
// up for a lack of another, as each kind is tallied by its own call.
static void tally(unsigned wanted, unsigned got)
{
	had_to_go += wanted;
	lost += got < wanted ? wanted - got : 0;
}

// One EVENT, and what of it had to reach the socket: the forced event
// itself, and the black-box report refiled from it.
static void file_event(const char *line, bool force)
{
	// This result is dropped on purpose: it clears what was counted earlier, so that the call
	// after EVENT returns this line's deliveries alone.
	delivery_taken();
	EVENT(line, force ? 1 : 0);
	const delivered_frames got = delivery_taken();
	// The two tallies are independent. A forced line holding the mark wants two records, so if
	// only its black-box report arrives, had_to_go grows by 2 and lost by 1. An unforced line
	// without the mark wants none and cannot change the status.
	tally(strstr(line, BLACKBOX_MARK) != nullptr, got.blackbox);
	tally(force, got.forced);
}

// Gives file_event() the one-argument form that the replays take as a callback.
static void file_unforced(const char *line)
{
	file_event(line, false);
}

// The counters cover the whole run, so a single lost record among many is enough for status 1.
static int delivery_status()
{
	if (lost == 0)
		return 0;
	fflush(stdout); // the library's own lines first: they say why
	fprintf(stderr,
		"%s: %u of %u records that had to be delivered were not "
		"delivered\n",
		PROG, lost, had_to_go);
	return 1;
}

// Replays standard input through file_line, saying first, when a person
// may be waiting at a terminal, that it reads until the input's end.
static void replay_stdin(void (*file_line)(const char *))
{
	if (isatty(STDIN_FILENO))
		fprintf(stderr,
			"%s: filing each line of standard input until its end "
			"(Ctrl-D); --help tells the commands\n",
			PROG);
	say_if_fixed_paths_missing(PROG);
	replay_lines(stdin, file_line);
}

// The supplicant command's replay, while it runs.
static supplicant_replay *replaying;

// The callback has no argument for context, so the replay is reached through the static pointer,
// which must be set before replay_stdin() starts.
static void replay_line(const char *line)
{
	replaying->take(line);
}

// event [--force] LINE; argv[0] is "event".
static int event(int argc, char **argv)
{
	bool force;
	const int status =
		command_flag(argc, argv, "force", PROG, USAGE, &force);
	// A status of 0 or more ends the command here; a negative one means go on, with optind at the
	// first argument after the options.
	if (status >= 0)
		return status;
	// For event --force "wlan0 X", argc is 3 and optind 2, which leaves argc 1 and argv[0] the
	// LINE.
	argc -= optind;
	argv += optind;
	if (argc == 0)
		return usage_error(PROG, USAGE, "event%s needs a LINE",
				   force ? " --force" : "");
	if (argc > 1)
		return usage_error(
			PROG, USAGE,
			"event takes one LINE (quote it): '%s' is more",
			argv[1]);
	say_if_fixed_paths_missing(PROG);
	file_event(argv[0], force);
	return delivery_status();
}

// blackbox TITLE TYPE [MESSAGE]
static int blackbox(int argc, char **argv)
{
	// main() has already dropped the command's name, so argv[0] is TITLE. No options are parsed
	// here, and a title starting with '-' is taken as it stands.
	if (argc != 2 && argc != 3)
		return usage_error(PROG, USAGE,
				   "blackbox takes TITLE TYPE [MESSAGE]");
	int type;
	if (!parse_int(argv[1], &type))
		return usage_error(PROG, USAGE,
				   "TYPE must be a whole number, not '%s'",
				   argv[1]);
	say_if_fixed_paths_missing(PROG);
	delivery_taken();
	// MESSAGE goes in as an argument of "%s", never as the format, so percent signs in it are kept
	// as text.
	if (argc == 3)
		BLACKBOX(argv[0], type, "%s", argv[2]);
	else
		BLACKBOX(argv[0], type, nullptr);
	tally(1, delivery_taken().blackbox);
	return delivery_status();
}

// supplicant [--pace] [--speed X] [--as NAME]; argv[0] is "supplicant".
static int supplicant(int argc, char **argv)
{
	// Values from 256 on cannot collide with the ':' and '?' that getopt_long() returns.
	enum { PACE = 256, SPEED, AS };
	static const option options[] = {
		{"pace", no_argument, nullptr, PACE},
		{"speed", required_argument, nullptr, SPEED},
		{"as", required_argument, nullptr, AS},
		{nullptr, 0, nullptr, 0}};
	bool pace = false;
	double speed = 1;
	std::string as;
	opterr = 0;
	// main_options() left optind counting in the full argument list, but argv now starts at the
	// command. After "wifi_log_send -- supplicant --pace" it would still be 2, and --pace would be
	// skipped unseen.
	optind = 1;
	int opt;
	// '+' stops at the first argument that is no option, and ':' makes a missing value come back
	// as ':' instead of '?', so each gets its own message.
	while ((opt = getopt_long(argc, argv, "+:", options, nullptr)) != -1) {
		if (opt == ':')
			return usage_error(PROG, USAGE,
					   "supplicant: %s needs a value",
					   argv[optind - 1]);
		if (opt == '?')
			return usage_error(PROG, USAGE,
					   "supplicant: unknown option '%s'",
					   argv[optind - 1]);
		// A good speed is stored by this test itself and falls through to the else below, which
		// turns pacing on.
		if (opt == SPEED && !parse_speed(optarg, &speed))
			return usage_error(
				PROG, USAGE,
				"supplicant: --speed takes a decimal above 0, "
				"not '%s'",
				optarg);
		if (opt == AS)
			as = optarg;
		else
			pace = true; // --speed implies --pace
	}
	if (optind < argc)
		return usage_error(PROG, USAGE,
				   "supplicant takes no argument: it reads "
				   "standard input");
	ReplayClock clock(speed);
	// The replay gets the clock only when pacing was asked for; a null pointer files the lines at
	// once.
	supplicant_replay replay(file_unforced, as, pace ? &clock : nullptr);
	replaying = &replay;
	replay_stdin(replay_line);
	const int status = delivery_status();
	// finish() runs whatever the status is, and its false gives 1 even when no record was lost.
	return replay.finish() ? status : 1;
}

// --help, -h or --version before the command: the exit status, or -1
// with *optind at the command.
static int main_options(int argc, char **argv)
{
	enum { VERSION = 256 };
	static const option options[] = {
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, VERSION},
		{nullptr, 0, nullptr, 0}};
	opterr = 0;
	// One call is enough, as the first option decides the outcome. '+' leaves options after the
	// command alone: in "event --force LINE", --force is for event() to parse.
	const int opt = getopt_long(argc, argv, "+h", options, nullptr);
	if (opt == 'h')
		printf("%s%s", USAGE, ABOUT);
	else if (opt == VERSION)
		printf("%s %s\n", PROG, WIFILOG_VERSION);
	else if (opt != -1)
		return usage_error(PROG, USAGE, "unknown option '%s'",
				   argv[optind - 1]);
	return opt == -1 ? -1 : 0;
}

int main(int argc, char **argv)
{
	const int status = main_options(argc, argv);
	if (status >= 0)
		return status;
	// No argument is left, so standard input is the source of the lines.
	if (optind == argc) {
		replay_stdin(file_unforced);
		return delivery_status();
	}
	argc -= optind;
	argv += optind;
	if (strcmp(argv[0], "event") == 0)
		return event(argc, argv);
	// The other commands keep their name as argv[0], because getopt_long() starts scanning at
	// argv[1]; blackbox() reads its arguments by position and is passed them without it.
	if (strcmp(argv[0], "blackbox") == 0)
		return blackbox(argc - 1, argv + 1);
	if (strcmp(argv[0], "supplicant") == 0)
		return supplicant(argc, argv);
	if (strcmp(argv[0], "attach") == 0)
		return attach_main(argc, argv, USAGE);
	// A LINE given without "event" before it ends up here too: it is refused as a command, not
	// filed.
	return usage_error(PROG, USAGE, "unknown command '%s'", argv[0]);
}
