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
	unsigned long long not_taken = 0, hidden = 0;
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

// A path as messages show it: each byte that is not printable ASCII as
// \xHH (a name may hold line breaks and a terminal's escapes), and its
// middle left out past 200 bytes, so that what is said of it (why it
// cannot be read) fits on the line.
} // namespace

std::string shown_path(const std::string &path)
{
	static const char HEX[] = "0123456789abcdef";
	std::string shown;
	for (const char c : path) {
		const auto b = static_cast<unsigned char>(c);
		if (b >= 0x20 && b < 0x7f) {
			shown += c;
		} else {
			shown += "\\x";
			shown += HEX[b >> 4];
			shown += HEX[b & 15];
		}
	}
	constexpr size_t MOST = 200, END = 60;
	if (shown.size() <= MOST)
		return shown;
	return shown.substr(0, MOST - END - 3) + "..." +
	       shown.substr(shown.size() - END);
}

namespace {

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
	say("cannot read %s: %s", shown_path(what).c_str(),
	    error_text(err).c_str());
}

// The names in a directory, sorted, but those that start with a dot,
// counted in *hidden; false (errno set) when it cannot be read.
bool names_in(const std::string &dir, std::vector<std::string> *names,
	      unsigned long long *hidden)
{
	std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
	if (!d)
		return false;
	errno = 0;
	while (const dirent *e = readdir(d.get())) {
		if (e->d_name[0] != '.')
			names->emplace_back(e->d_name);
		else if (strcmp(e->d_name, ".") != 0 &&
			 strcmp(e->d_name, "..") != 0)
			++*hidden;
		errno = 0;
	}
	if (errno != 0)
		return false;
	std::sort(names->begin(), names->end());
	return true;
}

// An entry of a directory that is no capture to read, said by name (one
// whose name starts with a dot is only counted).
void not_taken(Gathering &g, const std::string &path, const char *what)
{
	++g.not_taken;
	say("%s is not read: %s", shown_path(path).c_str(), what);
}

// What an entry of a directory is, and where it goes: a directory to walk,
// a file to read, or neither.
void take_entry(Gathering &g, const std::string &path,
		const std::string &device, std::vector<std::string> *below)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		unreadable(g, path, errno);
		return;
	}
	if (S_ISDIR(st.st_mode)) {
		below->push_back(path);
		return;
	}
	if (S_ISREG(st.st_mode)) {
		add(g, device, path);
		return;
	}
	if (!S_ISLNK(st.st_mode)) {
		not_taken(g, path, "not a file (a FIFO, socket or device)");
		return;
	}
	if (stat(path.c_str(), &st) != 0)
		not_taken(g, path, "a link to nothing");
	else if (S_ISDIR(st.st_mode))
		not_taken(g, path,
			  "a link to a directory, which is not walked (a "
			  "link may make a loop): name that directory");
	else if (S_ISREG(st.st_mode))
		add(g, device, path);
	else
		not_taken(g, path, "a link to what is not a file");
}

// Every file below top, depth first in the order of names. The walk keeps
// a stack of directories, not a frame per level, so no depth overflows;
// the device of each directory below the top is its own name.
void walk(Gathering &g, const std::string &top)
{
	struct Dir {
		std::string path, device;
	};
	std::vector<Dir> pending{{top, device_of_directory(top)}};
	while (!pending.empty()) {
		const Dir dir = std::move(pending.back());
		pending.pop_back();
		std::vector<std::string> names;
		if (!names_in(dir.path, &names, &g.hidden)) {
			unreadable(g, dir.path, errno);
			continue;
		}
		std::vector<std::string> below;
		for (const std::string &name : names) {
			std::string path = dir.path;
			if (path.back() != '/')
				path += '/';
			path += name;
			take_entry(g, path, dir.device, &below);
		}
		// Walked in the order of names: the stack takes them last
		// first.
		for (auto it = below.rbegin(); it != below.rend(); ++it)
			pending.push_back({*it, last_name(*it)});
	}
}

void take(Gathering &g, const std::string &path)
{
	if (path == "-") {
		add(g, "", path);
		return;
	}
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		unreadable(g, path, errno);
	else if (S_ISDIR(st.st_mode))
		walk(g, path);
	else
		// Whatever it is, opening it says what is wrong with it.
		add(g, device_of_directory(directory_of(path)), path);
}

void take_list(Gathering &g, const std::string &list, bool null_ended)
{
	const bool standard_input = list == "-";
	FILE *f = standard_input ? stdin : fopen(list.c_str(), "re");
	if (f == nullptr)
		throw Failure("cannot read the list " + list + ": " +
			      error_text(errno));
	char *line = nullptr;
	size_t size = 0;
	ssize_t n;
	const char end = null_ended ? '\0' : '\n';
	while ((n = getdelim(&line, &size, static_cast<unsigned char>(end),
			     f)) > 0) {
		std::string path(line, static_cast<size_t>(n));
		if (!path.empty() && path.back() == end)
			path.pop_back();
		if (!null_ended && !path.empty() && path.back() == '\r')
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
			  const std::string &list, bool null_ended)
{
	Gathering g;
	for (const std::string &path : paths)
		take(g, path);
	if (!list.empty())
		take_list(g, list, null_ended);
	FleetInputs in;
	in.captures = g.captures;
	in.unreadable = g.unreadable;
	in.again = g.again;
	in.not_taken = g.not_taken;
	in.hidden = g.hidden;
	for (auto &[device, found] : g.by_device)
		in.devices.push_back({device, std::move(found)});
	return in;
}
