// Any bytes as a supplicant's log, line by line, through the reader of its
// forms and the attempt view: no crash, and every attempt well-formed: an
// outcome and class of the view's own, no negative duration, a line that
// is one line.
#include "answers/answers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

namespace {

bool one_of(const char *v, std::initializer_list<const char *> set)
{
	for (const char *s : set)
		if (strcmp(v, s) == 0)
			return true;
	return false;
}

void check(const Attempt &a)
{
	if (!one_of(a.outcome, {"connected", "failed", "ended"}) ||
	    !one_of(a.klass, {"none", "roam", "association rejected",
			      "association timed out", "authentication failure",
			      "SSID temporarily disabled", "network not found",
			      "disconnected", "superseded", "unknown"}))
		abort();
	if (a.timed && ms_between(a.start, a.end) < 0)
		abort();
	for (const StageTime &s : a.stages)
		if (a.timed && ms_between(a.start, s.at) < 0)
			abort();
	for (const bool json : {false, true}) {
		std::string line;
		attempt_line(a, json, &line);
		if (line.empty() || line.back() != '\n' ||
		    line.find('\n') != line.size() - 1)
			abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string_view in(reinterpret_cast<const char *>(data), size);
	Attempts view(true);
	size_t start = 0;
	while (start < in.size()) {
		size_t end = in.find('\n', start);
		if (end == std::string_view::npos)
			end = in.size();
		const LogLine l =
			read_log_line(in.substr(start, end - start), 2027);
		if (l.kind == LogLine::SUPPLICANT) {
			const std::string text = library_line(l);
			const timespec t{
				static_cast<time_t>(l.micros / 1000000),
				static_cast<long>(l.micros % 1000000) * 1000};
			view.event(text.data(), text.size(), l.timed, t);
		}
		start = end + 1;
	}
	view.close_all();
	for (const Attempt &a : view.ended())
		check(a);
	return 0;
}
