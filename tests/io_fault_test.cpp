// Faults of the system calls under the library: this binary interposes
// socket, connect, send and write, and plays a script of results before
// passing calls through to the real ones.
#include "harness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <functional>

namespace {

// One scripted call: fail with err, pass at most pass bytes through, or
// (swallow) report every byte written without writing any.
struct Step {
	int err;
	size_t pass;
	bool swallow;
};
Step fail(int err)
{
	return {err, 0, false};
}
Step pass(size_t bytes)
{
	return {0, bytes, false};
}
Step swallow()
{
	return {0, 0, true};
}

std::deque<Step> send_script, write_script, socket_script, connect_script;
std::vector<socklen_t> connect_lengths;
std::vector<size_t> write_lengths; // what each write was asked to write
// Runs inside a scripted connect, before its result is returned.
std::function<void()> during_connect;

template <typename Fn> Fn real(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The next scripted step, if any; false means "call through unchanged".
bool next_step(std::deque<Step> &script, Step *step)
{
	if (script.empty())
		return false;
	*step = script.front();
	script.pop_front();
	return true;
}

// For a call that would move len bytes: -1 (errno set) or 0 to return at
// once, or 1 to call through with *len cut to what the step lets pass.
int play_step(std::deque<Step> &script, size_t *len)
{
	Step s;
	if (!next_step(script, &s))
		return 1;
	if (s.err != 0) {
		errno = s.err;
		return -1;
	}
	if (s.swallow)
		return 2;
	if (s.pass == 0)
		return 0;
	*len = std::min(*len, s.pass);
	return 1;
}

} // namespace

INTERPOSE ssize_t send(int fd, const void *buf, size_t len, int flags)
{
	static auto real_send =
		real<ssize_t (*)(int, const void *, size_t, int)>("send");
	int step = play_step(send_script, &len);
	if (step == 2)
		return static_cast<ssize_t>(len);
	return step < 1 ? step : real_send(fd, buf, len, flags);
}

INTERPOSE ssize_t write(int fd, const void *buf, size_t len)
{
	static auto real_write =
		real<ssize_t (*)(int, const void *, size_t)>("write");
	if (!write_script.empty())
		write_lengths.push_back(len);
	int step = play_step(write_script, &len);
	if (step == 2)
		return static_cast<ssize_t>(len);
	return step < 1 ? step : real_write(fd, buf, len);
}

INTERPOSE int socket(int domain, int type, int protocol) noexcept
{
	static auto real_socket = real<int (*)(int, int, int)>("socket");
	Step s;
	if (next_step(socket_script, &s)) {
		errno = s.err;
		return -1;
	}
	return real_socket(domain, type, protocol);
}

INTERPOSE int connect(int fd, const sockaddr *addr, socklen_t len)
{
	static auto real_connect =
		real<int (*)(int, const sockaddr *, socklen_t)>("connect");
	connect_lengths.push_back(len);
	Step s;
	if (next_step(connect_script, &s)) {
		if (during_connect)
			during_connect();
		errno = s.err;
		return -1;
	}
	return real_connect(fd, addr, len);
}

namespace {

const std::string OPEN_LINE = "wifi_event_socket_open \n";

class IoFault : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		log_entries().clear();
	}
	void TearDown() override
	{
		send_script.clear();
		write_script.clear();
		socket_script.clear();
		connect_script.clear();
		write_lengths.clear();
		during_connect = nullptr;
		log_hook = nullptr;
	}
};

wifi_event_record numbered_record()
{
	wifi_event_record rec{};
	for (size_t i = 0; i < 256; ++i)
		rec.event[i] = static_cast<char>('!' + i % 90);
	memset(rec.name, 'n', 99);
	rec.force = 77;
	return rec;
}

