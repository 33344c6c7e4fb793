// What the tools say when the library's fixed paths are not there: a
// build without a root has the device's own paths, which a host lacks.
#pragma once

#include "wifi_paths.h"

#include <stdio.h>
#include <sys/stat.h>

#include <initializer_list>

// Prints one line on standard error when path, one of the build's fixed
// paths, is missing: which build this is, and what to use instead.
// Returns whether it did.
inline bool say_if_fixed_path_missing(const char *prog, const char *path)
{
	struct stat st;
	if (stat(path, &st) == 0)
		return false;
	if (WIFILOG_ROOT[0] == '\0')
		fprintf(stderr,
			"%s: %s is missing: this build has the device's paths; "
			"on a host use a rooted build, such as the \"host\" "
			"preset's (cmake --workflow --preset host)\n",
			prog, path);
	else
		fprintf(stderr,
			"%s: %s is missing: lay out this build's root with "
			"tools/lay_out_root.sh %s\n",
			prog, path, WIFILOG_ROOT);
	return true;
}

// Says so for the first missing one of what the library needs before it
// can deliver: the default list, the working list's directory and the
// socket's directory.
inline void say_if_fixed_paths_missing(const char *prog)
{
	for (const char *path :
	     {WIFI_DEFAULT_LIST, WIFI_WORKING_DIR, WIFI_SOCKET_DIR})
		if (say_if_fixed_path_missing(prog, path))
			return;
}
