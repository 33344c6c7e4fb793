// What a host does to descriptors around the library: standard input,
// output or error closed before the first report (many daemons close them
// when they detach), and the library's own descriptor closed by the host
// and its number reused. Each test runs in a process of its own.
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

bool fd_is_open(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

// Closes the standard descriptors named, and sends the others to files of
// the test's own (standard input from /dev/null), for the test's life; the
// originals come back at the end, so that the test's report is not lost.
class StandardFds {
public:
	explicit StandardFds(const std::set<int> &closed)
	{
		fflush(stdout);
		fflush(stderr);
		for (int fd = 0; fd <= 2; ++fd) {
			saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
			if (closed.count(fd) != 0) {
				close(fd);
				continue;
			}
			const int file =
				fd == 0 ? open("/dev/null", O_RDONLY)
					: open(path(fd).c_str(),
					       O_RDWR | O_CREAT | O_TRUNC,
					       0600);
			dup2(file, fd);
			close(file);
		}
	}
	~StandardFds()
	{
		fflush(stdout);
		fflush(stderr);
		for (int fd = 0; fd <= 2; ++fd) {
			dup2(saved_[fd], fd);
			close(saved_[fd]);
		}
	}
	StandardFds(const StandardFds &) = delete;
	StandardFds &operator=(const StandardFds &) = delete;

	// What went to standard output (1) or error (2) so far.
	static std::string written(int fd)
	{
		fflush(fd == 1 ? stdout : stderr);
		return read_file(path(fd));
	}

private:
	static std::string path(int fd)
	{
		return std::string(WIFILOG_ROOT) + "/std" + std::to_string(fd) +
		       ".txt";
	}
	int saved_[3] = {-1, -1, -1};
};

std::string names(const std::set<int> &fds)
{
	std::string out;
	for (int fd : fds)
		out += std::to_string(fd);
	return out;
}

class ClosedStandardFds : public Host,
			  public ::testing::WithParamInterface<std::set<int>> {
};

const char REFILED_LINE[] = "wlan0 WPA-EVENT-BLACKBOX BLACKBOX | [title] : "
			    "Roam [logtype] : 2 [msg] : refiled";

// Enough reports that stdio's buffer of standard output fills and is
// written out in the middle of them, as in a long-lived host.
TEST_P(ClosedStandardFds, OnlyFramesReachTheDaemon)
{
	const std::set<int> closed = GetParam();
	install_list("^EVT-A^WPA-EVENT-BLACKBOX^");
	start_daemon();
	const int rounds = 60;
	std::string bytes;
	{
		StandardFds fds(closed);
		for (int i = 0; i < rounds; ++i) {
			BLACKBOX("Scan", 2, "round %d", i);
			EVENT(REFILED_LINE, 0);
			EVENT("wlan0 EVT-A listed", 0);
			bytes += received();
		}
		// The host's own output, after the library holds its socket.
		printf("host's own line\n");
		fflush(stdout);
		fprintf(stderr, "host's own error\n");

		EXPECT_GT(sockfd, STDERR_FILENO);
		for (int fd : closed)
			EXPECT_FALSE(fd_is_open(fd))
				<< "the library holds descriptor " << fd;
		if (closed.count(1) == 0) {
			const std::string out = StandardFds::written(1);
			EXPECT_NE(out.find("BLACKBOX | [title] : Scan"),
				  std::string::npos);
			EXPECT_EQ(out.substr(out.size() - 16),
				  "host's own line\n");
		}
		if (closed.count(2) == 0) {
			EXPECT_EQ(StandardFds::written(2),
				  "host's own error\n");
		}
	}

	bytes += received();
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE} * 4 * rounds)
		<< "only whole frames, and all of them";
	for (int i = 0; i < rounds; ++i) {
		const wifi_event_record scan = frame_at(bytes, 4 * i);
		const wifi_event_record refiled = frame_at(bytes, 4 * i + 1);
		EXPECT_STREQ(scan.title, "Scan");
		EXPECT_EQ(std::string(scan.msg), "round " + std::to_string(i));
		EXPECT_STREQ(refiled.title, "Roam");
		EXPECT_STREQ(refiled.msg, "refiled");
		EXPECT_STREQ(frame_at(bytes, 4 * i + 2).event, REFILED_LINE);
		EXPECT_STREQ(frame_at(bytes, 4 * i + 3).event,
			     "wlan0 EVT-A listed");
	}
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardFds,
			 ::testing::Values(std::set<int>{0}, std::set<int>{1},
					   std::set<int>{2},
					   std::set<int>{0, 1, 2}),
			 [](const auto &info) {
				 return "fds" + names(info.param);
			 });

// The exported open makes the same move: a host that connects by hand
// with its standard descriptors closed gets a socket above them.
TEST_P(ClosedStandardFds, ExportedOpenLandsAboveThem)
{
	const std::set<int> closed = GetParam();
	Listener daemon;
	StandardFds fds(closed);
	ASSERT_EQ(wifi_event_socket_open(), 0);
	EXPECT_GT(sockfd, STDERR_FILENO);
	for (int fd : closed)
		EXPECT_FALSE(fd_is_open(fd));
	const int conn = daemon.accept_conn();
	ASSERT_GE(conn, 0);
	wifi_event_record rec{};
	strcpy(rec.event, "wlan0 EVT-A by hand");
	EXPECT_EQ(wifi_event_socket_send(&rec), 0);
	EXPECT_STREQ(frame_at(read_bytes(conn, WIFI_FRAME_SIZE), 0).event,
		     "wlan0 EVT-A by hand");
	close(conn);
}

// A host that closes the library's descriptor and opens a file of its own
// under the same number: the next report's write fails there, and the
// reconnect must leave the host's file alone.
TEST_F(Host, HostsFileOnTheLibrarysOldNumberStaysOpen)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A first", 0);
	ASSERT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A first"});

	const int old = sockfd;
	close(old);
	const std::string path = std::string(WIFILOG_ROOT) + "/host.txt";
	write_file(path, "the host's data");
	const int file = open(path.c_str(), O_RDONLY);
	ASSERT_EQ(file, old) << "the number is reused";

	EVENT("wlan0 EVT-A second", 0);
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A second"});
	EXPECT_NE(sockfd, file);
	char buf[32] = "";
	EXPECT_EQ(pread(file, buf, sizeof buf - 1, 0), 15)
		<< "descriptor " << file << " is no longer the host's file";
	EXPECT_STREQ(buf, "the host's data");

	// The exported close leaves such a number alone too.
	const int again = dup2(file, sockfd);
	wifi_event_socket_close();
	EXPECT_TRUE(fd_is_open(again));
	EXPECT_EQ(sockfd, -1);
	out.finish();
}

} // namespace