std::string frame_of(const wifi_event_record &rec)
{
	return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

TEST_F(IoFault, InterruptedAndShortSendsStillDeliverTheWholeFrame)
{
	const std::deque<Step> scripts[] = {
		{fail(EINTR)},
		{pass(100)},
		{pass(1), fail(EINTR), pass(1)},
		{pass(100), fail(EINTR), fail(EINTR), pass(500)},
		{pass(727), fail(EINTR)},
	};
	const wifi_event_record rec = numbered_record();
	for (const std::deque<Step> &script : scripts) {
		Listener daemon;
		StdoutCapture out;
		ASSERT_EQ(wifi_event_socket_open(), 0);
		int conn = daemon.accept_conn();
		send_script = script;
		EXPECT_EQ(wifi_event_socket_send(&rec), 0);
		EXPECT_TRUE(send_script.empty());
		EXPECT_EQ(read_bytes(conn, WIFI_FRAME_SIZE), frame_of(rec));
		EXPECT_TRUE(diag_matches(out.finish(), {lit(OPEN_LINE)}))
			<< "no diagnostics for a retried write";
		close(conn);
	}
}

// Part of the frame went out: the stream is torn, so the connection is
// dropped at once and nothing later continues it.
TEST_F(IoFault, FailureAfterPartOfTheFrameDropsTheConnection)
{
	Listener daemon;
	StdoutCapture out;
	ASSERT_EQ(wifi_event_socket_open(), 0);
	int conn = daemon.accept_conn();
	const int fd = sockfd;

	send_script = {pass(300), fail(ECONNRESET)};
	const wifi_event_record rec = numbered_record();
	EXPECT_EQ(wifi_event_socket_send(&rec), -1);
	EXPECT_EQ(sockfd, -1);
	EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor still open";
	EXPECT_EQ(read_bytes(conn, WIFI_FRAME_SIZE),
		  frame_of(rec).substr(0, 300))
		<< "the daemon sees the torn frame end the stream";
	// The diagnostics are those of any failed write, with its errno; the
	// drop prints no close line.
	EXPECT_TRUE(diag_matches(out.finish(),
				 {lit(OPEN_LINE),
				  lit("Failed to write socket errno = 104\n"),
				  err_line("wifi_event_send")}));
	// Later sends find no connection.
	EXPECT_EQ(wifi_event_socket_send(&rec), 0);
}

TEST_F(IoFault, FailureBeforeAnyByteKeepsTheDescriptor)
{
	struct Case {
		Step step;
		const char *line;
	};
	const Case cases[] = {
		{fail(EAGAIN), "Failed to write socket errno = 11\n"},
		{fail(EPIPE), "Failed to write socket errno = 32\n"},
		{pass(0), "Failed to write socket errno = 5\n"}, // no progress
	};
	for (const Case &c : cases) {
		Listener daemon;
		StdoutCapture out;
		ASSERT_EQ(wifi_event_socket_open(), 0);
		int conn = daemon.accept_conn();
		const int fd = sockfd;

		send_script = {c.step};
		const wifi_event_record rec = numbered_record();
		EXPECT_EQ(wifi_event_socket_send(&rec), -1);
		EXPECT_EQ(sockfd, fd);
		EXPECT_NE(fcntl(fd, F_GETFD), -1);
		EXPECT_TRUE(diag_matches(out.finish(),
					 {lit(OPEN_LINE), lit(c.line),
					  err_line("wifi_event_send")}));
		// The stream is still in step: the next frame arrives whole.
		EXPECT_EQ(wifi_event_socket_send(&rec), 0);
		EXPECT_EQ(read_bytes(conn, WIFI_FRAME_SIZE), frame_of(rec));
		close(conn);
	}
}

TEST_F(IoFault, SocketCreationFailure)
{
	socket_script = {fail(EMFILE)};
	StdoutCapture out;
	EXPECT_EQ(wifi_event_socket_open(), -1);
	EXPECT_LT(sockfd, 0);
	EXPECT_TRUE(diag_matches(
		out.finish(), {lit(OPEN_LINE), lit("Failed to create socket\n"),
			       err_line("wifi_event_send")}));
	EXPECT_TRUE(connect_lengths.empty());
}

TEST_F(IoFault, ConnectLengthIsFamilyPathAndTerminator)
{
	Listener daemon;
	StdoutCapture out;
	ASSERT_EQ(wifi_event_socket_open(), 0);
	ASSERT_EQ(connect_lengths.size(), 1u);
	EXPECT_EQ(connect_lengths[0], offsetof(sockaddr_un, sun_path) +
					      strlen(WIFI_LOG_SOCKET) + 1);
}

// Only a refused connect proves nothing listens; after any other error a
// live daemon may own the name.
TEST_F(IoFault, OnlyARefusedConnectRemovesTheName)
{
	struct Case {
		int err;
		bool removed;
	};
	for (Case c :
	     {Case{ECONNREFUSED, true}, Case{ETIMEDOUT, false},
	      Case{EAGAIN, false}, Case{EINTR, false}, Case{EACCES, false}}) {
		Listener daemon;
		connect_script = {fail(c.err)};
		StdoutCapture out;
		EXPECT_EQ(wifi_event_socket_open(), -1);
		EXPECT_EQ(sockfd, -1);
		EXPECT_EQ(file_exists(WIFI_LOG_SOCKET), !c.removed)
			<< "errno " << c.err;
	}
}

int make_pipe(int fds[2])
{
	int rc = pipe(fds);
	fcntl(fds[0], F_SETFL, O_NONBLOCK);
	return rc;
}

TEST_F(IoFault, WritevwCarriesOnAfterShortWritesWithoutTouchingTheArray)
{
	int fds[2];
	ASSERT_EQ(make_pipe(fds), 0);
	const char a[] = "abc", b[] = "defgh";
	const wifi_iovec iov[] = {{a, 3}, {b, 0}, {b, 5}, {a, -2}};
	wifi_iovec copy[4];
	memcpy(copy, iov, sizeof iov);

	write_script = {pass(2), pass(1), pass(4)};
	EXPECT_EQ(writevw(fds[1], iov, 4), 8);
	EXPECT_EQ(drain_now(fds[0]), "abcdefgh");
	EXPECT_EQ(memcmp(copy, iov, sizeof iov), 0);
	close(fds[0]);
	close(fds[1]);
}

TEST_F(IoFault, WritevwResults)
{
	const char a[] = "abc", b[] = "defgh";
	const wifi_iovec iov[] = {{a, 3}, {b, 0}, {b, 5}};
	struct Case {
		const char *what;
		std::deque<Step> script;
		int count;
		int result;
		const char *written;
	};
	const Case cases[] = {
		{"all", {}, 3, 8, "abcdefgh"},
		{"no entries", {}, 0, 0, ""},
		{"negative count", {}, -1, 0, ""},
		{"fails after 3", {pass(3), fail(EIO)}, 3, 3, "abc"},
		{"fails first", {fail(EIO)}, 3, -1, ""},
		{"first write 0", {pass(0)}, 3, 0, ""},
		{"0 after some", {pass(3), pass(0)}, 3, 3, "abc"},
		{"interrupted is a failure", {fail(EINTR)}, 3, -1, ""},
	};
	for (const Case &c : cases) {
		int fds[2];
		ASSERT_EQ(make_pipe(fds), 0);
		write_script = c.script;
		EXPECT_EQ(writevw(fds[1], iov, c.count), c.result) << c.what;
		EXPECT_EQ(drain_now(fds[0]), c.written) << c.what;
		close(fds[0]);
		close(fds[1]);
	}
}

// Writes of at most INT_MAX bytes in all: the total is an int.
TEST_F(IoFault, WritevwStopsWhereItsTotalWouldPassIntMax)
{
	static const char byte = 'x'; // never read: the writes are swallowed
	struct Case {
		int first;
		std::vector<size_t> asked; // what each write is asked to write
	};
	for (const Case &c : {Case{INT_MAX, {size_t{INT_MAX}}},
			      Case{INT_MAX - 10, {size_t{INT_MAX - 10}, 10}}}) {
		const wifi_iovec iov[] = {
			{&byte, c.first}, {&byte, 16}, {&byte, 4}};
		write_script = {swallow(), swallow(), swallow()};
		write_lengths.clear();
		EXPECT_EQ(writevw(-1, iov, 3), INT_MAX);
		EXPECT_EQ(write_lengths, c.asked);
	}
}

// A copy whose writes come out short carries on with the rest of the
// chunk; one whose write fails stops there: a shorter copy, never a gap.
TEST_F(IoFault, CreateFileWritesEachChunkWholeAndStopsAtAnError)
{
	std::string list;
	for (int i = 0; list.size() < 600; ++i)
		list += "^EVT-" + std::to_string(i);
	list.resize(600);
	const std::string src = WIFILOG_ROOT "/src", dst = WIFILOG_ROOT "/dst";
	write_file(src, list);
	struct Case {
		const char *what;
		std::deque<Step> script;
		size_t copied;
	};
	const Case cases[] = {
		{"short first write", {pass(50)}, 600},
		{"short and interrupted", {pass(1), fail(EINTR), pass(3)}, 600},
		{"full disk after a chunk", {pass(200), fail(ENOSPC)}, 200},
		{"full disk inside a chunk",
		 {pass(200), pass(50), fail(ENOSPC)},
		 250},
		{"no room at all", {fail(ENOSPC)}, 0},
	};
	for (const Case &c : cases) {
		write_script = c.script;
		EXPECT_EQ(create_file(dst.c_str(), src.c_str()), 0) << c.what;
		write_script.clear();
		EXPECT_EQ(read_file(dst), list.substr(0, c.copied)) << c.what;
	}
}

// Through the sink: a record whose write fails goes once more on a new
// connection, torn or not; never more than once.
TEST_F(IoFault, FailedRecordIsWrittenOnceMoreOnANewConnection)
{
	write_file(WIFI_DEFAULT_LIST, "^EVT-A^");
	Listener daemon;
	StdoutCapture out;
	EVENT("wlan0 EVT-A 1", 0);
	const int first = daemon.accept_conn();
	ASSERT_EQ(read_bytes(first, WIFI_FRAME_SIZE).size(),
		  size_t{WIFI_FRAME_SIZE});

	// Torn: the old connection ends inside the frame; the new one has it.
	send_script = {pass(300), fail(ECONNRESET)};
	EVENT("wlan0 EVT-A 2", 0);
	const std::string torn = read_bytes(first, WIFI_FRAME_SIZE);
	EXPECT_EQ(torn.size(), 300u);
	EXPECT_EQ(read_bytes(first, 1), "") << "the old stream has ended";
	const int second = daemon.accept_conn();
	const std::string again = read_bytes(second, WIFI_FRAME_SIZE);
	ASSERT_EQ(again.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_STREQ(frame_at(again, 0).event, "wlan0 EVT-A 2");
	EXPECT_EQ(again.substr(0, 300), torn);

	// Failing twice: the record is lost after one retry, the link is
	// down, and the next record opens it again.
	send_script = {fail(EPIPE), fail(EPIPE)};
	EVENT("wlan0 EVT-A 3", 0);
	EXPECT_TRUE(send_script.empty());
	EVENT("wlan0 EVT-A 4", 0);
	std::string later;
	for (int conn; (conn = daemon.accept_conn(0)) >= 0; close(conn))
		later += drain_now(conn);
	later += drain_now(second);
	ASSERT_EQ(later.size(), size_t{WIFI_FRAME_SIZE});
	EXPECT_STREQ(frame_at(later, 0).event, "wlan0 EVT-A 4");

	const std::string failed_write = "Failed to write socket errno = ";
	EXPECT_TRUE(diag_matches(
		out.finish(),
		{lit(OPEN_LINE),
		 // 2: torn, written again
		 lit(failed_write + "104\n"), err_line("wifi_event_send"),
		 err_line("wifi_log_event"), lit(OPEN_LINE),
		 // 3: failed, reopened, failed again: lost
		 lit(failed_write + "32\n"), err_line("wifi_event_send"),
		 err_line("wifi_log_event"), lit(OPEN_LINE),
		 lit(failed_write + "32\n"), err_line("wifi_event_send"),
		 err_line("wifi_log_event"),
		 // 4: the link was down
		 lit(OPEN_LINE)}));
	close(first);
	close(second);
}

bool name_stood_at_first_diagnostic;

// The refused name goes before anything is printed (printing can block),
// and only while it is the file that refused: a daemon that has bound the
// name anew in the meantime keeps it.
TEST_F(IoFault, RefusedNameIsRemovedAtOnceUnlessADaemonTookIt)
{
	for (bool taken : {false, true}) {
		std::unique_ptr<Listener> stale = std::make_unique<Listener>();
		std::unique_ptr<Listener> fresh;
		connect_script = {fail(ECONNREFUSED)};
		during_connect = [&] {
			if (taken)
				fresh = std::make_unique<
					Listener>(); // a new inode
		};
		log_hook = [](const LogEntry &e) {
			if (e.text == "Failed to connect socket\n")
				name_stood_at_first_diagnostic =
					file_exists(WIFI_LOG_SOCKET);
		};
		StdoutCapture out;
		EXPECT_EQ(wifi_event_socket_open(), -1);
		out.finish();
		log_hook = nullptr;
		EXPECT_EQ(file_exists(WIFI_LOG_SOCKET), taken)
			<< "taken " << taken;
		EXPECT_EQ(name_stood_at_first_diagnostic, taken)
			<< "taken " << taken;
		if (taken) {
			EXPECT_EQ(wifi_event_socket_open(), 0)
				<< "the new daemon is reachable";
			EXPECT_GE(fresh->accept_conn(), 0);
		}
	}
}

} // namespace
