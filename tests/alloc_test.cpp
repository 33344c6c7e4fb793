// The library's heap use: none for an EVENT once standard output has
// printed once, one buffer for a BLACKBOX with a message, and a record
// that still goes out when that buffer cannot be had. This binary replaces
// malloc to count allocations and to fail one on request.
#include "harness.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

namespace {
bool counting;
size_t allocations;
size_t fail_size; // the next allocation of this size fails
} // namespace

INTERPOSE void *malloc(size_t size)
{
	if (fail_size != 0 && size == fail_size) {
		fail_size = 0;
		errno = ENOMEM;
		return nullptr;
	}
	allocations += counting;
	return __libc_malloc(size);
}

INTERPOSE void *calloc(size_t n, size_t size)
{
	allocations += counting;
	return __libc_calloc(n, size);
}

INTERPOSE void *realloc(void *p, size_t size)
{
	allocations += counting;
	return __libc_realloc(p, size);
}

namespace {

// The heap allocations that fn makes (the test's log capture is off).
template <typename Fn> size_t allocations_of(Fn fn)
{
	log_capturing = false;
	allocations = 0;
	counting = true;
	fn();
	counting = false;
	log_capturing = true;
	return allocations;
}

class Heap : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		write_file(WIFI_DEFAULT_LIST, "^EVT-A^WPA-EVENT-BLACKBOX^");
		listener = std::make_unique<Listener>();
	}
	std::unique_ptr<Listener> listener;
};

TEST_F(Heap, OrdinaryEventsAllocateNothing)
{
	StdoutCapture out;
	EVENT("wlan0 EVT-A first", 0); // start-up, connect, first print
	const int conn = listener->accept_conn();
	EXPECT_EQ(allocations_of([] {
			  for (int i = 0; i < 30; ++i) {
				  EVENT("wlan0 EVT-A listed", 0);
				  EVENT("wlan0 EVT-Z unlisted", 0);
				  EVENT("wlan0 EVT-Z forced", 1);
			  }
		  }),
		  0u);
	EXPECT_EQ(read_bytes(conn, 61 * WIFI_FRAME_SIZE).size(),
		  61u * WIFI_FRAME_SIZE);
}

TEST_F(Heap, BlackboxAllocatesOnlyItsFormattingBuffer)
{
	StdoutCapture out;
	BLACKBOX("Warm", 1, nullptr); // start-up, connect, first print
	EXPECT_EQ(
		allocations_of([] { BLACKBOX("Scan", 2, "n=%d %s", 3, "x"); }),
		1u);
	EXPECT_EQ(allocations_of([] { BLACKBOX("Scan", 2, nullptr); }), 0u);
	// A report refiled from a line copies its message: nothing to format.
	EXPECT_EQ(allocations_of([] {
			  EVENT("WPA-EVENT-BLACKBOX BLACKBOX | [title] : T "
				"[logtype] : 1 "
				"[msg] : m",
				0);
		  }),
		  0u);
}

TEST_F(Heap, BlackboxOutOfMemorySendsTheRecordWithoutMessageOrLine)
{
	log_entries().clear();
	StdoutCapture out;
	fail_size = 257;
	BLACKBOX("Scan", 2, "n=%d", 3);
	EXPECT_EQ(fail_size, 0u) << "the buffer was never asked for";
	EXPECT_TRUE(
		diag_matches(out.finish(), {lit("wifi_event_socket_open \n")}));
	for (const LogEntry &e : log_entries())
		EXPECT_NE(e.tag, "WifiBlackbox") << e.text;

	int conn = listener->accept_conn();
	const wifi_event_record f =
		frame_at(read_bytes(conn, WIFI_FRAME_SIZE), 0);
	EXPECT_STREQ(f.title, "Scan");
	EXPECT_STREQ(f.msg, "");
	EXPECT_EQ(f.logtype, 2);
}

} // namespace
