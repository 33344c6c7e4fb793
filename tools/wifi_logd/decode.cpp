#include "decode.h"

#include "failure.h"
#include "fleet_inputs.h"
#include "frames/frames.h"
#include "messages.h"
#include "report.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a decode counts of the packets it reads.
struct Decoding {
	// How its messages name the capture: "" when it reads one, "PATH: "
	// when many.
	std::string prefix;
	unsigned long long packets = 0; // read so far, of any link type
	unsigned long long skipped = 0; // of other link types
	std::set<uint64_t> connections; // the ids the packets carry
};

bool timed_before(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec ||
	       (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The file's next packet. One of the daemon's link type goes to the
// report, its sender and frame; one that is not of this capture's version,
// or whose time cannot be, is a message and counts as malformed. Others
// are skipped.
void take_packet(Decoding &d, Report &report, const CapturePacket &p)
{
	++d.packets;
	if (p.linktype != CAPTURE_LINKTYPE) {
		++d.skipped;
		return;
	}
	Sender sender;
	size_t at;
	if (p.caplen != p.len ||
	    !capture_sender(p.data, p.caplen, &sender, &at)) {
		++report.totals.malformed;
		say("%spacket %llu: not a frame of this capture's version",
		    d.prefix.c_str(), d.packets);
		return;
	}
	d.connections.insert(sender.conn);
	if (p.time.tv_nsec < 0 || p.time.tv_nsec >= 1000000000) {
		++report.totals.malformed;
		say("%spacket %llu: an impossible time: %ld ns past a second",
		    d.prefix.c_str(), d.packets, p.time.tv_nsec);
		return;
	}
	report.frame({p.data + at, true, p.time, &sender});
}

void take(Decoding &d, Report &report, const CaptureReader &in,
	  const CapturePacket &p)
{
	static const Sender unknown; // conn 0: frames alone keep no sender
	if (in.frames_alone())
		report.frame({p.data, p.timed, p.time, &unknown});
	else
		take_packet(d, report, p);
}

// The file's name as messages give it.
std::string name_of(const std::string &path)
{
	return path == "-" ? "standard input" : path;
}

void say_lines_skipped(const CaptureReader &in, const std::string &path)
{
	if (in.log() && in.lines_skipped() > 0)
		say("%s is a supplicant's log: %llu of its lines skipped, "
		    "neither blank nor a supplicant's",
		    shown_path(name_of(path)).c_str(), in.lines_skipped());
}

// --- One capture, or one stream of them ---

// The frames are all in: the attempts still open end, and the timeline is
// drawn.
void end_of_frames(const Options &opt, Report &report)
{
	report.end_attempts();
	report.write_timeline(opt.timeline_path);
}

// Every packet up to the end, or to --count. A capture that fails part-way
// has what came before it written out first: the lines, the attempts (the
// open ones ended), the timeline.
void read_all(const Options &opt, CaptureReader &in, Decoding &d,
	      Report &report)
{
	while (!report.count_reached()) {
		CapturePacket p;
		const CaptureReader::Result r = in.next(&p);
		if (r == CaptureReader::END)
			return;
		if (r == CaptureReader::FAILED) {
			if (in.torn() > 0)
				report.torn(in.torn(), 0);
			end_of_frames(opt, report);
			report.finish(-1);
			throw Failure(in.error());
		}
		take(d, report, in, p);
		report.keep_up();
	}
}

void print_counts(const Options &opt, const Report &report)
{
	if (opt.stats)
		report.print_counts();
	report.print_summary();
	drain({&error_output()}, -1);
}

// One capture, or a rotation's set named in its order: --decode as it was
// before many captures.
int decode_one(const Options &opt)
{
	// Opened before the report starts: a file that is no capture prints
	// nothing.
	CaptureReader in(opt.decode_path, name_of(opt.decode_path));
	Report report(opt, nullptr);
	Decoding d;
	read_all(opt, in, d, report);
	say_lines_skipped(in, opt.decode_path);
	end_of_frames(opt, report);
	report.write_fleet_views();
	report.finish(-1);
	Totals &t = report.totals;
	t.connections_known = !in.frames_alone();
	t.connections = d.connections.size();
	t.skipped = d.skipped;
	t.rest_unread = report.count_reached();
	print_counts(opt, report);
	return 0;
}

// --- Many captures ---

// What reading one device's captures found, beyond the report's totals.
struct DeviceRead {
	unsigned long long failed = 0;	    // captures not read in full
	unsigned long long empty = 0;	    // captures that hold no frame
	unsigned long long overlapping = 0; // frames skipped, see below
	unsigned long long connections = 0;
	unsigned long long skipped = 0;
	bool with_senders = false;
	bool timed = false; // first and last are set
	timespec first{}, last{};
	// The last time of each interface's frames (black-box reports: "").
	std::map<std::string, timespec> last_of;
	// Its messages, when another thread read it.
	std::vector<std::string> messages;
	unsigned long long messages_past = 0;
};

// The time of a capture's first timed packet, to order a device's
// captures by; false when it has none or cannot be read (its reading then
// says why).
bool first_time(const std::string &path, timespec *t)
{
	if (path == "-")
		return false;
	try {
		CaptureReader in(path, path);
		CapturePacket p;
		while (in.next(&p) == CaptureReader::PACKET)
			if (p.timed) {
				*t = p.time;
				return true;
			}
	} catch (const Failure &) {
	}
	return false;
}

// A rotation's number of a capture: N for FILE.N, 0 for FILE. The higher
// the number, the older the file.
unsigned long rotation_number(const std::string &path)
{
	const size_t dot = path.rfind('.');
	if (dot == std::string::npos || dot + 1 == path.size() ||
	    path.find_first_not_of("0123456789", dot + 1) != std::string::npos)
		return 0;
	return strtoul(path.c_str() + dot + 1, nullptr, 10);
}

// A device's captures in the order of their first times, a rotation's
// older files first where times are equal (frames of one burst share
// theirs); those without a time after, in the order named.
std::vector<std::string> in_time_order(const std::vector<std::string> &paths)
{
	struct Keyed {
		bool timed;
		timespec t;
		unsigned long rotation;
		const std::string *path;
	};
	std::vector<Keyed> keyed;
	keyed.reserve(paths.size());
	for (const std::string &path : paths) {
		Keyed k{false, {}, rotation_number(path), &path};
		k.timed = first_time(path, &k.t);
		keyed.push_back(k);
	}
	std::stable_sort(keyed.begin(), keyed.end(),
			 [](const Keyed &a, const Keyed &b) {
				 if (a.timed != b.timed)
					 return a.timed;
				 if (!a.timed)
					 return false;
				 if (timed_before(a.t, b.t))
					 return true;
				 return !timed_before(b.t, a.t) &&
					a.rotation > b.rotation;
			 });
	std::vector<std::string> ordered;
	ordered.reserve(keyed.size());
	for (const Keyed &k : keyed)
		ordered.push_back(*k.path);
	return ordered;
}

// Where a capture's frames of one interface stand against what the
// device's earlier captures held of it, once its first is read.
enum class Place { OVERLAPS, FOLLOWS };

// The interfaces whose last times a device keeps: past them, the rest
// share one, as a capture of hostile names cannot grow it.
constexpr size_t OVERLAP_INTERFACES = 1024;

// A device's time span grows with each timed packet taken, and the last
// time of the packet's interface.
void widen(DeviceRead &r, const std::string &iface, const timespec &t)
{
	if (!r.timed || timed_before(t, r.first))
		r.first = t;
	if (!r.timed || timed_before(r.last, t))
		r.last = t;
	r.timed = true;
	auto it = r.last_of.find(iface);
	if (it == r.last_of.end()) {
		if (r.last_of.size() >= OVERLAP_INTERFACES)
			it = r.last_of.emplace("", t).first;
		else
			it = r.last_of.emplace(iface, t).first;
	}
	if (timed_before(it->second, t))
		it->second = t;
}

// Whether a packet of iface at t is one a capture overlapping the
// earlier ones repeats; the capture's place for iface is set by its first
// packet of it.
bool overlaps(const std::map<std::string, timespec> &earlier,
	      std::map<std::string, Place> &places, const std::string &iface,
	      const timespec &t)
{
	auto last = earlier.find(iface);
	if (last == earlier.end() && earlier.size() >= OVERLAP_INTERFACES)
		last = earlier.find("");
	if (last == earlier.end())
		return false;
	auto place = places.find(iface);
	if (place == places.end())
		place = places.emplace(iface, timed_before(t, last->second)
						      ? Place::OVERLAPS
						      : Place::FOLLOWS)
				.first;
	return place->second == Place::OVERLAPS &&
	       !timed_before(last->second, t);
}

// The interface a packet's event names, "" for a black-box report or a
// packet that is no frame: what a capture's overlap is judged by.
std::string interface_of(const CaptureReader &in, const CapturePacket &p)
{
	const unsigned char *frame = p.data;
	if (!in.frames_alone()) {
		Sender sender;
		size_t at;
		if (p.linktype != CAPTURE_LINKTYPE || p.caplen != p.len ||
		    !capture_sender(p.data, p.caplen, &sender, &at))
			return "";
		frame = p.data + at;
	}
	const FrameView v = view_frame(frame);
	return v.fault == nullptr && v.is_event
		       ? std::string(event_interface(v.text))
		       : "";
}

// The packets of one capture of a device, to its end, its failure or
// --count. Where a capture's first frame of an interface is before the
// last time read of that interface from the device's earlier captures,
// it overlaps them: one daemon writes a device's capture, so that is a
// copy of frames already read (the capture twice, or the supplicant's own
// log beside it), and its frames of that interface up to that time are
// skipped and counted rather than counted twice. Frames of an interface
// the earlier ones did not hold, or that begin at that time or later (a
// rotation's next file, whose first frames may share the last one's time),
// are all read. The attempts' capture is this one from its first frame
// taken.
CaptureReader::Result read_packets(CaptureReader &in, const std::string &path,
				   bool printing, Decoding &d, Report &report,
				   DeviceRead &r, unsigned long long *packets)
{
	const std::map<std::string, timespec> earlier = r.last_of;
	std::map<std::string, Place> places;
	unsigned long long overlapping = 0;
	bool begun = false;
	CapturePacket p;
	CaptureReader::Result got = CaptureReader::END;
	while (!report.count_reached()) {
		got = in.next(&p);
		if (got != CaptureReader::PACKET)
			break;
		++*packets;
		const std::string iface =
			p.timed ? interface_of(in, p) : std::string();
		if (p.timed && !earlier.empty() &&
		    overlaps(earlier, places, iface, p.time)) {
			++overlapping;
			continue;
		}
		if (!begun) {
			report.begin_capture(path);
			begun = true;
		}
		if (p.timed)
			widen(r, iface, p.time);
		take(d, report, in, p);
		if (printing)
			report.keep_up();
	}
	if (overlapping > 0)
		say("%s overlaps the device's earlier captures: %llu of its "
		    "frames, at or before their last time of the same "
		    "interface, skipped",
		    shown_path(name_of(path)).c_str(), overlapping);
	r.overlapping += overlapping;
	return got;
}

// One capture of a device: one that cannot be read to its end is said and
// counted, and the device's next capture is read.
void read_capture(const std::string &path, bool printing, Report &report,
		  DeviceRead &r)
{
	Decoding d;
	d.prefix = shown_path(name_of(path)) + ": ";
	try {
		CaptureReader in(path, shown_path(name_of(path)));
		unsigned long long packets = 0;
		const CaptureReader::Result got = read_packets(
			in, path, printing, d, report, r, &packets);
		r.with_senders |= !in.frames_alone();
		if (got == CaptureReader::FAILED) {
			report.begin_capture(path);
			if (in.torn() > 0)
				report.torn(in.torn(), 0);
			throw Failure(in.error());
		}
		say_lines_skipped(in, path);
		// An empty file reads as a capture of no frame: said, as a
		// device with nothing in it would otherwise pass unseen.
		if (packets == 0) {
			++r.empty;
			say("%s holds no frame",
			    shown_path(name_of(path)).c_str());
		}
	} catch (const Failure &f) {
		++r.failed;
		say("%s", f.what());
	}
	r.connections += d.connections.size();
	r.skipped += d.skipped;
}

// printing: the report writes its lines as they come (on the main thread
// only).
void read_device(const DeviceCaptures &dev, bool printing, Report &report,
		 DeviceRead &r)
{
	report.begin_device(dev.device);
	for (const std::string &path : in_time_order(dev.paths))
		if (!report.count_reached())
			read_capture(path, printing, report, r);
	report.end_device();
}

// The views of attempts alone (--summary, --grid) read devices on many
// threads: nothing is printed until the end, and each device's messages
// wait for the ones before it.
bool on_many_threads(const Options &opt)
{
	return (opt.summary || !opt.grid_path.empty()) && !opt.attempts &&
	       opt.timeline_path.empty() && !opt.stats;
}

unsigned threads_for(const Options &opt, size_t devices)
{
	unsigned n = opt.jobs;
	if (n == 0) {
		const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
		n = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
	}
	return static_cast<unsigned>(std::min<size_t>(n, devices));
}

// The devices read on many threads are taken into the report that prints
// in their order, whatever the order they are done in: a summary past its
// bound of keys lumps the ones that come last, so the same must come last
// whatever the threads. A device done before those ahead of it waits.
class InOrder {
public:
	InOrder(Report &into, size_t devices) : into_(into), done_(devices) {}
	void done(size_t k, std::unique_ptr<Report> r)
	{
		const std::lock_guard<std::mutex> lock(taking_);
		done_[k] = std::move(r);
		while (next_ < done_.size() && done_[next_]) {
			into_.take_in(*done_[next_]);
			done_[next_].reset();
			++next_;
		}
	}

private:
	std::mutex taking_; // guards into_, done_ and next_
	Report &into_;
	std::vector<std::unique_ptr<Report>> done_;
	size_t next_ = 0;
};

// Each thread reads the next device not yet taken into a report of its
// own, which then joins the one that prints.
void read_on_threads(const Options &opt, const FleetInputs &in,
		     std::vector<DeviceRead> &reads, Report &report)
{
	const unsigned n = threads_for(opt, in.devices.size());
	std::atomic<size_t> next{0};
	InOrder in_order(report, in.devices.size());
	std::vector<std::thread> threads;
	for (unsigned i = 0; i < n; ++i)
		threads.emplace_back([&] {
			size_t k;
			while ((k = next++) < in.devices.size()) {
				auto mine = std::make_unique<Report>(
					opt, nullptr, Report::PART_OF_ANOTHER);
				HeldMessages held;
				read_device(in.devices[k], false, *mine,
					    reads[k]);
				reads[k].messages = std::move(held.lines);
				reads[k].messages_past = held.past;
				in_order.done(k, std::move(mine));
			}
		});
	for (std::thread &t : threads)
		t.join();
	for (size_t k = 0; k < in.devices.size(); ++k)
		HeldMessages::write(reads[k].messages, reads[k].messages_past,
				    shown_path(name_of(in.devices[k].device)));
}

// Devices whose times lie more than a day from the others': its clock, or
// theirs, is likely wrong. The middle device's middle time is the fleet's.
unsigned long long clocks_apart(const FleetInputs &in,
				const std::vector<DeviceRead> &reads)
{
	std::vector<time_t> middles;
	for (const DeviceRead &r : reads)
		if (r.timed)
			middles.push_back(r.first.tv_sec +
					  (r.last.tv_sec - r.first.tv_sec) / 2);
	if (middles.size() < 2)
		return 0;
	const auto middle = middles.begin() +
			    static_cast<std::ptrdiff_t>(middles.size() / 2);
	std::nth_element(middles.begin(), middle, middles.end());
	const time_t fleet = *middle;
	constexpr time_t DAY = 86400;
	unsigned long long apart = 0;
	for (size_t k = 0; k < reads.size(); ++k) {
		const DeviceRead &r = reads[k];
		if (!r.timed || (r.first.tv_sec - DAY <= fleet &&
				 fleet <= r.last.tv_sec + DAY))
			continue;
		++apart;
		say("device %s: its times (%s to %s) lie more than a day from "
		    "the other devices' (about %s): a clock is likely wrong; "
		    "its attempts count, placed by its own times",
		    quoted(in.devices[k].device).c_str(),
		    utc_time(r.first).c_str(), utc_time(r.last).c_str(),
		    utc_time(timespec{fleet, 0}).c_str());
	}
	return apart;
}

// The end of a decode of many: what was read, and what was not.
void say_fleet(const FleetInputs &in, const std::vector<DeviceRead> &reads,
	       unsigned long long apart)
{
	unsigned long long failed = 0, empty = 0, overlapping = 0;
	for (const DeviceRead &r : reads) {
		failed += r.failed;
		empty += r.empty;
		overlapping += r.overlapping;
	}
	say("captures %llu of %zu devices, not read in full %llu, empty %llu, "
	    "paths unreadable %llu, reached twice %llu, not taken %llu "
	    "(and %llu hidden), frames overlapping skipped %llu, devices "
	    "with clocks apart %llu",
	    in.captures, in.devices.size(), failed, empty, in.unreadable,
	    in.again, in.not_taken, in.hidden, overlapping, apart);
}

int decode_fleet(const Options &opt)
{
	std::vector<std::string> paths;
	if (!opt.decode_path.empty())
		paths.push_back(opt.decode_path);
	paths.insert(paths.end(), opt.decode_more.begin(),
		     opt.decode_more.end());
	const FleetInputs in =
		gather_inputs(paths, opt.files_from, opt.null_ended);
	if (in.captures == 0)
		throw Failure("no capture to read: the paths given hold no "
			      "file");
	Report report(opt, nullptr);
	std::vector<DeviceRead> reads(in.devices.size());
	if (on_many_threads(opt)) {
		read_on_threads(opt, in, reads, report);
	} else {
		for (size_t k = 0; k < in.devices.size(); ++k) {
			read_device(in.devices[k], true, report, reads[k]);
		}
	}
	end_of_frames(opt, report);
	report.write_fleet_views();
	report.finish(-1);
	Totals &t = report.totals;
	t.connections_known = false;
	unsigned long long failed = 0;
	for (const DeviceRead &r : reads) {
		t.connections += r.connections;
		t.skipped += r.skipped;
		t.connections_known |= r.with_senders;
		failed += r.failed;
	}
	t.rest_unread = report.count_reached();
	const unsigned long long apart = clocks_apart(in, reads);
	print_counts(opt, report);
	say_fleet(in, reads, apart);
	drain({&error_output()}, -1);
	return failed > 0 || in.unreadable > 0 ? 1 : 0;
}

bool is_directory(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int decode(const Options &opt)
{
	const bool many = !opt.decode_more.empty() || !opt.files_from.empty() ||
			  is_directory(opt.decode_path);
	return many ? decode_fleet(opt) : decode_one(opt);
}
