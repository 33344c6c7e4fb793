// fleet_captures: a fleet's captures, for benchmarks and scale tests of
// the decoding of many: each device's supplicant events over time, in
// OUT_DIR/dev-NNNN/frames.pcap (and the older pieces frames.pcap.1 ...,
// the oldest the highest number, as the daemon's rotation names them),
// written through the frames layer's encoder exactly as the daemon writes
// its captures.
//
// A device makes connection attempts one after the other, each drawn from
// a PRNG seeded by --seed and the device's number, so a fleet is the same
// for a seed on every machine: most connect (PEAP at corp, PSK at guest
// or lab), a few devices hold a wrong password for lab, corp's BSSID
// 02:00:00:01:0a:00 rejects every association (status 17), the warehouse
// network is never found, and some tries are dropped before they connect.
// What it wrote is printed on standard output, one "key value" a line:
// the attempts by the outcome each was made to have, the pieces cut and
// the garbage file.
#include "cli.h"
#include "failure.h"
#include "frames/frames.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char *const PROG = "fleet_captures";
const char *const USAGE =
	"usage: fleet_captures OUT_DIR --devices D --frames-per-device N\n"
	"                      [--seed S] [--files-per-device K]\n"
	"                      [--cut[=COUNT]] [--corrupt]\n";
const char *const ABOUT =
	"Writes a fleet's captures as wifi_logd writes them: for each of D\n"
	"devices, N frames of its supplicant's events in\n"
	"OUT_DIR/dev-NNNN/frames.pcap, split into K files as a rotation\n"
	"leaves them (frames.pcap.1 ..., the oldest the highest number).\n"
	"The same seed makes the same files.\n"
	"\n"
	"  --seed S            the PRNG's seed (default 1)\n"
	"  --files-per-device  K pieces a device (default 1, at most N)\n"
	"  --cut[=COUNT]       cuts the newest capture of COUNT devices\n"
	"                      mid-frame (default: one in 50, at least one)\n"
	"  --corrupt           writes one garbage file, frames.pcap.K, in a\n"
	"                      device's directory\n";

constexpr long long NS = 1000000000;
constexpr long long T0 = 1798192800; // 2026-12-25T10:00:00Z

// splitmix64: small, fast and the same everywhere, which the standard
// library's distributions are not.
class Rng {
public:
	explicit Rng(uint64_t seed) : state_(seed) {}

	uint64_t next()
	{
		uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		return z ^ (z >> 31);
	}
	// From 0 to n - 1 (a modulo's slight bias is no matter here).
	unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
	// From lo to hi.
	long long between(long long lo, long long hi)
	{
		return lo +
		       static_cast<long long>(
			       next() % static_cast<uint64_t>(hi - lo + 1));
	}
	bool chance(unsigned percent) { return below(100) < percent; }

private:
	uint64_t state_;
};

// The fleet's networks: corp (PEAP, 10 BSSIDs and the busy one), guest
// and lab (PSK), and warehouse, configured everywhere and never in range.
// A BSSID is 02:00:00:NN:II:00, NN the network, II its index.
enum { CORP = 1, GUEST = 2, LAB = 3 };
enum { CORP_APS = 10, GUEST_APS = 6, LAB_APS = 3, BUSY_AP = 10 };

std::string bssid(unsigned net, unsigned index)
{
	char s[18];
	snprintf(s, sizeof s, "02:00:00:%02x:%02x:00", net, index);
	return s;
}

const char *ssid_of(unsigned net)
{
	return net == CORP ? "corp" : net == GUEST ? "guest" : "lab";
}

int freq_of(unsigned net, unsigned index)
{
	if (net == GUEST)
		return 2412 + 25 * static_cast<int>(index % 3);
	if (net == LAB)
		return 5745;
	return 5180 + 20 * static_cast<int>(index % 4);
}

// The attempts a device's events were made to give, by outcome, and the
// ends of the connections they made.
struct Tally {
	unsigned long long peap = 0, psk = 0, rejected = 0, wrong_password = 0,
			   not_found = 0, dropped = 0, disconnections = 0;

	void add(const Tally &t)
	{
		peap += t.peap;
		psk += t.psk;
		rejected += t.rejected;
		wrong_password += t.wrong_password;
		not_found += t.not_found;
		dropped += t.dropped;
		disconnections += t.disconnections;
	}
	unsigned long long attempts() const
	{
		return peap + psk + rejected + wrong_password + not_found +
		       dropped;
	}
};

