/*
 * Turns stop signals into input for a poll loop through a pipe, which set_up_attach_signals must
 * make before stop_signal_fd gives a usable descriptor.
 */
#include "attach_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

static int stop_pipe[2] = {-1, -1};

static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int IGNORED_SIGNALS[] = {SIGPIPE, SIGUSR1};

static void on_stop_signal(int /*sig*/)
{
	// write may change errno under the code this handler interrupted.
	const int saved = errno;
	const char byte = 's';
	(void)!write(stop_pipe[1], &byte, 1);
	errno = saved;
}

static bool set_handler(int sig, void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	return sigaction(sig, &sa, nullptr) == 0;
}

bool set_up_attach_signals()
{
	// Made before the handlers that write to it; non-blocking, so a full pipe cannot hang a
	// handler.
	if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		return false;
	return std::all_of(std::begin(STOP_SIGNALS), std::end(STOP_SIGNALS),
			   [](int sig) {
				   return set_handler(sig, on_stop_signal);
			   }) &&
	       std::all_of(std::begin(IGNORED_SIGNALS),
			   std::end(IGNORED_SIGNALS),
			   [](int sig) { return set_handler(sig, SIG_IGN); });
}

int stop_signal_fd()
{
	return stop_pipe[0];
}

// Holds the stop signals only: the ignored ones need no blocking.
sigset_t attach_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : STOP_SIGNALS)
		sigaddset(&set, sig);
	return set;
}
