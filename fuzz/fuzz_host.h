// The host side that the sink's fuzz targets share: the rooted tree with
// a default list, a listening daemon socket, standard output sent away.
#pragma once

#include "wifi_paths.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

// Lays out the tree with list as the default list; returns the daemon's
// listening socket (non-blocking). Any failure aborts.
inline int fuzz_host_setup(const char *list)
{
	std::filesystem::remove_all(WIFILOG_ROOT);
	for (const char *p :
	     {WIFI_DEFAULT_LIST, WIFI_WORKING_LIST, WIFI_LOG_SOCKET})
		std::filesystem::create_directories(
			std::filesystem::path(p).parent_path());
	FILE *f = fopen(WIFI_DEFAULT_LIST, "w");
	if (f == nullptr)
		abort();
	fputs(list, f);
	fclose(f);

	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, WIFI_LOG_SOCKET);
	const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	const auto *name = reinterpret_cast<sockaddr *>(&addr);
	if (bind(listener, name, sizeof addr) != 0 || listen(listener, 4) != 0)
		abort();
	if (freopen("/dev/null", "w", stdout) == nullptr)
		abort();
	return listener;
}

// The connection the library writes to now: a new one waiting on the
// listener replaces conn, which is closed (the library reconnected).
inline int fuzz_current_connection(int listener, int conn)
{
	const int next = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
	if (next < 0)
		return conn;
	if (conn >= 0)
		close(conn);
	return next;
}
