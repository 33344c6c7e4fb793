// --timeline: the attempts of a capture drawn as plain SVG, one lane per
// interface, each attempt a bar coloured by its outcome.
#pragma once

#include "attempts.h"

#include <string>
#include <vector>

// The attempts one picture draws; those past it are counted and said.
constexpr size_t TIMELINE_ATTEMPTS_DRAWN = 10000;

class Timeline {
public:
	void add(const Attempt &a);
	// Writes the picture to path; false (errno set) when it cannot.
	bool write(const std::string &path) const;
	size_t drawn() const { return kept_.size(); }
	unsigned long long left_out() const { return left_out_; }

private:
	std::vector<Attempt> kept_;
	unsigned long long left_out_ = 0; // past TIMELINE_ATTEMPTS_DRAWN
	unsigned long long untimed_ = 0;  // no time to place them by
};

// A text for XML, whatever its bytes: the markup characters as entities,
// well-formed UTF-8 as it is, and each control byte or byte outside
// well-formed UTF-8 as the four characters \xHH.
std::string xml_text(const std::string &text);
