// The --stats table: frames per name and per process, most first.
#pragma once

#include "frames/frames.h"

#include <map>
#include <string>

class Counts {
public:
	// A well-formed frame, by its view, from sender.
	void add(const FrameView &v, const Sender &sender);
	// Both tables on standard error.
	void print() const;

private:
	std::map<std::string, unsigned long long> by_name_, by_process_;
};
