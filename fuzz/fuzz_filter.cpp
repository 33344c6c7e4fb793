// The sink's filter against findstr, with the host writing into Logevent
// between events. An input is a list (up to its first newline) laid into
// Logevent, then steps: 'w' OFFSET VALUE writes one byte of Logevent (two
// bytes of offset, little-endian), anything else is an event whose name
// is the next bytes up to a space. An event must reach the socket exactly
// when findstr finds its name in Logevent as it stands.
#include "fuzz_host.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

static int listener = -1;
static int conn = -1;

extern "C" __attribute__((visibility("default"))) int __android_log_print(
	int, const char *, const char *, ...)
{
	return 1;
}

// Frames that arrived since the last call.
static size_t frames_arrived()
{
	conn = fuzz_current_connection(listener, conn);
	size_t bytes = 0;
	char buf[4 * WIFI_FRAME_SIZE];
	ssize_t n;
	while (conn >= 0 && (n = recv(conn, buf, sizeof buf, 0)) > 0)
		bytes += static_cast<size_t>(n);
	return bytes / WIFI_FRAME_SIZE;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	listener = fuzz_host_setup("^start^");
	EVENT("wlan0 start x", 0); // start-up: it loads Logevent
	if (frames_arrived() != 1)
		abort();
	return 0;
}

static void event_with(const std::string &name)
{
	const std::string line = "wlan0 " + name + " x";
	const bool cut = !name.empty() && name.size() < WIFI_NAME_SIZE;
	const bool want = cut && findstr(Logevent, name.c_str()) >= 0;
	// A line with the black-box mark is refiled as a report as well.
	const bool report =
		line.find("WPA-EVENT-BLACKBOX ") != std::string::npos;
	EVENT(line.c_str(), 0);
	if (frames_arrived() != (want ? 1U : 0U) + (report ? 1U : 0U))
		abort(); // the filter and findstr disagree
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *p = reinterpret_cast<const char *>(data);
	const char *end = p + size;
	const char *eol = static_cast<const char *>(memchr(p, '\n', size));
	const size_t list_len =
		eol != nullptr ? static_cast<size_t>(eol - p) : size;
	memset(Logevent, 0, sizeof Logevent);
	memcpy(Logevent, p,
	       list_len < WIFI_LIST_MAX ? list_len : WIFI_LIST_MAX);
	p += list_len + (eol != nullptr);

	while (p < end) {
		if (*p == 'w' && end - p >= 4) {
			const size_t at =
				(static_cast<unsigned char>(p[1]) |
				 static_cast<unsigned char>(p[2]) << 8) %
				(WIFI_LIST_MAX + 1);
			Logevent[at] = p[3];
			p += 4;
			continue;
		}
		const char *space = static_cast<const char *>(
			memchr(p, ' ', static_cast<size_t>(end - p)));
		const char *stop = space != nullptr ? space : end;
		std::string name(p, static_cast<size_t>(stop - p));
		name = name.substr(0, name.find('\0')); // a line ends at a NUL
		event_with(name);
		p = stop + (space != nullptr);
	}
	return 0;
}
