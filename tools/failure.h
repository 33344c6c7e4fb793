// The one error the tools' parts raise for a failure that ends the
// program: its text is what the program says. Only the part that owns
// what the program holds (its socket's name and lock, its outputs)
// catches it, writes out, says it and ends.
#pragma once

#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
public:
	// fixed_path: the build's fixed path the failure is at, when it is
	// one, so that the program can say what to use when it is missing.
	explicit Failure(const std::string &what,
			 const char *fixed_path = nullptr)
		: std::runtime_error(what), fixed_path_(fixed_path)
	{
	}
	const char *fixed_path() const { return fixed_path_; }

private:
	const char *fixed_path_;
};
