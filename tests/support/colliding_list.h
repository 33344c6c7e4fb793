// A filter list built to collide in the index's hash as it was before it
// took a seed of the process's own: what a list prepared ahead of time
// against a known hash looks like. Shared by the tests and the bench.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// The unseeded hash of four-byte names, and the slot it gave in a table of
// 16384.
inline size_t unseeded_slot(const char *name)
{
	const uint64_t mix = 0x9e3779b97f4a7c15U;
	uint64_t tail = 0;
	for (int i = 0; i < 4; ++i)
		tail = tail << 8 | static_cast<unsigned char>(name[i]);
	const uint64_t h = (4 * mix ^ tail) * mix;
	return static_cast<uint32_t>(h ^ h >> 32) & 16383;
}

// The first count four-letter names, all of them or only those whose slot
// was one of 0..99.
inline std::vector<std::string> four_letter_names(size_t count, bool colliding)
{
	static const char letters[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	const unsigned base = sizeof letters - 1;
	std::vector<std::string> out;
	char name[5] = "";
	for (unsigned k = 0; out.size() < count; ++k) {
		for (unsigned i = 0, v = k; i < 4; ++i, v /= base)
			name[i] = letters[v % base];
		if (!colliding || unseeded_slot(name) < 100)
			out.emplace_back(name);
	}
	return out;
}

inline std::vector<std::string> colliding_names(size_t count)
{
	return four_letter_names(count, true);
}

// A list of the first 5119 names: "^NAME^NAME...^", 25596 bytes. Any
// names after those are absent from it.
enum { COLLIDING_ENTRIES = 5119 };

inline std::string colliding_list(const std::vector<std::string> &names)
{
	std::string list = "^";
	for (size_t i = 0; i < COLLIDING_ENTRIES && i < names.size(); ++i)
		list += names[i] + "^";
	return list;
}
