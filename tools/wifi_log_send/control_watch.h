// The directories of the control sockets, watched with inotify, so that a
// supplicant's socket that appears, goes or is replaced is seen at once.
// A supplicant removes its whole control directory at a clean stop, and
// the watch goes with it: a missing directory's nearest existing parent
// is watched instead, until it is back, and whatever is watched, its
// parent too.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// What happened to a socket's name, as bits.
enum name_change : unsigned {
	NAME_MADE = 1,	  // made, or moved there
	NAME_REMOVED = 2, // removed, or moved away
};

class control_watch {
public:
	control_watch() = default;
	~control_watch();
	control_watch(const control_watch &) = delete;
	control_watch &operator=(const control_watch &) = delete;

	// Watches the directories of these control sockets; false when
	// inotify is not there (the bridge then only retries).
	bool open(const std::vector<std::string> &sockets);

	// The descriptor to poll; -1 when not open.
	int fd() const { return fd_; }

	// Reads what the watches saw and watches each directory again (or
	// its parent); true when anything changed, so that the caller looks
	// at its sockets. (*changes)[i] holds the name_change bits of what
	// happened to the i-th socket's name meanwhile.
	bool take_changes(std::vector<unsigned> *changes);

	// Watches each directory again (or its parent), as after a change:
	// for the bridge's retries, so that a watch lost in a race (a tree
	// removed and made again faster than its events are read) is set
	// again within one retry.
	void watch_again()
	{
		if (fd_ >= 0)
			watch_all();
	}

private:
	void watch_all();
	std::set<std::string> wanted_now() const;
	void watch_only(const std::set<std::string> &wanted);

	void take_event(const inotify_event &e, std::vector<unsigned> *changes);

	int fd_ = -1;
	std::vector<std::string> dirs_;	 // each socket's directory
	std::vector<std::string> names_; // and its name in it
	struct watched {
		int wd;
		dev_t dev; // the directory watched at the path
		ino_t ino;
	};
	std::map<std::string, watched> watches_;
};

// The directory a control socket's path lies in ("." for a bare name).
std::string directory_of(const std::string &path);

// Whether a directory is there at path.
bool is_directory(const std::string &path);
