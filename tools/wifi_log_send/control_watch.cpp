#include "control_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// What changes a control socket (its name made, moved or removed) or the
// directory itself (removed or moved away).
static const uint32_t WATCHED = IN_CREATE | IN_MOVED_TO | IN_DELETE |
				IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF |
				IN_MOVE_SELF;

std::string directory_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The identity of the directory at path; false when there is none.
static bool directory_at(const std::string &path, dev_t *dev, ino_t *ino)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return false;
	*dev = st.st_dev;
	*ino = st.st_ino;
	return true;
}

bool is_directory(const std::string &path)
{
	dev_t dev;
	ino_t ino;
	return directory_at(path, &dev, &ino);
}

// dir itself, or the nearest of its parents that is there.
static std::string nearest_existing(std::string dir)
{
	while (!is_directory(dir) && dir != "/" && dir != ".")
		dir = directory_of(dir);
	return dir;
}

control_watch::~control_watch()
{
	if (fd_ >= 0)
		close(fd_);
}

bool control_watch::open(const std::vector<std::string> &sockets)
{
	for (const std::string &path : sockets) {
		dirs_.push_back(directory_of(path));
		names_.push_back(path.substr(path.rfind('/') + 1));
	}
	fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd_ < 0)
		return false;
	watch_all();
	return true;
}

// Watches each directory that is there, and the nearest parent of each
// that is not; again until nothing came meanwhile, so that a directory
// made between the look and the watch is not missed.
void control_watch::watch_all()
{
	std::set<std::string> wanted = wanted_now();
	for (int round = 0; round < 8; ++round) {
		watch_only(wanted);
		std::set<std::string> again = wanted_now();
		if (again == wanted)
			return;
		wanted = std::move(again);
	}
}

// Each directory, or the nearest of its parents that is there, and the
// parent of that one too: a directory's own watch does not see it removed
// while something still holds it, its parent's does, at once.
std::set<std::string> control_watch::wanted_now() const
{
	std::set<std::string> wanted;
	for (const std::string &dir : dirs_) {
		const std::string there = nearest_existing(dir);
		wanted.insert(there);
		wanted.insert(directory_of(there));
	}
	return wanted;
}

void control_watch::watch_only(const std::set<std::string> &wanted)
{
	for (auto it = watches_.begin(); it != watches_.end();) {
		dev_t dev;
		ino_t ino;
		// A directory made anew at a watched path is another one.
		const bool same = directory_at(it->first, &dev, &ino) &&
				  dev == it->second.dev &&
				  ino == it->second.ino;
		if (wanted.count(it->first) == 0 || !same) {
			inotify_rm_watch(fd_, it->second.wd);
			it = watches_.erase(it);
		} else {
			++it;
		}
	}
	for (const std::string &path : wanted) {
		watched w;
		if (watches_.count(path) != 0 ||
		    !directory_at(path, &w.dev, &w.ino))
			continue;
		w.wd = inotify_add_watch(fd_, path.c_str(), WATCHED);
		if (w.wd >= 0)
			watches_[path] = w;
	}
}

static unsigned name_change_of(uint32_t mask)
{
	unsigned change = 0;
	if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0)
		change |= NAME_MADE;
	if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
		change |= NAME_REMOVED;
	return change;
}

void control_watch::take_event(const inotify_event &e,
			       std::vector<unsigned> *changes)
{
	auto it = watches_.begin();
	while (it != watches_.end() && it->second.wd != e.wd)
		++it;
	if (it == watches_.end())
		return;
	if ((e.mask & IN_IGNORED) != 0) {
		watches_.erase(it); // the watch is gone with its directory
		return;
	}
	const unsigned change = name_change_of(e.mask);
	if (change == 0 || e.len == 0)
		return;
	for (size_t i = 0; i < dirs_.size(); ++i)
		if (dirs_[i] == it->first && names_[i] == e.name)
			(*changes)[i] |= change;
}

bool control_watch::take_changes(std::vector<unsigned> *changes)
{
	changes->assign(dirs_.size(), 0);
	if (fd_ < 0)
		return false;
	alignas(inotify_event) char buf[4096];
	bool changed = false;
	ssize_t n;
	while ((n = read(fd_, buf, sizeof buf)) > 0) {
		changed = true;
		for (ssize_t at = 0; at < n;) {
			const auto *e = reinterpret_cast<const inotify_event *>(
				buf + at);
			take_event(*e, changes);
			at += static_cast<ssize_t>(sizeof *e + e->len);
		}
	}
	if (changed)
		watch_all();
	return changed;
}
