#include "decode.h"

#include "failure.h"
#include "frames/frames.h"
#include "messages.h"
#include "report.h"

#include <set>
#include <string>

namespace {

// What a decode counts of the packets it reads.
struct Decoding {
	unsigned long long packets = 0; // read so far, of any link type
	unsigned long long skipped = 0; // of other link types
	std::set<uint64_t> connections; // the ids the packets carry
};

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
		say("packet %llu: not a frame of this capture's version",
		    d.packets);
		return;
	}
	d.connections.insert(sender.conn);
	if (p.time.tv_nsec < 0 || p.time.tv_nsec >= 1000000000) {
		++report.totals.malformed;
		say("packet %llu: an impossible time: %ld ns past a second",
		    d.packets, p.time.tv_nsec);
		return;
	}
	report.frame({p.data + at, true, p.time, &sender});
}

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
	const Sender unknown; // conn 0: frames alone keep no sender
	while (!report.count_reached()) {
		CapturePacket p;
		const CaptureReader::Result r = in.next(&p);
		if (r == CaptureReader::END)
			return;
		if (r == CaptureReader::FAILED) {
			if (in.torn() > 0)
				report.torn(in.torn(), unknown.conn);
			end_of_frames(opt, report);
			report.finish(-1);
			throw Failure(in.error());
		}
		if (in.frames_alone())
			report.frame({p.data, p.timed, p.time, &unknown});
		else
			take_packet(d, report, p);
		report.keep_up();
	}
}

} // namespace

int decode(const Options &opt)
{
	const std::string name =
		opt.decode_path == "-" ? "standard input" : opt.decode_path;
	CaptureReader in(opt.decode_path, name);
	Report report(opt, nullptr);
	Decoding d;
	read_all(opt, in, d, report);
	end_of_frames(opt, report);
	report.finish(-1);
	Totals &t = report.totals;
	t.connections_known = !in.frames_alone();
	t.connections = d.connections.size();
	t.skipped = d.skipped;
	t.rest_unread = report.count_reached();
	if (opt.stats)
		report.print_counts();
	if (in.log())
		say("%s is a supplicant's log: %llu of its lines skipped, "
		    "neither blank nor a supplicant's",
		    name.c_str(), in.lines_skipped());
	report.print_summary();
	drain({&error_output()}, -1);
	return 0;
}
