// The daemon connection and the frames written to it, against a real
// listening socket at the library's socket path.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Expected diagnostics, matched as whole texts on standard output and in the system log alike, so
// the space before the newline in the first two counts.
const std::string OPEN_LINE = "wifi_event_socket_open \n";
const std::string CLOSE_LINE = "wifi_event_socket_close \n";
const std::string CONNECT_FAILED = "Failed to connect socket\n";

class SocketClient : public ::testing::Test {
protected:
	// Clears the file tree and the recorded log, but not sockfd: the connection state is whatever
	// the process already holds.
	void SetUp() override
	{
		reset_root();
		log_entries().clear();
	}
};

// Opens against a fresh listener and returns the daemon's end.
int connect_to(Listener &daemon)
{
	// EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
	// returns a value. The client can connect before the daemon accepts, since the kernel queues
	// the connection on the listening socket; that lets one thread play both ends.
	EXPECT_EQ(wifi_event_socket_open(), 0);
	EXPECT_GT(sockfd, 0);
	return daemon.accept_conn();
}

// The result is shorter than a frame if the read comes up short, so callers check its size before
// they look at offsets.
std::string send_and_receive(int conn, const wifi_event_record &rec)
{
	EXPECT_EQ(wifi_event_socket_send(&rec), 0);
	return read_bytes(conn, WIFI_FRAME_SIZE);
}

bool fd_is_open(int fd)
{
	// F_GETFD only reads the descriptor's flags and fails on a closed number, so the probe changes
	// nothing.
	return fcntl(fd, F_GETFD) != -1;
}

TEST_F(SocketClient, SendWithoutConnectionIsQuiet)
{
	wifi_event_record rec{};
	StdoutCapture out;
	// Zero is the state before any open in this process; a failed open or a close leaves -1
	// instead. This check therefore needs a process in which no earlier test has opened a
	// connection.
	EXPECT_EQ(sockfd, 0);
	EXPECT_EQ(wifi_event_socket_send(&rec), 0);
	EXPECT_EQ(out.finish(), "");
	EXPECT_TRUE(log_entries().empty());
}

TEST_F(SocketClient, OpenWithoutDaemonFailsAndRetriesFromScratch)
{
	for (int attempt = 0; attempt < 2; ++attempt) {
		StdoutCapture out;
		EXPECT_EQ(wifi_event_socket_open(), -1);
		EXPECT_EQ(sockfd, -1);
		std::vector<int> lines;
		EXPECT_TRUE(diag_matches(out.finish(),
					 {lit(OPEN_LINE), lit(CONNECT_FAILED),
					  err_line("wifi_event_send")},
					 &lines));
		// Each print shows the line of its own statement.
		ASSERT_EQ(lines.size(), 3u);
		// Ties the printed number to the statement holding this literal, so the text searched for
		// must match the spelling in that source, escapes included.
		EXPECT_EQ(lines[0],
			  source_line_of("wifi_event_send.cpp",
					 "\"wifi_event_socket_open \\n\""));
		EXPECT_EQ(lines[1],
			  source_line_of("wifi_event_send.cpp",
					 "\"Failed to connect socket\\n\""));
	}
	const std::vector<std::string> texts = log_texts("wifi_log");
	// Two attempts of three lines each; the second attempt prints the full set again.
	ASSERT_EQ(texts.size(), 6u);
	EXPECT_EQ(texts[0], OPEN_LINE);
	EXPECT_EQ(texts[1], CONNECT_FAILED);
	EXPECT_TRUE(std::regex_match(texts[2],
				     std::regex(err_line("wifi_event_send"))))
		<< texts[2];
}

