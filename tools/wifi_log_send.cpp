// wifi_log_send: a trial host. It reports through the real library, as a
// process of the Wi-Fi stack would:
//   wifi_log_send event [--force] LINE
//   wifi_log_send blackbox TITLE TYPE [MESSAGE]
//   wifi_log_send              (replays standard input, one EVENT a line)
#include "cli.h"
#include "replay.h"
#include "wifi_log.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char PROG[] = "wifi_log_send";
static const char USAGE[] =
	"usage: wifi_log_send event [--force] LINE\n"
	"       wifi_log_send blackbox TITLE TYPE [MESSAGE]\n"
	"       wifi_log_send < supplicant.log\n"
	"       wifi_log_send --help | --version\n";
static const char ABOUT[] =
	"Reports through the library as a process of the Wi-Fi stack would.\n"
	"The status is 1 when a record that must be delivered (a forced\n"
	"event, a black-box report) was not: no daemon listens, or the\n"
	"library could not start (its lines on standard output say which).\n";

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

// After a record the library must deliver: whether it did, as far as a
// host can see (sockfd holds the library's connection; 0 or less: none).
static int delivery_status()
{
	if (sockfd > 0)
		return 0;
	fflush(stdout); // the library's own lines first: they say why
	fprintf(stderr, "%s: the record was not delivered\n", PROG);
	return 1;
}

// event [--force] LINE
static int event(int argc, char **argv)
{
	const bool force = argc >= 1 && strcmp(argv[0], "--force") == 0;
	argc -= force;
	argv += force;
	if (argc == 0)
		return usage_error(PROG, USAGE, "event%s needs a LINE",
				   force ? " --force" : "");
	if (argc > 1)
		return usage_error(
			PROG, USAGE,
			"event takes one LINE (quote it): '%s' is more",
			argv[1]);
	if (strncmp(argv[0], "--", 2) == 0)
		return usage_error(PROG, USAGE, "event: unknown option '%s'",
				   argv[0]);
	EVENT(argv[0], force ? 1 : 0);
	// An unforced event may simply be unlisted: nothing to tell.
	return force ? delivery_status() : 0;
}

// blackbox TITLE TYPE [MESSAGE]
static int blackbox(int argc, char **argv)
{
	if (argc != 2 && argc != 3)
		return usage_error(PROG, USAGE,
				   "blackbox takes TITLE TYPE [MESSAGE]");
	int type;
	if (!parse_int(argv[1], &type))
		return usage_error(PROG, USAGE,
				   "TYPE must be a whole number, not '%s'",
				   argv[1]);
	if (argc == 3)
		BLACKBOX(argv[0], type, "%s", argv[2]);
	else
		BLACKBOX(argv[0], type, nullptr);
	return delivery_status();
}

int main(int argc, char **argv)
{
	if (argc == 1) {
		replay_lines(stdin);
		return 0;
	}
	if (help_or_version(argv[1], PROG, USAGE, ABOUT))
		return 0;
	if (strcmp(argv[1], "event") == 0)
		return event(argc - 2, argv + 2);
	if (strcmp(argv[1], "blackbox") == 0)
		return blackbox(argc - 2, argv + 2);
	return usage_error(PROG, USAGE, "unknown command '%s'", argv[1]);
}
