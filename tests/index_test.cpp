// The filter's index against lists built to collide in its hash: for a
// seed known to the builder of the list, and for the process's own seed.
// The index's answers are findstr's, whichever way each is found.
#include "wifi_index.h"
#include "wifi_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Five-letter names whose look-ups start in slots 0..7 under ix's seed.
std::vector<std::string> colliding_names(const name_index &ix, size_t count)
{
	std::vector<std::string> out;
	char name[6] = "";
	for (unsigned k = 0; out.size() < count; ++k) {
		for (unsigned i = 0, v = k; i < 5; ++i, v /= 26)
			name[i] = static_cast<char>('A' + v % 26);
		if (index_home(&ix, name, 5) < 8)
			out.emplace_back(name);
	}
	return out;
}

std::string list_of(const std::vector<std::string> &names)
{
	std::string list = "^";
	for (const std::string &n : names)
		list += n + "^";
	return list;
}

size_t slots_taken(const name_index &ix)
{
	size_t taken = 0;
	for (uint16_t slot : ix.slots)
		taken += slot != 0;
	return taken;
}

// Every entry, and names of the same homes that are absent, as findstr
// answers for them.
void expect_findstr_answers(const name_index &ix, const std::string &list,
			    const std::vector<std::string> &names)
{
	for (const std::string &n : names)
		EXPECT_EQ(index_find(&ix, n.c_str(), n.size()),
			  findstr(list.c_str(), n.c_str()))
			<< n;
}

name_index ix; // too large for a test's stack

TEST(Index, EntriesPastTheProbeBoundAreFoundThroughFindstr)
{
	ix.seed = 12345;
	const std::vector<std::string> all = colliding_names(ix, 400);
	const std::vector<std::string> listed(all.begin(), all.begin() + 300);
	const std::string list = list_of(listed) + "CTRL-EVENT-CONNECTED^";
	index_build(&ix, list.c_str());

	// The run from the homes stops at the bound: the rest are left out.
	EXPECT_LE(slots_taken(ix), size_t{INDEX_PROBES} + 8);
	expect_findstr_answers(ix, list, all);
	EXPECT_EQ(index_find(&ix, "CTRL-EVENT-CONNECTED", 20),
		  findstr(list.c_str(), "CTRL-EVENT-CONNECTED"));
	EXPECT_EQ(index_find(&ix, "CTRL-EVENT-ABSENT", 17), -1);
}

TEST(Index, TheProcessSeedSpreadsAListBuiltForAnother)
{
	ix.seed = 12345;
	const std::vector<std::string> names = colliding_names(ix, 300);
	const std::string list = list_of(names);

	index_seed(&ix);
	index_build(&ix, list.c_str());
	EXPECT_EQ(slots_taken(ix), names.size()) << "every entry has its slot";
	expect_findstr_answers(ix, list, names);
}

TEST(Index, SeedsDifferFromOneStartToTheNext)
{
	static name_index a, b;
	index_seed(&a);
	index_seed(&b);
	EXPECT_NE(a.seed, b.seed);
}

} // namespace
