// answers: what a supplicant's event lines say, read from their text
// alone: the fields of a line, the 802.11 reason and status codes,
// connection attempts and their timeline, and the text forms every output
// writes them in. It knows nothing of frames, captures or the daemon, and
// never writes a message or ends the program: the daemon, the dissector's
// table generator and any front end that reads text use it as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// --- Text forms ---

// The length of the well-formed UTF-8 sequence that starts at p, with n
// bytes left: 1 for ASCII, 0 for a byte that starts none. RFC 3629's forms
// only (no overlong form, no surrogate, nothing above U+10FFFF).
size_t utf8_length(const unsigned char *p, size_t n);

// A text as a quoted string on one line, whatever its bytes. Printable
// ASCII stays, with quotes and backslashes escaped. READABLE: every other
// byte is \xHH. JSON: well-formed UTF-8 stays as it is, control bytes are
// \u00HH, and each byte outside well-formed UTF-8 is the lone surrogate
// \udcHH, which no text can hold, so the bytes come back exactly (as
// Python's "surrogateescape" error handler gives them).
enum class Quoting { READABLE, JSON };
void append_quoted(std::string_view text, Quoting how, std::string *out);
std::string quoted(std::string_view text); // READABLE

// t in RFC 3339 UTC, with digits (1 to 9) of the second's fraction.
void append_utc_time(const timespec &t, int digits, std::string *out);

// --- The fields of an event line ---

// The fields a supplicant prints in its event lines, read from the text of
// a filed event ("wlan0 CTRL-EVENT-DISCONNECTED bssid=... reason=3 ...").
// Nothing is invented: a field is set only when the text holds it in the
// supplicant's own form; hostile text gives fewer fields, never a crash.
struct EventFields {
	std::string iface; // the first word, when an interface's name
	std::string name;  // the event's name: CTRL-EVENT-..., or the
			   // supplicant's "Trying to associate", "Associated"
	std::string bssid; // bssid=, or the address CONNECTED, "Trying to
			   // associate with" and "Associated with" name
	std::string ssid;  // ssid="..." or SSID='...', its bytes as printed
			   // (the supplicant's \xNN escapes kept)
	long freq = -1;	   // MHz
	int reason = -1;   // an 802.11 reason code (DISCONNECTED)
	int status_code = -1;	     // an 802.11 status code (ASSOC-REJECT)
	int locally_generated = -1;  // 0 or 1
	int id = -1;		     // the network's id
	int auth_failures = -1;	     // SSID-TEMP-DISABLED
	long duration = -1;	     // SSID-TEMP-DISABLED, seconds
	std::string disabled_reason; // SSID-TEMP-DISABLED reason=WRONG_KEY...
	std::string method;	     // EAP-METHOD's "(PEAP)": PEAP
	// ASSOC-REJECT's timeout=: "auth", "assoc" or "scan" (the step that
	// timed out), or "" for a bare " timeout" (an older supplicant's).
	// timed_out says whether there was either.
	std::string timeout;
	bool timed_out = false;
	std::string cert_error; // EAP-TLS-CERT-ERROR's err='...'
	std::string tls_alert;	// EAP-STATUS status='local TLS alert'
				// parameter='...': the alert this side sent
};

// The fields of one event's text (len bytes, NULs included, which end
// nothing). Returns false when the text is not an event line at all (no
// name); *out then holds what was found.
bool event_fields(const char *text, size_t len, EventFields *out);

// --- A supplicant's lines as users have them ---

// One line of a supplicant's log in the form a user has it: as it prints
// it ("IFNAME: TEXT", with -t's "SECONDS.MICROS: " or not, -d's debug
// lines among them), from the journal (short, short-iso, short-precise,
// short-monotonic), a syslog file, OpenWrt's logread, Android's logcat,
// or wpa_cli ("<N>TEXT", with or without "IFNAME="), with white space or
// wpa_cli's prompt before it.
struct LogLine {
	enum Kind {
		SUPPLICANT,    // a supplicant's line: ifname and text are set
		OTHER_PROGRAM, // a journal or syslog line of program
		BLANK,
		UNREAD, // no form the reader knows (a shell's command, a
			// debug line that names no interface)
	} kind = UNREAD;
	// The time its prefix gives: µs since the epoch (a time printed
	// without a zone is the reader's local time, a date without a year
	// is taken in the year given); for short-monotonic and -t, the
	// seconds it prints.
	bool timed = false;
	bool year_assumed = false; // its date printed no year
	long long micros = 0;
	std::string program; // OTHER_PROGRAM's
	// The interface it names; empty for wpa_cli's lines that name
	// none (the one wpa_cli talks to).
	std::string ifname;
	// The supplicant's text after the interface; an event's name alone
	// gets back the space the supplicant prints after it.
	std::string text;
};
// year: the year of a date printed without one.
LogLine read_log_line(std::string_view line, int year);
// A supplicant's line as the library takes it, "IFNAME TEXT": one that
// names no interface (wpa_cli's) as wlan0's.
std::string library_line(const LogLine &l);