struct Event {
	long long at; // ns since the epoch
	std::string text;
};

// One stretch of a device's events: a try (or two) and what followed it.
// It is kept only when it fits in the frames left, so a device's events
// never stop mid-try.
struct Block {
	long long at; // the time of the last event
	std::vector<Event> events;
	Tally tally;

	void after_us(long long us, std::string text)
	{
		at += us * 1000;
		events.push_back({at, "wlan0 " + std::move(text)});
	}
	void after_ms(long long ms, std::string text)
	{
		after_us(ms * 1000, std::move(text));
	}
};

// What sets one device apart: the APs near it, and whether the lab key
// it holds is the wrong one.
struct Device {
	unsigned corp_near; // the first of three corp APs in range
	unsigned guest_near;
	bool wrong_lab_key;
	int lab_failures = 0;
};

std::string in_network(const std::string &ap, unsigned net, unsigned index)
{
	return ap + " (SSID='" + ssid_of(net) +
	       "' freq=" + std::to_string(freq_of(net, index)) + " MHz)";
}

void scan(Block &b, Rng &rng)
{
	b.after_ms(rng.between(1000, 60000), "CTRL-EVENT-SCAN-STARTED ");
	b.after_ms(rng.between(300, 900), "CTRL-EVENT-SCAN-RESULTS ");
}

// The SME's authentication, the association asked for, and, unless the
// AP refuses it, its answer.
void associate(Block &b, Rng &rng, unsigned net, unsigned index, bool answered)
{
	const std::string ap = bssid(net, index);
	b.after_ms(rng.between(5, 20), "SME: Trying to authenticate with " +
					       in_network(ap, net, index));
	b.after_ms(rng.between(2, 6),
		   "Trying to associate with " + in_network(ap, net, index));
	if (answered)
		b.after_ms(rng.between(3, 12), "Associated with " + ap);
}

// A connection's life: signal reports, then the device leaves, or the AP
// is lost after missed beacons.
void stay_connected(Block &b, Rng &rng, const std::string &ap)
{
	const long long span = rng.between(30, 7200) * 1000;
	const unsigned reports = rng.below(4);
	for (unsigned i = 0; i < reports; ++i)
		b.after_ms(span / (reports + 1),
			   "CTRL-EVENT-SIGNAL-CHANGE above=" +
				   std::to_string(rng.below(2)) + " signal=-" +
				   std::to_string(rng.between(45, 85)) +
				   " noise=-95 txrate=65000");
	if (rng.chance(70)) {
		b.after_ms(span / (reports + 1),
			   "CTRL-EVENT-DISCONNECTED bssid=" + ap +
				   " reason=3 locally_generated=1");
	} else {
		const unsigned losses = 1 + rng.below(3);
		for (unsigned i = 0; i < losses; ++i)
			b.after_ms(i == 0 ? span / (reports + 1) : 1024,
				   "CTRL-EVENT-BEACON-LOSS ");
		b.after_ms(rng.between(50, 500),
			   "CTRL-EVENT-DISCONNECTED bssid=" + ap +
				   " reason=4 locally_generated=1");
	}
	++b.tally.disconnections;
}

void connected(Block &b, Rng &rng, const std::string &ap)
{
	b.after_ms(rng.between(8, 40), "WPA: Key negotiation completed with " +
					       ap + " [PTK=CCMP GTK=CCMP]");
	b.after_ms(rng.between(1, 4), "CTRL-EVENT-CONNECTED - Connection to " +
					      ap + " completed [id=0 id_str=]");
	stay_connected(b, rng, ap);
}

void connect_peap(Block &b, Rng &rng, unsigned index)
{
	associate(b, rng, CORP, index, true);
	b.after_ms(rng.between(3, 10),
		   "CTRL-EVENT-EAP-STARTED EAP authentication started");
	b.after_ms(rng.between(2, 6),
		   "CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) "
		   "selected");
	b.after_ms(rng.between(120, 600),
		   "CTRL-EVENT-EAP-SUCCESS EAP authentication completed "
		   "successfully");
	connected(b, rng, bssid(CORP, index));
	++b.tally.peap;
}

void connect_psk(Block &b, Rng &rng, unsigned net, unsigned index)
{
	associate(b, rng, net, index, true);
	connected(b, rng, bssid(net, index));
	++b.tally.psk;
}