TEST_F(SocketClient, RefusedConnectRemovesTheStaleName)
{
	{
		Listener stale;
	} // closed: the name now refuses connections
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, WIFI_LOG_SOCKET);
	// Binding creates the name on disk, and it succeeds only if the name is not there already.
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr),
		  0);
	// Closing a bound socket does not remove its name, so the open below meets a refused
	// connection rather than a missing file.
	close(fd); // bound, never listening, left on disk
	ASSERT_TRUE(file_exists(WIFI_LOG_SOCKET));

	StdoutCapture out;
	EXPECT_EQ(wifi_event_socket_open(), -1);
	EXPECT_FALSE(file_exists(WIFI_LOG_SOCKET));
}

TEST_F(SocketClient, ConnectedSocketIsCloseOnExec)
{
	Listener daemon;
	StdoutCapture out;
	connect_to(daemon);
	// Without this flag, a program the host executes would inherit the connection and could hold
	// it open after the host closes it.
	EXPECT_TRUE(fcntl(sockfd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(SocketClient, SuccessfulOpenPrintsOnlyItsLine)
{
	Listener daemon;
	StdoutCapture out;
	connect_to(daemon);
	EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE)}));
	EXPECT_EQ(log_texts("wifi_log"), std::vector<std::string>{OPEN_LINE});
}

TEST_F(SocketClient, SecondOpenReplacesTheConnection)
{
	Listener daemon;
	StdoutCapture out;
	int first = connect_to(daemon);
	int second = connect_to(daemon);
	ASSERT_GE(second, 0);
	// The first connection was closed: its daemon end reads end of stream.
	EXPECT_EQ(read_bytes(first, 1), "");

	wifi_event_record rec{};
	strcpy(rec.event, "EVT");
	EXPECT_EQ(send_and_receive(second, rec).size(),
		  size_t{WIFI_FRAME_SIZE});
}

TEST_F(SocketClient, CloseEndsTheConnectionAndLaterSendsAreQuiet)
{
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);
	wifi_event_socket_close();
	EXPECT_EQ(sockfd, -1);
	EXPECT_EQ(read_bytes(conn, 1), ""); // end of stream

	wifi_event_record rec{};
	// With sockfd at -1 a send succeeds and prints nothing, just as it does at the initial 0; the
	// line check below would show any extra output.
	EXPECT_EQ(wifi_event_socket_send(&rec), 0);
	wifi_event_socket_close(); // not connected: only the line
	EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE), lit(CLOSE_LINE),
						lit(CLOSE_LINE)}));
}

// Frames: whatever the record holds, 728 bytes in the record layout.
TEST_F(SocketClient, SupplicantFrameCarriesOnlyItsFieldGroup)
{
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);

	wifi_event_record rec;
	// Filling every byte first means that a zero found in the frame was put there by the send, not
	// left over from the record.
	memset(&rec, 'R', sizeof rec); // reserved bytes and terminators too
	rec.event[256] = '\0';
	rec.name[99] = '\0';
	// Four different bytes, so a shifted or reordered force would show.
	rec.force = 0x01020304;
	// Zero selects the supplicant group: event, name and force. Any non-zero value tested below
	// selects title and msg instead.
	rec.logtype = 0;
	const std::string f = send_and_receive(conn, rec);
	ASSERT_EQ(f.size(), size_t{WIFI_FRAME_SIZE});

	EXPECT_EQ(f.substr(0, 256), std::string(256, 'R'));
	EXPECT_EQ(f[256], '\0');
	EXPECT_EQ(f.substr(257, 99), std::string(99, 'R'));
	// The name field covers bytes 257 to 356, so 356 is its terminator here; reserved bytes follow
	// up to force at 360.
	EXPECT_TRUE(all_zero(f, 356, 359));
	EXPECT_EQ(frame_at(f, 0).force, 0x01020304);
	EXPECT_TRUE(all_zero(f, 364, 723)) << "title, msg and reserved";
	EXPECT_EQ(frame_at(f, 0).logtype, 0);
}

