// Hosts and daemons misbehaving around the library: a daemon that
// restarts or stops reading, a stale socket name, odd list files, a
// working copy that cannot be made. Each test is bounded in time.
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <random>

namespace {

using Fault = Host;

// Adds the size of what the pipe holds now to *count; false at its end.
bool count_bytes(int fd, int *count)
{
	char buf[4096];
	for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) == 1;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		*count += static_cast<int>(n);
	}
	return true;
}

TEST_F(Fault, DaemonRestartingBetweenRecords)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A before", 0);
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A before"});

	drop_connection();
	start_daemon(); // the old one is gone; a new one owns the name
	EVENT("wlan0 EVT-A again", 0); // fails on the old connection, then goes
	EVENT("wlan0 EVT-A after", 0);
	EXPECT_EQ(events(), (std::vector<std::string>{"wlan0 EVT-A again",
						      "wlan0 EVT-A after"}));
}

TEST_F(Fault, StaleSocketNameIsClearedAndTheDaemonFoundLater)
{
	install_list("^EVT-A^");
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, WIFI_LOG_SOCKET);
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr),
		  0);
	close(fd); // a name left by a daemon that died

	StdoutCapture out;
	EVENT("wlan0 EVT-A 1", 0);
	EXPECT_FALSE(file_exists(WIFI_LOG_SOCKET));
	start_daemon();
	EVENT("wlan0 EVT-A 2", 0);
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A 2"});
}

// The socket blocks: a daemon that stops reading holds the host in its
// write once the buffers are full, and lets it go when it reads again. A
// child process is the host, so that a hang cannot hold up the suite.
TEST_F(Fault, DaemonThatStopsReadingHoldsTheHostUntilItReadsAgain)
{
	install_list("^EVT-A^");
	start_daemon();
	const int records = 3000; // about 2 MiB: far more than socket buffers
	int progress[2];
	ASSERT_EQ(pipe(progress), 0);

	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		alarm(30); // never outlive the test
		close(progress[0]);
		if (freopen("/dev/null", "w", stdout) == nullptr)
			_exit(2);
		for (int i = 0; i < records; ++i) {
			char line[64];
			snprintf(line, sizeof line, "wlan0 EVT-A %d", i);
			EVENT(line, 0);
			(void)!write(progress[1], "+", 1);
		}
		_exit(0);
	}
	close(progress[1]);

	// Count the child's calls until it sleeps on the full socket, however
	// slowly it runs (an emulator, a loaded machine).
	int done = 0;
	bool held = false;
	for (int rounds = 0; rounds < 2000 && !held; ++rounds) {
		held = sleeps_on_full_socket(child);
		if (!count_bytes(progress[0], &done)) // the calls made before
			break;			      // the child has finished
		if (!held)
			usleep(10 * 1000);
	}
	EXPECT_TRUE(held) << "the host never blocked on the socket";
	EXPECT_GT(done, 0);
	EXPECT_LT(done, records) << "the host never blocked";
	EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0)
		<< "the host is not held";

	// Reading again lets it finish; every frame arrives whole, in order.
	std::string bytes;
	int status = -1;
	for (int rounds = 0; rounds < 600; ++rounds) {
		bytes += received();
		if (waitpid(child, &status, WNOHANG) == child)
			break;
		usleep(50 * 1000);
	}
	bytes += received();
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	ASSERT_EQ(bytes.size(), size_t{WIFI_FRAME_SIZE} * records);
	for (int i = 0; i < records; ++i)
		ASSERT_EQ(frame_at(bytes, i).event,
			  "wlan0 EVT-A " + std::to_string(i));
	close(progress[0]);
}

TEST_F(Fault, MissingWorkingCopyDirectoryDisablesDelivery)
{
	install_list("^EVT-A^");
	const std::string path = WIFI_WORKING_LIST;
	std::filesystem::remove_all(path.substr(0, path.rfind('/')));
	start_daemon();
	StdoutCapture out;
	EVENT("wlan0 EVT-A x", 1);
	EXPECT_TRUE(diag_matches(
		out.finish(),
		{lit("cannot write " + path + ": No such file or directory\n"),
		 err_line("wifi_log_event")}));
	EXPECT_EQ(daemon_->accept_conn(0), -1);
}

// List files of every kind: the list in force is the text up to its first
// NUL within the first 25600 bytes.
struct ListCase {
	const char *what;
	std::string content;
	std::vector<std::string> listed, unlisted;
};

// A case prints as its name, in test names and failure messages alike.
void PrintTo(const ListCase &c, std::ostream *out)
{
	*out << c.what;
}

std::string binary_list()
{
	std::mt19937 rng(99);
	std::string s(20000, '\0');
	for (char &c : s)
		c = static_cast<char>(1 + rng() % 255);
	return "^EVT-A^" + s;
}

std::string list_over_limit()
{
	std::string s = "^EVT-A^";
	s += std::string(WIFI_LIST_MAX - s.size() - 4, 'x');
	s += "^EVT-B^"; // straddles the limit: cut
	s += "^EVT-C^";
	return s;
}

class ListFile : public Host, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFile, GivesTheNamesOfItsText)
{
	const ListCase &c = GetParam();
	install_list(c.content);
	start_daemon();
	StdoutCapture out;
	for (const std::string &name : c.listed) {
		EVENT(("wlan0 " + name + " x").c_str(), 0);
		EXPECT_EQ(frames().size(), 1u) << name << " should be listed";
	}
	for (const std::string &name : c.unlisted) {
		EVENT(("wlan0 " + name + " x").c_str(), 0);
		EXPECT_EQ(frames().size(), 0u)
			<< name << " should not be listed";
	}
	EXPECT_EQ(strnlen(Logevent, sizeof Logevent) < sizeof Logevent, true);
}

INSTANTIATE_TEST_SUITE_P(
	Kinds, ListFile,
	::testing::Values(
		ListCase{"Empty", "", {}, {"EVT-A"}},
		ListCase{"Lines",
			 "^EVT-A^\r\n^EVT-B^\n# comment ^EVT-C\n",
			 {"EVT-A", "EVT-B"},
			 {"EVT-C", "comment"}},
		ListCase{"NulInside",
			 std::string("^EVT-A^\0^EVT-B^", 15),
			 {"EVT-A"},
			 {"EVT-B"}},
		ListCase{"Binary", binary_list(), {"EVT-A"}, {"EVT-B"}},
		ListCase{"OverLimit",
			 list_over_limit(),
			 {"EVT-A"},
			 {"EVT-B", "EVT-C"}}),
	[](const ::testing::TestParamInfo<ListCase> &info) {
		return std::string(info.param.what);
	});

} // namespace