// The 4-way handshake never finishes: the AP drops the station (reason
// 15), the supplicant blames the key and backs off, longer each time.
void wrong_password(Block &b, Rng &rng, Device &d, unsigned index)
{
	const std::string ap = bssid(LAB, index);
	associate(b, rng, LAB, index, true);
	b.after_ms(rng.between(1000, 1100),
		   "CTRL-EVENT-DISCONNECTED bssid=" + ap + " reason=15");
	b.after_us(200, "WPA: 4-Way Handshake failed - pre-shared key may be "
			"incorrect");
	++d.lab_failures;
	const int backoff[] = {10, 10, 20, 30, 60, 120, 240, 480, 960};
	const int duration = backoff[std::min(d.lab_failures - 1, 8)];
	b.after_ms(1, "CTRL-EVENT-SSID-TEMP-DISABLED id=1 ssid=\"lab\" "
		      "auth_failures=" +
			      std::to_string(d.lab_failures) + " duration=" +
			      std::to_string(duration) + " reason=WRONG_KEY");
	++b.tally.wrong_password;
}

// The busy AP refuses the association; the device goes on to another.
void rejected_then_peap(Block &b, Rng &rng, unsigned other)
{
	associate(b, rng, CORP, BUSY_AP, false);
	b.after_ms(rng.between(10, 20),
		   "CTRL-EVENT-ASSOC-REJECT bssid=" + bssid(CORP, BUSY_AP) +
			   " status_code=17");
	++b.tally.rejected;
	b.after_ms(rng.between(100, 300), "CTRL-EVENT-SCAN-STARTED ");
	b.after_ms(rng.between(300, 900), "CTRL-EVENT-SCAN-RESULTS ");
	connect_peap(b, rng, other);
}

// Warehouse is out of range: each scan says so, and the scans of one
// stretch are one attempt.
void not_found(Block &b, Rng &rng)
{
	const unsigned scans = 1 + rng.below(3);
	for (unsigned i = 0; i < scans; ++i) {
		if (i > 0)
			b.after_ms(rng.between(5000, 10000),
				   "CTRL-EVENT-SCAN-STARTED ");
		b.after_ms(rng.between(300, 900), "CTRL-EVENT-SCAN-RESULTS ");
		b.after_ms(1, "CTRL-EVENT-NETWORK-NOT-FOUND ");
	}
	++b.tally.not_found;
}

// Associated, then dropped by the AP before the handshake began.
void dropped(Block &b, Rng &rng, unsigned index)
{
	associate(b, rng, GUEST, index, true);
	b.after_ms(rng.between(5, 50),
		   "CTRL-EVENT-DISCONNECTED bssid=" + bssid(GUEST, index) +
			   " reason=2");
	++b.tally.dropped;
}

enum Kind { PEAP, GUEST_PSK, LAB_PSK, REJECTED, NOT_FOUND, DROPPED };

// One stretch's kind, by the fleet's mix. Two stretches of warehouse
// scans in a row would be one attempt, so a second one is a PEAP try.
Kind draw_kind(Rng &rng, Kind last)
{
	const unsigned r = rng.below(100);
	if (r < 50)
		return PEAP;
	if (r < 65)
		return GUEST_PSK;
	if (r < 75)
		return LAB_PSK;
	if (r < 85)
		return REJECTED;
	if (r < 93)
		return last == NOT_FOUND ? PEAP : NOT_FOUND;
	return DROPPED;
}

Block make_block(Kind kind, Rng &rng, Device &d, long long at)
{
	Block b{at, {}, {}};
	const unsigned corp = (d.corp_near + rng.below(3)) % CORP_APS;
	const unsigned guest = (d.guest_near + rng.below(2)) % GUEST_APS;
	const unsigned lab = rng.below(LAB_APS);
	if (kind != NOT_FOUND)
		scan(b, rng);
	switch (kind) {
	case PEAP:
		connect_peap(b, rng, corp);
		break;
	case GUEST_PSK:
		connect_psk(b, rng, GUEST, guest);
		break;
	case LAB_PSK:
		if (d.wrong_lab_key)
			wrong_password(b, rng, d, lab);
		else
			connect_psk(b, rng, LAB, lab);
		break;
	case REJECTED:
		rejected_then_peap(b, rng, corp);
		break;
	case NOT_FOUND:
		b.at += rng.between(1000, 60000) * 1000000;
		b.after_ms(0, "CTRL-EVENT-SCAN-STARTED ");
		not_found(b, rng);
		break;
	case DROPPED:
		dropped(b, rng, guest);
		break;
	}
	return b;
}

