#include "bridge.h"

#include "attach_say.h"
#include "attach_signals.h"
#include "control_watch.h"
#include "filing_queue.h"
#include "supplicant_text.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <set>

namespace {

// Bounds, in milliseconds.
const long ANSWER_MS = 2000;	  // for OK to ATTACH
const long KEEPALIVE_MS = 1000;	  // ATTACH again after this long unheard
const long RETRY_MS = 2000;	  // a try at an absent supplicant anyway
const long DETACH_WAIT_MS = 300;  // for OK to DETACH at a stop
const long FILING_WAIT_MS = 2000; // for the daemon to take the rest

long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

enum class state { ABSENT, ATTACHING, ATTACHED };

struct control {
	control_client client;
	std::string ifname; // the socket's file name: the interface it serves
	state now = state::ABSENT;
	long attach_sent = 0; // when the ATTACH waiting for OK went out
	long last_heard = 0;
	long next_try = 0; // an absent supplicant's next try
	bool ever_attached = false;
	bool first_try = true; // its first answer tells a supplicant
};

class bridge {
public:
	bridge(std::vector<control_client> clients, bridge_options options,
	       bool *filing_held);
	int run();

private:
	void tell(const control &c, const std::string &what);
	void refuse(const control &c, const std::string &why);
	void try_attach(control &c, long now);
	void gone(control &c, const char *why, long now);
	void attached(control &c);
	void take_messages(control &c, long now);
	void take_message(control &c, const char *msg, size_t len, long now);
	void keep_attached(control &c, long now);
	void look_at_names(const std::vector<unsigned> &changes, long now);
	void warn_unnamed(const std::string &ifname);
	int poll_timeout(long now) const;
	bool all_done() const;
	void detach_all();
	bool detach_answered(control &c);