// A log's lines read in order, the year of dates printed without one
// followed from line to line: the first is taken in the latest year that
// puts it no later than now, and a date that goes back by more than half
// a year has crossed into the next.
class LogReader {
public:
	explicit LogReader(time_t now);
	LogLine read(std::string_view line);

private:
	const time_t now_;
	int year_;
	bool dated_ = false;	// a year-less date was read
	long long last_us_ = 0; // the last one's time
};

// --- IEEE 802.11 reason and status codes ---

// IEEE Std 802.11-2020, tables 9-49 and 9-50: each number with a short
// name and the standard's sentence, in one table each, the one home every
// output takes them from.
struct Ieee80211Code {
	int code;
	const char *name; // short, one word: the standard's name, e.g.
			  // "LEAVING_NETWORK_DEAUTH"
	const char *text; // the standard's sentence, e.g. "Deauthenticated
			  // because sending STA is leaving (or has left) IBSS
			  // or ESS"
};

// nullptr for a number the table does not name (reserved or unknown).
const Ieee80211Code *reason_code(int code);
const Ieee80211Code *status_code(int code);

// The short name, or "reserved" for a number the table does not name.
const char *reason_name(int code);
const char *status_name(int code);

// A whole table, in order of number, for what lists every code (the
// dissector's generated table and its check).
struct Ieee80211Table {
	const Ieee80211Code *codes;
	size_t size;
};
Ieee80211Table reason_table();
Ieee80211Table status_table();

// --- Connection attempts ---

// Followed per interface over the supplicant's events in the order they
// are given: where each began, the stages it reached, how it ended and
// why.

// The event lines an attempt keeps (for the timeline's titles); those past
// it are only counted, so an attempt that never ends costs no more.
constexpr size_t ATTEMPT_LINES_KEPT = 32;
// The interfaces followed at once. A new one past it makes the view
// forget the one heard from least recently, its open attempt reported as
// ended.
constexpr size_t INTERFACES_FOLLOWED = 1024;

enum class Stage {
	AUTHENTICATION_TRIED, // 802.11 authentication (the SME's)
	ASSOCIATION_TRIED,
	ASSOCIATED,
	EAP_STARTED,
	EAP_METHOD,
	EAP_SUCCESS,
	KEYS_NEGOTIATED, // the 4-way handshake done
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
	// Where it was read: the device the capture came from ("" when
	// unknown) and the capture's path ("" live). The view leaves them
	// empty; what reads many captures sets them.
	std::string device, capture;
	std::string iface;
	bool timed = false; // false: a capture that kept no times
	timespec start{}, end{};
	std::string bssid, ssid, method;
	const char *outcome = "ended"; // connected, failed, ended
	const char *klass = "unknown"; // see ATTEMPT_CLASSES in attempts.cpp
	std::string cause;
	int reason = -1, status_code = -1, locally_generated = -1;
	// Every status the try's reports gave, in order (status_code is the
	// first): a driver and the SME may each report a rejection.
	std::vector<int> status_codes;
	// Its start is not in the events: the first seen is a step past it.
	bool begun_before_log = false;
	// The back-off that followed a failure (SSID-TEMP-DISABLED).
	int auth_failures = -1;
	long disabled_s = -1;
	std::string disabled_reason;
	unsigned eap_starts = 0;    // EAP started this many times
	unsigned beacon_losses = 0; // DISCONNECTION: on the connection
	// DISCONNECTION: no disconnect was seen before a new try (the
	// supplicant restarted).
	bool restarted = false;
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
	// keep_lines: each attempt keeps its first ATTEMPT_LINES_KEPT event
	// lines.
	explicit Attempts(bool keep_lines);
	~Attempts();
	Attempts(const Attempts &) = delete;
	Attempts &operator=(const Attempts &) = delete;

