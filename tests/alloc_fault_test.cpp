// BLACKBOX when its formatting buffer cannot be had: this binary
// interposes malloc and fails one allocation on request.
#include "harness.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

extern "C" void *__libc_malloc(size_t size);

namespace {
size_t fail_size; // the next allocation of this size fails
}

INTERPOSE void *malloc(size_t size)
{
	if (fail_size != 0 && size == fail_size) {
		fail_size = 0;
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_malloc(size);
}

namespace {

TEST(BlackboxOutOfMemory, RecordGoesOnWithoutMessageOrPrintedLine)
{
	reset_root();
	write_file(WIFI_DEFAULT_LIST, "");
	Listener daemon;
	log_entries().clear();

	StdoutCapture out;
	fail_size = 257;
	BLACKBOX("Scan", 2, "n=%d", 3);
	EXPECT_EQ(fail_size, 0u) << "the buffer was never asked for";
	EXPECT_TRUE(diag_matches(out.finish(), {lit("wifi_event_socket_open \n")}));
	for (const LogEntry &e : log_entries())
		EXPECT_NE(e.tag, "WifiBlackbox") << e.text;

	int conn = daemon.accept_conn();
	const wifi_event_record f = frame_at(read_bytes(conn, WIFI_FRAME_SIZE), 0);
	EXPECT_STREQ(f.title, "Scan");
	EXPECT_STREQ(f.msg, "");
	EXPECT_EQ(f.logtype, 2);
}

} // namespace
