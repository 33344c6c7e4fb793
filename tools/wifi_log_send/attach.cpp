// attach: the trial host as a running supplicant's event listener. Each
// control socket gets a client datagram socket of its own, bound in a
// private directory under /tmp (removed at exit); the bridge (bridge.h)
// attaches through it and files every event the supplicant sends.
#include "attach.h"

#include "attach_say.h"
#include "attach_signals.h"
#include "bridge.h"
#include "cli.h"
#include "control_watch.h"
#include "fixed_paths.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char PROG[] = "wifi_log_send";

// The options after "attach"; -1 with optind at the first CTRL, or the
// usage error's status.
int parse_options(int argc, char **argv, const char *usage,
		  bridge_options *options)
{
	enum { ONCE = 256, FORCE, AS };
	static const option longs[] = {{"once", no_argument, nullptr, ONCE},
				       {"force", no_argument, nullptr, FORCE},
				       {"as", required_argument, nullptr, AS},
				       {nullptr, 0, nullptr, 0}};
	opterr = 0;
	optind = 1;
	int opt;
	while ((opt = getopt_long(argc, argv, "+", longs, nullptr)) != -1) {
		if (opt == ONCE) {
			options->once = true;
		} else if (opt == FORCE) {
			options->force = true;
		} else if (opt == AS && optarg[0] != '\0' &&
			   strpbrk(optarg, " \t\n") == nullptr) {
			options->as = optarg;
		} else if (opt == AS) {
			return usage_error(PROG, usage,
					   "attach: --as takes an interface "
					   "name, one word: not '%s'",
					   optarg);
		} else {
			return usage_error(PROG, usage,
					   "attach: unknown option '%s'",
					   argv[optind - 1]);
		}
	}
	if (optind == argc)
		return usage_error(PROG, usage,
				   "attach needs a control socket (CTRL)");
	return -1;
}

// A private directory for the client sockets, and their names in it.
bool name_client_sockets(std::vector<control_client> &clients, std::string *dir)
{
	char tmpl[] = "/tmp/wifi_log_send.XXXXXX";
	if (mkdtemp(tmpl) == nullptr)
		return false;
	*dir = tmpl;
	for (size_t i = 0; i < clients.size(); ++i)
		clients[i].local = *dir + "/" + std::to_string(i);
	return true;
}

bool bind_clients(std::vector<control_client> &clients)
{
	for (control_client &c : clients)
		if (!bind_client(c))
			return false;
	return true;
}

} // namespace

int attach_main(int argc, char **argv, const char *usage)
{
	bridge_options options;
	const int wrong = parse_options(argc, argv, usage, &options);
	if (wrong >= 0)
		return wrong;

	std::vector<control_client> clients;
	for (int i = optind; i < argc; ++i) {
		control_client c;
		c.path = argv[i];
		// A directory is refused by the bridge, naming its sockets.
		if (c.path.empty() ||
		    (c.path.back() == '/' && !is_directory(c.path)) ||
		    c.path.size() >= sizeof(sockaddr_un::sun_path))
			return usage_error(PROG, usage,
					   "attach: '%s' names no control "
					   "socket a client can reach",
					   argv[i]);
		clients.push_back(c);
	}

	say_if_fixed_paths_missing(PROG);
	std::string dir;
	if (!set_up_attach_signals() || !name_client_sockets(clients, &dir) ||
	    !bind_clients(clients)) {
		attach_say("attach: cannot set up: %s", strerror(errno));
		for (control_client &c : clients)
			close_client(c);
		if (!dir.empty())
			rmdir(dir.c_str());
		return 1;
	}
	bool filing_held;
	const int status = run_bridge(clients, options, &filing_held);
	for (control_client &c : clients)
		close_client(c);
	rmdir(dir.c_str());
	if (filing_held) {
		// The filing thread is inside the library, waiting for the
		// daemon: exit handlers must not run under it.
		fflush(nullptr);
		_exit(status);
	}
	return status;
}