	// One event's text (len bytes, up to its first NUL). Texts that are
	// no attempt's event cost a look at their name only. Times never go
	// back on an interface: one earlier than the last is taken as the
	// last.
	void event(const char *text, size_t len, bool timed,
		   const timespec &time);
	// A report of the supplicant bridge (wifi_log_send attach): "IFNAME:
	// supplicant gone ..." ends what that supplicant had open.
	void bridge_report(const char *text, size_t len, bool timed,
			   const timespec &time);
	// The end of the events (a capture's end, a stop): the attempts
	// still open end as "ended".
	void close_all();
	// What ended since the last take, in the order it ended: the caller
	// takes it after each event and close_all.
	std::vector<Attempt> &ended() { return ended_; }
	// What the events held, for a view that found no attempt in them:
	// how many were read, how many were an attempt's, and of the first
	// EVENTS_LOOKED_AT, how many held an attempt's step in a form the
	// view does not read (no interface first, a log's prefix before it)
	// and a few of the interfaces and names seen.
	static constexpr unsigned long long EVENTS_LOOKED_AT = 10000;
	struct Seen {
		unsigned long long events = 0, attempt_events = 0;
		unsigned long long in_other_forms = 0;
		std::vector<std::string> interfaces, names; // a few each
	};
	const Seen &seen() const { return seen_; }
	unsigned long long attempt_events() const
	{
		return seen_.attempt_events;
	}

private:
	struct Interface;
	class Step; // one event's work on one interface
	using Order = std::list<std::string>;

	Interface &interface_of(const std::string &name);
	void forget_oldest();
	void look_at(const char *text, size_t len);

	const bool keep_lines_;
	std::vector<Attempt> ended_;
	std::unordered_map<std::string, std::unique_ptr<Interface>> ifaces_;
	Order recent_; // most recently heard first
	Seen seen_;
};

// One line (with its line break) for an attempt, readable or a JSON object
// of the attempt schema (docs/attempt.schema.json), version
// ATTEMPT_SCHEMA in every line.
constexpr int ATTEMPT_SCHEMA = 1;
void attempt_line(const Attempt &a, bool json, std::string *out);

// The µs from a to b, rounded to the nearest, as the lines print them
// (with ms and three decimals); seconds past any span a log can mean are
// cut, so it never overflows.
long long us_between(const timespec &a, const timespec &b);
// An attempt's duration in µs, as its line prints it; false when the line
// prints none (untimed, or begun before the log).
bool attempt_duration_us(const Attempt &a, long long *us);

// The time in RFC 3339 UTC to the millisecond, and the ms from a to b.
std::string utc_time(const timespec &t);
double ms_between(const timespec &a, const timespec &b);

// --- The timeline ---

// The attempts of a capture drawn as plain SVG, one lane per interface,
// each attempt a bar coloured by its outcome.

// The attempts one picture draws, and as many connection ends; attempts
// past it are counted and said.
constexpr size_t TIMELINE_ATTEMPTS_DRAWN = 10000;

class Timeline {
public:
	void add(const Attempt &a);
	// Writes the picture to path; false (errno set) when it cannot.
	// Past a few hundred attempts, bars can no longer be told apart: it
	// draws the attempts per time bucket by outcome instead.
	bool write(const std::string &path) const;
	// The attempts drawn (connection ends apart).
	unsigned long long drawn() const { return kept_attempts_; }
	unsigned long long left_out() const { return left_out_; }

private:
	std::string counts_text() const;

	std::vector<Attempt> kept_;
	unsigned long long kept_attempts_ = 0, kept_ends_ = 0;
	unsigned long long left_out_ = 0; // attempts past the bound
	unsigned long long untimed_ = 0;  // no time to place them by
	// Every attempt added, drawn or not.
	unsigned long long connected_ = 0, ended_ = 0, connections_ = 0;
	std::map<std::string, unsigned long long> failed_; // by class
};

// A text for XML, whatever its bytes, that reads as the bytes it holds:
// the markup characters as entities, well-formed UTF-8 as it is (an SSID's
// letters stay letters), each control byte (a line break too) or byte
// outside well-formed UTF-8 as the four characters \xHH, and each
// character that draws nothing, breaks a line or reorders the text around
// it as \uHHHH, its code point in capitals as in U+202E (\UHHHHHHHH past
// U+FFFF): the C1 controls, the bidirectional marks, embeddings,
// overrides and isolates, the zero widths and joiners, the line and
// paragraph separators, the byte order mark, the tags. So no name can
// pass for another: "\u202Ertl" does not show as "ltr", "new\x0aline" is
// not "newline".
std::string xml_text(const std::string &text);

// A title of several lines: each line as xml_text writes it (a line break
// inside one as \x0a), joined by the program's own line breaks, &#10;,
// which a browser shows on hover.
std::string xml_lines(const std::vector<std::string> &lines);

// How xml_text writes the start of p (n > 0 bytes left): the bytes it
// takes as one (a well-formed UTF-8 sequence, or a byte), and how many
// characters a reader sees of them: one, four for \xHH, six for \uHHHH,
// ten for \UHHHHHHHH. For what measures a text as drawn.
struct XmlUnit {
	size_t len, drawn;
};
XmlUnit xml_unit(const unsigned char *p, size_t n);
