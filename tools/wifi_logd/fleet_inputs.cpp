#include "fleet_inputs.h"

#include "failure.h"
#include "messages.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

using ByDevice = std::map<std::string, std::vector<std::string>>;

struct Gathering {
	ByDevice by_device;
	unsigned long long captures = 0, unreadable = 0, again = 0;
	// The files taken, by device and inode: one reached twice (named
	// and below a directory named, or through a link) is read once.
	std::set<std::pair<dev_t, ino_t>> files;
};

// The last name of a path, "/" kept for the root itself.
std::string last_name(const std::string &path)
{
	const size_t end = path.find_last_not_of('/');
	if (end == std::string::npos)
		return "/";
	const size_t slash = path.rfind('/', end);
	return path.substr(slash == std::string::npos ? 0 : slash + 1,
			   end - (slash == std::string::npos ? 0 : slash + 1) +
				   1);
}

// The name of a directory as a device: its own name, once its path is
// made whole ("." and ".." name no device).
std::string device_of_directory(const std::string &dir)
{
	char whole[PATH_MAX];
	if (realpath(dir.c_str(), whole) != nullptr)
		return last_name(whole);
	return last_name(dir);
}

std::string directory_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

void add(Gathering &g, const std::string &device, const std::string &path)
{
	struct stat st;
	if (path != "-" && stat(path.c_str(), &st) == 0 &&
	    !g.files.insert({st.st_dev, st.st_ino}).second) {
		++g.again;
		return;
	}
	g.by_device[device].push_back(path);
	++g.captures;
}

void unreadable(Gathering &g, const std::string &what, int err)
{
	++g.unreadable;
	say("cannot read %s: %s", what.c_str(), error_text(err).c_str());
}

// The names in a directory, sorted; false (errno set) when it cannot be
// read.
bool names_in(const std::string &dir, std::vector<std::string> *names)
{
	std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
	if (!d)
		return false;
	errno = 0;
	while (const dirent *e = readdir(d.get())) {
		if (e->d_name[0] != '.')
			names->emplace_back(e->d_name);
		errno = 0;
	}
	if (errno != 0)
		return false;
	std::sort(names->begin(), names->end());
	return true;
}

// Every file below dir, depth first in the order of names. The walk keeps
// a stack of directories, not a frame per level, so no depth overflows.
void walk(Gathering &g, const std::string &top)
{
	std::vector<std::string> pending{top};
	while (!pending.empty()) {
		const std::string dir = std::move(pending.back());
		pending.pop_back();
		std::vector<std::string> names;
		if (!names_in(dir, &names)) {
			unreadable(g, dir, errno);
			continue;
		}
		const std::string device = device_of_directory(dir);
		std::vector<std::string> below;
		for (const std::string &name : names) {
			std::string path = dir;
			if (path.back() != '/')
				path += '/';
			path += name;
			struct stat st;
			if (lstat(path.c_str(), &st) != 0) {
				unreadable(g, path, errno);
				continue;
			}
			if (S_ISDIR(st.st_mode))
				below.push_back(path);
			else if (S_ISREG(st.st_mode) ||
				 (S_ISLNK(st.st_mode) &&
				  stat(path.c_str(), &st) == 0 &&
				  S_ISREG(st.st_mode)))
				add(g, device, path);
		}
		// Walked in the order of names: the stack takes them last
		// first.
		pending.insert(pending.end(), below.rbegin(), below.rend());
	}
}

void take(Gathering &g, const std::string &path)
{
	if (path == "-") {
		add(g, "", path);
		return;
	}
	struct stat st;
	if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		walk(g, path);
	else
		// Whatever it is, opening it says what is wrong with it.
		add(g, device_of_directory(directory_of(path)), path);
}

void take_list(Gathering &g, const std::string &list)
{
	const bool standard_input = list == "-";
	FILE *f = standard_input ? stdin : fopen(list.c_str(), "re");
	if (f == nullptr)
		throw Failure("cannot read the list " + list + ": " +
			      error_text(errno));
	char *line = nullptr;
	size_t size = 0;
	ssize_t n;
	while ((n = getline(&line, &size, f)) > 0) {
		std::string path(line, static_cast<size_t>(n));
		while (!path.empty() &&
		       (path.back() == '\n' || path.back() == '\r'))
			path.pop_back();
		if (!path.empty())
			take(g, path);
	}
	const int err = ferror(f) != 0 ? errno : 0;
	free(line);
	if (!standard_input)
		fclose(f);
	if (err != 0)
		throw Failure("cannot read the list " + list + ": " +
			      error_text(err));
}

} // namespace

FleetInputs gather_inputs(const std::vector<std::string> &paths,
			  const std::string &list)
{
	Gathering g;
	for (const std::string &path : paths)
		take(g, path);
	if (!list.empty())
		take_list(g, list);
	FleetInputs in;
	in.captures = g.captures;
	in.unreadable = g.unreadable;
	in.again = g.again;
	for (auto &[device, found] : g.by_device)
		in.devices.push_back({device, std::move(found)});
	return in;
}
