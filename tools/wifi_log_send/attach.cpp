// attach: the trial host as a running supplicant's event listener. Each
// control socket gets a client datagram socket of its own, bound in a
// private directory under /tmp (removed at exit), or with --client-dir at
// a fixed name in the directory given; the bridge (bridge.h) attaches
// through it and files every event the supplicant sends.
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

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const char PROG[] = "wifi_log_send";

// The options after "attach"; -1 with optind at the first CTRL, or the
// usage error's status. *client_dir is --client-dir's, or empty.
int parse_options(int argc, char **argv, const char *usage,
		  bridge_options *options, std::string *client_dir)
{
	enum { ONCE = 256, FORCE, AS, CLIENT_DIR };
	static const option longs[] = {
		{"once", no_argument, nullptr, ONCE},
		{"force", no_argument, nullptr, FORCE},
		{"as", required_argument, nullptr, AS},
		{"client-dir", required_argument, nullptr, CLIENT_DIR},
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
		} else if (opt == CLIENT_DIR && optarg[0] != '\0') {
			*client_dir = optarg;
		} else if (opt == CLIENT_DIR) {
			return usage_error(PROG, usage,
					   "attach: --client-dir takes a "
					   "directory");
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

// The client sockets' names in a directory of the caller's: each control
// socket's file name, so that the next bridge for the same sockets binds
// the same names (a supplicant keeps one registration a client name, and
// the next ATTACH from it takes over what a killed bridge left). A file
// name given twice (the same interface in two control directories) gets
// its place on the command line after it.
void name_fixed_client_sockets(std::vector<control_client> &clients,
			       const std::string &dir)
{
	std::set<std::string> taken;
	for (size_t i = 0; i < clients.size(); ++i) {
		const std::string &path = clients[i].path;
		std::string name = path.substr(path.rfind('/') + 1);
		if (!taken.insert(name).second)
			name += "." + std::to_string(i);
		taken.insert(name);
		clients[i].local = dir;
		clients[i].local += "/" + name;
	}
}

// Frees each fixed name for its bind: what a bridge before this one left
// there is removed (and said); false, said, when a name is in use or holds
// something else.
bool free_fixed_client_names(const std::vector<control_client> &clients)
{
	for (const control_client &c : clients) {
		const char *name = c.local.c_str();
		switch (free_client_name(c.local)) {
		case client_name::FREE:
			break;
		case client_name::STALE:
			attach_say(
				"%s: removed a client socket that nobody "
				"serves (left by a bridge that did not stop)",
				name);
			break;
		case client_name::IN_USE:
			attach_say("attach: %s is the client socket of a "
				   "running process (another bridge for %s?)",
				   name, c.path.c_str());
			return false;
		case client_name::NOT_OURS:
			attach_say("attach: %s is there and is no socket: "
				   "left alone",
				   name);
			return false;
		case client_name::UNUSABLE:
			attach_say("attach: %s: %s", name, strerror(errno));
			return false;
		}
	}
	return true;
}

bool bind_clients(std::vector<control_client> &clients)
{
	for (control_client &c : clients)
		if (!bind_client(c))
			return false;
	return true;
}

// Whether a client socket named in dir fits an address, for each client.
bool names_fit(const std::vector<control_client> &clients,
	       const std::string &dir)
{
	return std::all_of(clients.begin(), clients.end(),
			   [&](const control_client &c) {
				   const size_t name = c.path.size() -
						       c.path.rfind('/') - 1;
				   // Room for ".N", the suffix a name given twice takes.
				   return dir.size() + 1 + name + 1 + 4 <
					  sizeof(sockaddr_un::sun_path);
			   });
}

// Binds the client sockets, at fixed names in client_dir or in a private
// directory (*private_dir, to be removed at the end); false, said, when it
// could not.
bool set_up_clients(std::vector<control_client> &clients,
		    const std::string &client_dir, std::string *private_dir)
{
	if (!client_dir.empty()) {
		name_fixed_client_sockets(clients, client_dir);
		if (!free_fixed_client_names(clients))
			return false;
	} else if (!name_client_sockets(clients, private_dir)) {
		attach_say("attach: cannot set up: %s", strerror(errno));
		return false;
	}
	if (bind_clients(clients))
		return true;
	attach_say("attach: cannot bind a client socket: %s", strerror(errno));
	return false;
}

} // namespace

int attach_main(int argc, char **argv, const char *usage)
{
	bridge_options options;
	std::string client_dir;
	const int wrong =
		parse_options(argc, argv, usage, &options, &client_dir);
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
	if (!client_dir.empty() && !is_directory(client_dir))
		return usage_error(PROG, usage,
				   "attach: --client-dir '%s' is no directory",
				   client_dir.c_str());
	if (!client_dir.empty() && !names_fit(clients, client_dir))
		return usage_error(PROG, usage,
				   "attach: --client-dir '%s' is too long for "
				   "a socket's name",
				   client_dir.c_str());

	say_if_fixed_paths_missing(PROG);
	std::string dir;
	if (!set_up_attach_signals()) {
		attach_say("attach: cannot set up: %s", strerror(errno));
		return 1;
	}
	if (!set_up_clients(clients, client_dir, &dir)) {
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
	if (!dir.empty())
		rmdir(dir.c_str());
	if (filing_held) {
		// The filing thread is inside the library, waiting for the
		// daemon: exit handlers must not run under it.
		fflush(nullptr);
		_exit(status);
	}
	return status;
}