	std::vector<control> controls_;
	const bridge_options options_;
	filing_queue queue_;
	control_watch watch_;
	std::set<std::string> warned_;
	int status_ = 0;
	bool quit_ = false;
	bool *filing_held_;
};

bridge::bridge(std::vector<control_client> clients, bridge_options options,
	       bool *filing_held)
	: options_(std::move(options)), queue_(options_.force),
	  filing_held_(filing_held)
{
	*filing_held_ = false;
	for (control_client &client : clients) {
		control c;
		c.ifname = client.path.substr(client.path.rfind('/') + 1);
		c.client = std::move(client);
		controls_.push_back(std::move(c));
	}
}

// A change of a supplicant's state: on standard error, and to the
// daemon in order with the events, there under the socket's file name
// (a report's message holds less than 100 bytes).
void bridge::tell(const control &c, const std::string &what)
{
	attach_say("%s: %s", c.client.path.c_str(), what.c_str());
	queue_.report(c.ifname + ": " + what);
}

void bridge::refuse(const control &c, const std::string &why)
{
	attach_say("%s: %s", c.client.path.c_str(), why.c_str());
	status_ = 1;
	quit_ = true;
}

void bridge::try_attach(control &c, long now)
{
	// Connecting to another socket throws away what waits from the
	// one before.
	take_messages(c, now);
	std::string why;
	switch (connect_client(c.client, &why)) {
	case reach::REFUSED:
		refuse(c, why);
		return;
	case reach::ABSENT:
		if (c.first_try)
			tell(c, "no supplicant yet; waiting for it");
		c.first_try = false;
		c.next_try = now + RETRY_MS;
		return;
	case reach::CONNECTED:
		break;
	}
	const int err = send_command(c.client, "ATTACH");
	if (err != 0 && err != EAGAIN) {
		c.next_try = now + RETRY_MS; // it died as we came
		return;
	}
	c.now = state::ATTACHING;
	// Its own time, not the loop's: a slow turn of the loop must not
	// make the answer look late.
	c.attach_sent = now_ms();
	c.last_heard = c.attach_sent;
}

void bridge::attached(control &c)
{
	c.now = state::ATTACHED;
	tell(c, c.ever_attached ? "supplicant back; attached" : "attached");
	c.ever_attached = true;
	c.first_try = false;
}

// The supplicant it knew is gone: said once, then waited for. One that
// went while it was being attached to had not been said to be there.
void bridge::gone(control &c, const char *why, long now)
{
	if (c.now == state::ATTACHED)
		tell(c, why);
	c.now = state::ABSENT;
	c.attach_sent = 0;
	c.next_try = now + RETRY_MS;
}

void bridge::warn_unnamed(const std::string &ifname)
{
	// Forced, every event goes whatever its name.
	if (options_.force || library_names_events_of(ifname) ||
	    !warned_.insert(ifname).second)
		return;
	attach_say("interface %s: the library takes an event's name only after "
		   "wlan0 or p2p0, so no event of %s matches the filter list; "
		   "--as wlan0 files them as wlan0's, --force files them all",
		   ifname.c_str(), ifname.c_str());
}

void bridge::take_message(control &c, const char *msg, size_t len, long now)
{
	c.last_heard = now;
	control_event event;
	if (!from_control_message(msg, len, c.ifname, &event)) {
		// A reply: OK to an ATTACH, the first or a keep-alive.
		if (len >= 2 && memcmp(msg, "OK", 2) == 0) {
			c.attach_sent = 0;
			if (c.now == state::ATTACHING)
				attached(c);
		} else if (c.now == state::ATTACHING && c.first_try &&
			   len >= 4 && memcmp(msg, "FAIL", 4) == 0) {
			refuse(c, "answers FAIL to ATTACH: not a supplicant's "
				  "control socket");
		}
		return;
	}
	const std::string &ifname =
		options_.as.empty() ? event.ifname : options_.as;
	warn_unnamed(ifname);
	queue_.event(ifname + " " + event.text);
	if (event_name(event.text) == "CTRL-EVENT-TERMINATING")
		gone(c,
		     options_.once ? "supplicant terminated"
				   : "supplicant terminated; waiting for it to "
				     "come back",
		     now);
}

// Takes every datagram waiting, filing each event; a batch at a time.
void bridge::take_messages(control &c, long now)
{
	enum { BATCH = 32, SIZE = 8192 };
	static char bufs[BATCH][SIZE];
	mmsghdr msgs[BATCH];
	iovec iovs[BATCH];
	for (int i = 0; i < BATCH; ++i) {
		iovs[i] = {bufs[i], SIZE};
		memset(&msgs[i], 0, sizeof msgs[i]);
		msgs[i].msg_hdr.msg_iov = &iovs[i];
		msgs[i].msg_hdr.msg_iovlen = 1;
	}
	for (;;) {
		const int n = recvmmsg(c.client.fd, msgs, BATCH, MSG_DONTWAIT,
				       nullptr);
		if (n < 0) {
			if (errno != EAGAIN && errno != EWOULDBLOCK &&
			    errno != EINTR && c.now != state::ABSENT)
				gone(c,
				     "supplicant gone (its socket refuses); "
				     "waiting for it to come back",
				     now);
			return;
		}
		for (int i = 0; i < n; ++i)
			take_message(c, bufs[i], msgs[i].msg_len, now);
		if (n < BATCH)
			return;
	}
}

// ATTACH again after a silence: it is answered, so it tells a supplicant
// that is gone, and it undoes a detach the supplicant never told of (one
// client name keeps one registration).
void bridge::keep_attached(control &c, long now)
{
	if (c.now == state::ABSENT)
		return;
	if (c.attach_sent != 0) {
		if (now - c.attach_sent < ANSWER_MS)
			return;
		// The OK may have come since the loop looked.
		take_messages(c, now);
		if (c.attach_sent == 0 || c.now == state::ABSENT)
			return;
		// A supplicant stopped (or too busy) as the bridge starts is
		// still one: it is waited for, as one gone later would be.
		if (c.first_try)
			tell(c,
			     "no OK to ATTACH within 2 s: a supplicant that "
			     "is stopped, or no supplicant's socket; waiting "
			     "for an answer");
		c.first_try = false;
		gone(c,
		     "supplicant gone (no answer to ATTACH); waiting for it "
		     "to come back",
		     now);
		return;
	}
	if (now - c.last_heard < KEEPALIVE_MS)
		return;
	// What waits is taken before the send: one to a supplicant that is
	// gone would throw it away.
	take_messages(c, now);
	if (c.now == state::ABSENT || now - c.last_heard < KEEPALIVE_MS)
		return;
	const int err = send_command(c.client, "ATTACH");
	if (err != 0 && err != EAGAIN)
		gone(c,
		     "supplicant gone (its socket refuses); waiting for it to "
		     "come back",
		     now);
	else
		c.attach_sent = now_ms();
}

// A change at a name that still names the socket attached to: either a
// new socket that got the freed inode of the one removed, or a late word
// of what happened before the bridge looked (the socket's own creation,
// or the removal of the one before it, even in a directory since made
// anew). Whether the socket attached to is still served tells the two
// apart, asked through the probe: a send on the client socket to one
// that is gone would throw away the events it sent last.
bool freed_inode_handed_out(const control &c, unsigned change)
{
	if ((change & NAME_REMOVED) == 0)
		return false; // its own creation, read after the attach
	return !peer_alive(c.client);
}

// After a change in a watched directory: a supplicant's socket that is
// gone, or replaced by a new supplicant's, means the one it knew is gone.
// changes[i] holds what happened to the i-th socket's name.
void bridge::look_at_names(const std::vector<unsigned> &changes, long now)
{
	for (size_t i = 0; i < controls_.size(); ++i) {
		control &c = controls_[i];
		if (c.now == state::ABSENT) {
			try_attach(c, now);
			continue;
		}
		at_name at = check_name(c.client);
		if (at == at_name::SAME && changes[i] != 0 &&
		    freed_inode_handed_out(c, changes[i]))
			at = at_name::REPLACED;
		if (at == at_name::SAME)
			continue;
		// What the supplicant sent before its socket went is queued
		// by now, though it may have come after the last look at the
		// socket: taken first, so that a TERMINATING just before the
		// removal is said as the end.
		take_messages(c, now);
		if (c.now == state::ABSENT) {
			if (at == at_name::REPLACED)
				try_attach(c, now);
			continue;
		}
		switch (at) {
		case at_name::SAME:
			break;
		case at_name::GONE:
			gone(c,
			     "supplicant gone (its socket was removed); "
			     "waiting for it to come back",
			     now);
			break;
		case at_name::REPLACED:
			gone(c,
			     "supplicant gone (a new socket at its name); "
			     "attaching to the new one",
			     now);
			try_attach(c, now);
			break;
		}
	}
}

int bridge::poll_timeout(long now) const
{
	long next = now + RETRY_MS;
	for (const control &c : controls_) {
		long due;
		if (c.now == state::ABSENT)
			due = c.next_try;
		else if (c.attach_sent != 0)
			due = c.attach_sent + ANSWER_MS;
		else
			due = c.last_heard + KEEPALIVE_MS;
		next = std::min(next, due);
	}
	return static_cast<int>(next > now ? next - now : 0);
}

bool bridge::all_done() const
{
	return std::all_of(
		controls_.begin(), controls_.end(), [](const control &c) {
			return c.ever_attached && c.now == state::ABSENT;
		});
}

// DETACH from each supplicant attached, and wait a little for the OKs;
// the events that come before them are filed.
void bridge::detach_all()
{
	std::vector<control *> waiting;
	for (control &c : controls_) {
		// Before the DETACH: one to a supplicant that is gone would
		// throw away what it sent last.
		take_messages(c, now_ms());
		if (c.now == state::ABSENT)
			continue;
		if (c.now == state::ATTACHED)
			tell(c, "detached: the bridge stops");
		if (send_command(c.client, "DETACH") == 0)
			waiting.push_back(&c);
		c.now = state::ABSENT;
	}
	const long deadline = now_ms() + DETACH_WAIT_MS;
	while (!waiting.empty() && now_ms() < deadline) {
		std::vector<pollfd> fds;
		fds.reserve(waiting.size());
		for (const control *c : waiting)
			fds.push_back({c->client.fd, POLLIN, 0});
		if (poll(fds.data(), fds.size(),
			 static_cast<int>(deadline - now_ms())) <= 0)
			break;
		for (size_t i = waiting.size(); i-- > 0;)
			if (fds[i].revents != 0 && detach_answered(*waiting[i]))
				waiting.erase(waiting.begin() +
					      static_cast<long>(i));
	}
}

// Takes what waits on c after its DETACH; true at the OK.
bool bridge::detach_answered(control &c)
{
	char buf[8192];
	ssize_t n;
	while ((n = recv(c.client.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
		if (n >= 2 && memcmp(buf, "OK", 2) == 0)
			return true;
		take_message(c, buf, static_cast<size_t>(n), now_ms());
	}
	return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

int bridge::run()
{
	if (!queue_.start()) {
		attach_say("cannot start the filing thread");
		return 1;
	}
	std::vector<std::string> paths;
	paths.reserve(controls_.size());
	for (const control &c : controls_)
		paths.push_back(c.client.path);
	if (!watch_.open(paths))
		attach_say("cannot watch the sockets' directories (%s); "
			   "trying every %ld s instead",
			   strerror(errno), RETRY_MS / 1000);
	if (!options_.as.empty())
		warn_unnamed(options_.as);

	std::vector<unsigned> changes;
	const long started = now_ms();
	long next_rewatch = started + RETRY_MS;
	for (control &c : controls_)
		try_attach(c, started);
	while (!quit_) {
		std::vector<pollfd> fds = {{stop_signal_fd(), POLLIN, 0},
					   {watch_.fd(), POLLIN, 0}};
		for (const control &c : controls_)
			fds.push_back({c.client.fd, POLLIN, 0});
		if (poll(fds.data(), fds.size(), poll_timeout(now_ms())) < 0 &&
		    errno != EINTR)
			break;
		if (fds[0].revents != 0)
			break; // a stop signal
		long now = now_ms();
		for (size_t i = 0; i < controls_.size(); ++i)
			if (fds[i + 2].revents != 0)
				take_messages(controls_[i], now);
		if (watch_.take_changes(&changes))
			look_at_names(changes, now);
		now = now_ms();
		if (now >= next_rewatch) {
			watch_.watch_again();
			next_rewatch = now + RETRY_MS;
		}
		for (control &c : controls_) {
			keep_attached(c, now);
			if (c.now == state::ABSENT && now >= c.next_try &&
			    !quit_)
				try_attach(c, now);
		}
		if (options_.once && all_done())
			break;
	}
	detach_all();
	const size_t unfiled = queue_.finish(FILING_WAIT_MS);
	if (unfiled != 0) {
		attach_say("%zu records left unfiled: the daemon did not take "
			   "them within %ld s of the stop",
			   unfiled, FILING_WAIT_MS / 1000);
		*filing_held_ = true;
		return 1;
	}
	const unsigned long given_up = queue_.given_up();
	if (given_up != 0 && status_ == 0)
		attach_say("%lu events given up in all", given_up);
	return status_;
}

} // namespace

int run_bridge(std::vector<control_client> clients,
	       const bridge_options &options, bool *filing_held)
{
	return bridge(std::move(clients), options, filing_held).run();
}
