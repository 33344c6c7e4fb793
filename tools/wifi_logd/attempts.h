// Connection attempts, followed per interface over the supplicant's events
// in the order the daemon received them: where each began, the stages it
// reached, how it ended and why.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The event lines an attempt keeps (for the timeline's titles); those past
// it are only counted, so an attempt that never ends costs no more.
constexpr size_t ATTEMPT_LINES_KEPT = 32;
// The interfaces followed at once. A new one past it makes the daemon
// forget the one heard from least recently, its open attempt reported as
// ended.
constexpr size_t INTERFACES_FOLLOWED = 1024;

enum class Stage {
	ASSOCIATION_TRIED,
	ASSOCIATED,
	EAP_STARTED,
	EAP_METHOD,
	EAP_SUCCESS,
	CONNECTED,
};
const char *stage_name(Stage s);

struct StageTime {
	Stage stage;
	timespec at;
};

// One attempt, or the end of a connection that one made (DISCONNECTION:
// start is when it connected, end when it went).
struct Attempt {
	enum Kind { ATTEMPT, DISCONNECTION } kind = ATTEMPT;
	std::string iface;
	bool timed = false; // false: a capture that kept no times
	timespec start{}, end{};
	std::string bssid, ssid, method;
	const char *outcome = "ended"; // connected, failed, ended
	const char *klass = "unknown"; // see ATTEMPT_CLASSES in attempts.cpp
	std::string cause;
	int reason = -1, status_code = -1, locally_generated = -1;
	std::vector<StageTime> stages;	// each stage's first time, in order
	std::vector<std::string> lines; // kept only when asked for
	unsigned long long lines_left_out = 0;
	// Begun by EAP while connected: a re-authentication of the
	// connection, or a supplicant restarted without a word. It counts
	// only once it connects or fails; otherwise it is dropped unsaid.
	bool while_connected = false;
};

class Attempts {
public:
	using Ended = std::function<void(const Attempt &)>;
	// keep_lines: each attempt keeps its first ATTEMPT_LINES_KEPT event
	// lines.
	Attempts(Ended ended, bool keep_lines);
	~Attempts();
	Attempts(const Attempts &) = delete;
	Attempts &operator=(const Attempts &) = delete;

	// One event's text (len bytes, up to its first NUL). Texts that are
	// no attempt's event cost a look at their name only.
	void event(const char *text, size_t len, bool timed,
		   const timespec &time);
	// The capture's end or the daemon's stop: the attempts still open end
	// as "ended".
	void close_all();
	// Events of the attempts' names seen so far.
	unsigned long long attempt_events() const { return attempt_events_; }

private:
	struct Interface;
	using Order = std::list<std::string>;

	Interface &interface_of(const std::string &name);
	void forget_oldest();

	Ended ended_;
	const bool keep_lines_;
	std::unordered_map<std::string, std::unique_ptr<Interface>> ifaces_;
	Order recent_; // most recently heard first
	unsigned long long attempt_events_ = 0;
};

// One line (with its line break) for an attempt, readable or a JSON object.
void attempt_line(const Attempt &a, bool json, std::string *out);

// The time in RFC 3339 UTC to the millisecond, and the ms from a to b.
std::string utc_time(const timespec &t);
double ms_between(const timespec &a, const timespec &b);
