#include "decode.h"

#include "failure.h"
#include "frames/frames.h"
#include "messages.h"
#include "report.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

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

// The file's name as messages give it.
std::string name_of(const std::string &path)
{
	return path == "-" ? "standard input" : path;
}

} // namespace

int decode(const Options &opt)
{
	std::vector<std::string> paths{opt.decode_path};
	paths.insert(paths.end(), opt.decode_more.begin(),
		     opt.decode_more.end());
	// The first is opened before the report starts: a file that is no
	// capture prints nothing.
	auto in = std::make_unique<CaptureReader>(paths[0], name_of(paths[0]));
	Report report(opt, nullptr);
	Decoding d;
	bool with_senders = false; // a file whose packets name connections
	for (size_t i = 0; i < paths.size(); ++i) {
		if (i > 0) {
			if (report.count_reached())
				break;
			in = std::make_unique<CaptureReader>(paths[i],
							     name_of(paths[i]));
		}
		read_all(opt, *in, d, report);
		with_senders |= !in->frames_alone();
		if (in->log() && in->lines_skipped() > 0)
			say("%s is a supplicant's log: %llu of its lines "
			    "skipped, neither blank nor a supplicant's",
			    name_of(paths[i]).c_str(), in->lines_skipped());
	}
	end_of_frames(opt, report);
	report.finish(-1);
	Totals &t = report.totals;
	t.connections_known = with_senders;
	t.connections = d.connections.size();
	t.skipped = d.skipped;
	t.rest_unread = report.count_reached();
	if (opt.stats)
		report.print_counts();
	report.print_summary();
	drain({&error_output()}, -1);
	return 0;
}
