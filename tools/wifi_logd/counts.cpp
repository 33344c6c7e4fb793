/*
 * Tallies frames under text keys built as each one is added, so printing only has to sort the
 * rows.
 */
#include "counts.h"

#include "answers/answers.h"
#include "messages.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::map<std::string, unsigned long long>;

// All senders not known share one row, while a pid seen under two names gets two.
std::string process_of(const Sender &s)
{
	if (!s.known)
		return "sender not captured";
	return "pid " + std::to_string(s.pid) + " uid " +
	       std::to_string(s.uid) + " " + quoted(s.comm);
}

void print_table(const char *heading, const Table &t)
{
	std::vector<std::pair<std::string, unsigned long long>> rows(t.begin(),
								     t.end());
	// The map yields rows in key order, and a stable sort keeps that order among equal counts.
	std::stable_sort(rows.begin(), rows.end(),
			 [](const auto &a, const auto &b) {
				 return a.second > b.second;
			 });
	say("%s", heading);
	for (const auto &row : rows)
		say_row("%10llu  %s", row.second, row.first.c_str());
}

} // namespace

void Counts::add(const FrameView &v, const Sender &sender)
{
	// The prefix keeps an event and a black-box title of the same name apart.
	++by_name_[(v.is_event ? "event " : "blackbox ") + quoted(v.name)];
	++by_process_[process_of(sender)];
}

void Counts::print() const
{
	print_table("frames per name (black-box reports per title):", by_name_);
	print_table("frames per process:", by_process_);
}