TEST_F(SocketClient, NameFillingItsWholeFieldEndsAtTheReservedBytes)
{
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);

	wifi_event_record rec{};
	// All 100 bytes are sent, unlike a 101-byte title, which is cut to 100; a reader finds the end
	// of this name only in the zero at byte 357.
	memset(rec.name, 'n', sizeof rec.name); // no terminator in the field
	const std::string f = send_and_receive(conn, rec);
	ASSERT_EQ(f.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_EQ(f.substr(257, 100), std::string(100, 'n'));
	EXPECT_TRUE(all_zero(f, 357, 359));
}

TEST_F(SocketClient, BlackboxFrameCarriesOnlyTitleAndFirst100OfMsg)
{
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);

	// The send passes 7 and -3 through unchanged; limiting the type to 1 or 2 happens earlier, in
	// BLACKBOX.
	for (int logtype : {1, 2, 7, -3}) {
		wifi_event_record rec;
		memset(&rec, 'E', sizeof rec);
		memset(rec.title, 'T', sizeof rec.title);
		// Longer than the 100 characters a frame carries, so the cut falls inside the text: bytes
		// 465 to 564 hold it and 565 onward must be zero.
		memset(rec.msg, 'M', 150);
		rec.msg[150] = '\0';
		rec.logtype = logtype;
		const std::string f = send_and_receive(conn, rec);
		ASSERT_EQ(f.size(), size_t{WIFI_FRAME_SIZE});

		EXPECT_TRUE(all_zero(f, 0, 363)) << "event, name, force";
		EXPECT_EQ(f.substr(364, 100), std::string(100, 'T'));
		EXPECT_EQ(f[464], '\0');
		EXPECT_EQ(f.substr(465, 100), std::string(100, 'M'));
		EXPECT_TRUE(all_zero(f, 565, 723)) << "rest of msg, reserved";
		EXPECT_EQ(frame_at(f, 0).logtype, logtype);
	}
}

TEST_F(SocketClient, FramesFollowEachOtherWithNothingBetween)
{
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);
	for (int i = 0; i < 50; ++i) {
		wifi_event_record rec{};
		snprintf(rec.event, sizeof rec.event, "event %d", i);
		ASSERT_EQ(wifi_event_socket_send(&rec), 0);
	}
	// All 50 frames, 36400 bytes, wait in the socket until this read, so a much larger count could
	// fill its buffer before anything drains it.
	const std::string all = read_bytes(conn, 50 * WIFI_FRAME_SIZE);
	ASSERT_EQ(all.size(), 50u * WIFI_FRAME_SIZE);
	for (int i = 0; i < 50; ++i)
		EXPECT_EQ(frame_at(all, i).event, "event " + std::to_string(i));
	// Catches bytes beyond the last frame, which the exact-length read above would leave unseen.
	EXPECT_EQ(drain_now(conn), "");
}

// With SIGPIPE at its default disposition a write to a vanished daemon
// would kill the host; it must fail like any other write instead.
TEST_F(SocketClient, WriteToClosedDaemonFailsWithoutSignal)
{
	// Restores the disposition explicitly, since an ignored SIGPIPE inherited from the parent
	// would let the test pass without proving anything.
	signal(SIGPIPE, SIG_DFL);
	Listener daemon;
	StdoutCapture out;
	int conn = connect_to(daemon);
	// Closing the accepted end makes the next write fail with EPIPE, the 32 in the expected line.
	close(conn);
	daemon.close_listener();
	const int fd = sockfd;

	wifi_event_record rec{};
	EXPECT_EQ(wifi_event_socket_send(&rec), -1);
	EXPECT_TRUE(diag_matches(out.finish(),
				 {lit(OPEN_LINE),
				  lit("Failed to write socket errno = 32\n"),
				  err_line("wifi_event_send")}));
	// Nothing of the frame went out: the descriptor stays for the next
	// open to replace.
	EXPECT_EQ(sockfd, fd);
	// An unchanged number alone would not show that the descriptor was left open.
	EXPECT_TRUE(fd_is_open(fd));
}

} // namespace
