// wifi_logd: a development log daemon. It listens on the library's socket,
// reads 728-byte frames from any number of hosts, stamps each with the
// time it was read and the process that sent it, checks it against the
// frame layout and prints one line per frame (readable, or JSON), as
// selected. It can keep a pcap capture of all it received and decode one
// later.
#include "decode.h"
#include "failure.h"
#include "fixed_paths.h"
#include "messages.h"
#include "options.h"
#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Opens /dev/null on each of descriptors 0-2 that the daemon was started
// without, so that no capture, listener or connection takes one: the text
// lines would go into the capture, or be written back to a host. Returns
// whether standard output was closed; its lines then go nowhere.
bool fill_standard_descriptors()
{
	bool output_closed = false;
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number: this one, as those below are open.
		if (open("/dev/null", O_RDWR) != fd)
			throw Failure("cannot open /dev/null for a closed "
				      "standard descriptor: " +
				      error_text(errno));
		output_closed |= fd == STDOUT_FILENO;
	}
	return output_closed;
}

// The daemon as the command line asks; the exit status.
int run(int argc, char **argv)
{
	// A write past the file size limit then fails (EFBIG): the capture
	// stops as at any failed write to it, and the daemon serves on.
	signal(SIGXFSZ, SIG_IGN);
	const bool output_closed = fill_standard_descriptors();
	Options opt;
	const int status = parse_options(argc, argv, &opt);
	if (status >= 0)
		return status;
	if (capture_on_standard_output(opt.capture_path))
		say("the capture takes standard output: the lines go nowhere");
	else if (output_closed)
		say("standard output is closed: the lines go nowhere%s",
		    opt.capture_path.empty()
			    ? ""
			    : " (the capture keeps the frames)");
	return decoding(opt) ? decode(opt) : serve(opt);
}

} // namespace

// A failure that reaches here came before the daemon held anything: it is
// said, with what to use when it is at a missing fixed path.
int main(int argc, char **argv)
{
	try {
		return run(argc, argv);
	} catch (const Failure &f) {
		say("%s", f.what());
		drain({&error_output()}, GRACE_MS);
		if (f.fixed_path() != nullptr)
			say_if_fixed_path_missing("wifi_logd", f.fixed_path());
		return 1;
	}
}