// The process at the other end of the daemon's socket: the supplicant.
Sender supplicant(unsigned device)
{
	Sender s;
	s.conn = 1;
	s.known = true;
	s.pid = static_cast<int32_t>(1000 + device % 30000);
	s.uid = s.gid = 1010;
	strcpy(s.comm, "wpa_supplicant");
	return s;
}

// How many frames each of a device's older pieces holds: as a rotation
// at a fixed size leaves them, the same for each, the newest holding
// what is left, at least one.
unsigned long long older_piece(unsigned long long frames, unsigned pieces)
{
	const unsigned long long full = (frames + pieces - 1) / pieces;
	if (full * (pieces - 1) < frames)
		return full;
	return frames / pieces;
}

std::string piece_name(unsigned piece)
{
	return piece == 0 ? "frames.pcap"
			  : "frames.pcap." + std::to_string(piece);
}

void put_bytes(void *to, const char *bytes, size_t n)
{
	fwrite(bytes, 1, n, static_cast<FILE *>(to));
}

// A device's pieces, written oldest first; each ends full, and the next
// begins, as a rotation leaves them.
class DeviceCaptures {
public:
	DeviceCaptures(std::string dir, unsigned device,
		       unsigned long long frames, unsigned pieces)
		: dir_(std::move(dir)), sender_(supplicant(device)),
		  per_piece_(older_piece(frames, pieces)), piece_(pieces),
		  encoder_(dir_)
	{
	}
	~DeviceCaptures() { close(); }
	DeviceCaptures(const DeviceCaptures &) = delete;
	DeviceCaptures &operator=(const DeviceCaptures &) = delete;

	// False, with *why set, when the file cannot be written.
	bool add(const Event &e, std::string *why)
	{
		if ((file_ == nullptr ||
		     (in_piece_ == per_piece_ && piece_ > 0)) &&
		    !next_piece(why))
			return false;
		unsigned char frame[WIFI_FRAME_SIZE];
		event_frame(e.text, frame);
		const Record r{frame,
			       true,
			       {static_cast<time_t>(e.at / NS), e.at % NS},
			       &sender_};
		encoder_.add(r);
		++in_piece_;
		return true;
	}
	bool close(std::string *why = nullptr)
	{
		if (file_ == nullptr)
			return true;
		encoder_.stop();
		const bool ok = ferror(file_) == 0;
		const bool closed = fclose(file_) == 0;
		file_ = nullptr;
		if ((!ok || !closed) && why != nullptr)
			*why = "cannot write " + path_ + ": " + strerror(errno);
		return ok && closed;
	}
	// The newest piece's path.
	std::string newest() const { return dir_ + "/" + piece_name(0); }

private:
	bool next_piece(std::string *why)
	{
		if (!close(why))
			return false;
		--piece_;
		in_piece_ = 0;
		path_ = dir_ + "/" + piece_name(piece_);
		file_ = fopen(path_.c_str(), "we");
		if (file_ == nullptr) {
			*why = "cannot create " + path_ + ": " +
			       strerror(errno);
			return false;
		}
		setvbuf(file_, nullptr, _IOFBF, 1 << 20);
		return encoder_.start(put_bytes, file_, why);
	}

	std::string dir_, path_;
	Sender sender_;
	unsigned long long per_piece_, in_piece_ = 0;
	unsigned piece_; // the piece being written; the oldest first
	FILE *file_ = nullptr;
	CaptureEncoder encoder_;
};

struct Options {
	std::string out;
	unsigned devices = 0;
	unsigned long long frames = 0;
	uint64_t seed = 1;
	unsigned pieces = 1;
	long long cut = -1; // devices cut; -1: none, 0: the default share
	bool corrupt = false;
};

std::string device_name(unsigned device)
{
	char s[16];
	snprintf(s, sizeof s, "dev-%04u", device);
	return s;
}

