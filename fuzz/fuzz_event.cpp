// Supplicant lines of any bytes into EVENT, with the sink delivering to a
// real listening socket; every frame that arrives must be whole and keep
// the frame layout.
#include "frames/frames.h"
#include "fuzz_host.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

static int listener = -1;
static int conn = -1;

// The system log goes nowhere, after formatting as the real one would.
extern "C" __attribute__((visibility("default"))) int __android_log_print(
	int, const char *, const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	return 1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	listener = fuzz_host_setup(
		"^EVT-A^WPA-EVENT-BLACKBOX^CTRL-EVENT-CONNECTED^^x^");
	return 0;
}

// Reads every frame queued on the connection and checks it.
static void check_frames()
{
	conn = fuzz_current_connection(listener, conn);
	if (conn < 0)
		return;
	unsigned char frame[WIFI_FRAME_SIZE];
	for (;;) {
		ssize_t n = recv(conn, frame, sizeof frame, MSG_WAITALL);
		if (n <= 0)
			return;
		if (n != WIFI_FRAME_SIZE || frame_fault(frame) != nullptr)
			abort(); // a torn or malformed frame
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const int force = data[0] & 1;
	// One call a line; lines may hold any byte but NUL, which ends them.
	std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
	size_t start = 0;
	while (start <= input.size()) {
		size_t end = input.find('\n', start);
		if (end == std::string::npos)
			end = input.size();
		const std::string line = input.substr(start, end - start);
		EVENT(line.c_str(), force);
		check_frames();
		start = end + 1;
	}
	return 0;
}
