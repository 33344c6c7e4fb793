// The --stats table: frames per name and per process, most first.
#pragma once

#include "record.h"

#include <map>
#include <string>

class Counts {
public:
	void add(const Record &r);
	// Both tables on standard error.
	void print() const;

private:
	std::map<std::string, unsigned long long> by_name_, by_process_;
};