// A device's frames, whole stretches while they fit, then the scans of
// an idle supplicant up to N.
bool write_device(const Options &o, unsigned device, bool wrong_lab_key,
		  Tally *tally, std::string *why)
{
	const std::string dir = o.out + "/" + device_name(device);
	if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
		*why = "cannot create " + dir + ": " + strerror(errno);
		return false;
	}
	Rng rng(o.seed * 0x2545f4914f6cdd1dULL + device);
	Device d{rng.below(CORP_APS), rng.below(GUEST_APS), wrong_lab_key};
	DeviceCaptures out(dir, device, o.frames, o.pieces);
	long long at = (T0 + rng.between(0, 3600)) * NS + rng.between(0, NS);
	unsigned long long left = o.frames;
	Kind last = PEAP;
	for (;;) {
		const Kind kind = draw_kind(rng, last);
		Block b = make_block(kind, rng, d, at);
		if (b.events.size() > left)
			break;
		for (const Event &e : b.events)
			if (!out.add(e, why))
				return false;
		left -= b.events.size();
		at = b.at;
		last = kind;
		tally->add(b.tally);
	}
	for (; left > 0; --left) {
		at += rng.between(1000, 30000) * 1000000;
		const bool started = left % 2 == 0;
		if (!out.add({at, started ? "wlan0 CTRL-EVENT-SCAN-STARTED "
					  : "wlan0 CTRL-EVENT-SCAN-RESULTS "},
			     why))
			return false;
	}
	return out.close(why);
}

// count of the devices 0 .. devices - 1, drawn without repeats, in order.
std::vector<unsigned> draw_devices(Rng &rng, unsigned devices, unsigned count)
{
	std::vector<unsigned> all(devices);
	for (unsigned i = 0; i < devices; ++i)
		all[i] = i;
	for (unsigned i = 0; i < count; ++i)
		std::swap(all[i], all[i + rng.below(devices - i)]);
	all.resize(count);
	std::sort(all.begin(), all.end());
	return all;
}

// Cuts a device's newest capture inside its last frame: a daemon
// stopped mid-write leaves it so.
bool cut_newest(const std::string &path, Rng &rng, std::string *why)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		*why = "cannot cut " + path + ": " + strerror(errno);
		return false;
	}
	const off_t frame_at =
		st.st_size - CAPTURE_RECORD + 16 + CAPTURE_HEADER;
	const off_t size = frame_at + 1 + rng.below(WIFI_FRAME_SIZE - 1);
	if (truncate(path.c_str(), size) != 0) {
		*why = "cannot cut " + path + ": " + strerror(errno);
		return false;
	}
	printf("cut %s %lld\n", path.c_str(), static_cast<long long>(size));
	return true;
}

// Bytes that are no capture in any form the decoder reads: no pcap or
// pcapng magic, a NUL in the head, not a whole number of bare frames.
bool write_garbage(const std::string &path, Rng &rng, std::string *why)
{
	std::vector<unsigned char> bytes(4096 + 100);
	for (unsigned char &c : bytes)
		c = static_cast<unsigned char>(rng.next());
	bytes[0] = 0;
	FILE *f = fopen(path.c_str(), "we");
	const bool ok =
		f != nullptr &&
		fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
		fclose(f) == 0;
	if (!ok)
		*why = "cannot write " + path + ": " + strerror(errno);
	printf("garbage %s\n", path.c_str());
	return ok;
}

void print_tally(const Options &o, const Tally &t)
{
	printf("devices %u\ncaptures %llu\nframes %llu\n", o.devices,
	       static_cast<unsigned long long>(o.devices) * o.pieces,
	       static_cast<unsigned long long>(o.devices) * o.frames);
	printf("attempts %llu\nconnected-peap %llu\nconnected-psk %llu\n"
	       "rejected %llu\nwrong-password %llu\nnot-found %llu\n"
	       "dropped %llu\ndisconnections %llu\n",
	       t.attempts(), t.peap, t.psk, t.rejected, t.wrong_password,
	       t.not_found, t.dropped, t.disconnections);
}

int write_fleet(const Options &o)
{
	if (mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST) {
		fprintf(stderr, "%s: cannot create %s: %s\n", PROG,
			o.out.c_str(), strerror(errno));
		return 1;
	}
	Rng fleet(o.seed ^ 0x6a09e667f3bcc908ULL);
	const std::vector<unsigned> wrong_key =
		draw_devices(fleet, o.devices, std::max(1U, o.devices / 8));
	Tally tally;
	std::string why;
	try {
		for (unsigned i = 0; i < o.devices; ++i) {
			const bool wrong = std::binary_search(
				wrong_key.begin(), wrong_key.end(), i);
			if (!write_device(o, i, wrong, &tally, &why))
				throw Failure(why);
		}
		print_tally(o, tally);
		if (o.cut >= 0) {
			const long long share = std::max(1U, o.devices / 50);
			const auto count =
				static_cast<unsigned>(std::min<long long>(
					o.cut == 0 ? share : o.cut, o.devices));
			for (unsigned i : draw_devices(fleet, o.devices, count))
				if (!cut_newest(o.out + "/" + device_name(i) +
							"/frames.pcap",
						fleet, &why))
					throw Failure(why);
		}
		const unsigned garbage = fleet.below(o.devices);
		if (o.corrupt &&
		    !write_garbage(o.out + "/" + device_name(garbage) + "/" +
					   piece_name(o.pieces),
				   fleet, &why))
			throw Failure(why);
	} catch (const Failure &f) {
		fprintf(stderr, "%s: %s\n", PROG, f.what());
		return 1;
	}
	return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
}

// A whole number option's value, or a usage error's status in *status.
bool number_option(const char *name, long long min, long long max,
		   long long *value, int *status)
{
	// getopt_long sets optarg for an option that requires its value.
	if (optarg != nullptr && whole_number(optarg, min, max, value))
		return true;
	*status = usage_error(PROG, USAGE, "%s takes %lld to %lld, not '%s'",
			      name, min, max, optarg);
	return false;
}

// The command line in *o: -1, or the exit status.
int parse(int argc, char **argv, Options *o)
{
	enum { DEVICES = 256, FRAMES, SEED, FILES, CUT, CORRUPT, HELP };
	static const option options[] = {
		{"devices", required_argument, nullptr, DEVICES},
		{"frames-per-device", required_argument, nullptr, FRAMES},
		{"seed", required_argument, nullptr, SEED},
		{"files-per-device", required_argument, nullptr, FILES},
		{"cut", optional_argument, nullptr, CUT},
		{"corrupt", no_argument, nullptr, CORRUPT},
		{"help", no_argument, nullptr, HELP},
		{nullptr, 0, nullptr, 0}};
	opterr = 0;
	int opt, status = -1;
	long long v = 0;
	while ((opt = getopt_long(argc, argv, ":h", options, nullptr)) != -1) {
		if (opt == ':')
			return usage_error(PROG, USAGE, "%s needs a value",
					   argv[optind - 1]);
		if (opt == '?')
			return usage_error(PROG, USAGE, "unknown option '%s'",
					   argv[optind - 1]);
		if (opt == 'h' || opt == HELP) {
			printf("%s%s", USAGE, ABOUT);
			return 0;
		}
		if (opt == CORRUPT) {
			o->corrupt = true;
			continue;
		}
		if (opt == CUT && optarg == nullptr) {
			o->cut = 0;
			continue;
		}
		const char *name = opt == DEVICES  ? "--devices"
				   : opt == FRAMES ? "--frames-per-device"
				   : opt == SEED   ? "--seed"
				   : opt == FILES  ? "--files-per-device"
						   : "--cut";
		const long long max = opt == DEVICES  ? 1000000
				      : opt == FRAMES ? 1000000000
				      : opt == FILES  ? 1000
						      : INT64_MAX;
		if (!number_option(name, opt == SEED ? 0 : 1, max, &v, &status))
			return status;
		if (opt == DEVICES)
			o->devices = static_cast<unsigned>(v);
		else if (opt == FRAMES)
			o->frames = static_cast<unsigned long long>(v);
		else if (opt == SEED)
			o->seed = static_cast<uint64_t>(v);
		else if (opt == FILES)
			o->pieces = static_cast<unsigned>(v);
		else
			o->cut = v;
	}
	if (argc - optind != 1)
		return usage_error(PROG, USAGE, "takes one OUT_DIR");
	o->out = argv[optind];
	if (o->devices == 0 || o->frames == 0)
		return usage_error(PROG, USAGE,
				   "needs --devices and --frames-per-device");
	if (o->pieces > o->frames)
		return usage_error(
			PROG, USAGE,
			"--files-per-device %u is more than the %llu "
			"frames of a device",
			o->pieces, o->frames);
	return -1;
}

} // namespace

int main(int argc, char **argv)
{
	Options o;
	const int status = parse(argc, argv, &o);
	return status >= 0 ? status : write_fleet(o);
}
