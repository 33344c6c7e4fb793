// Threads and forks in one host process, against the real wifi_logd: many
// threads reporting at once, a thread of the host's own files beside them,
// a first report made by many threads together, forks in the middle, and
// a direct caller of the socket calls. Each test runs in a process of its
// own (start-up happens once per process).
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// Records each reporting thread makes in the stress tests.
const int RECORDS = WIFILOG_STRESS_RECORDS;

// Waits for child, at most timeout_s seconds; false when it is still
// running then (it is killed).
bool wait_bounded(pid_t child, int *status, int timeout_s)
{
	const auto deadline = std::chrono::steady_clock::now() +
			      std::chrono::seconds(timeout_s);
	while (std::chrono::steady_clock::now() < deadline) {
		if (waitpid(child, status, WNOHANG) == child)
			return true;
		usleep(2000);
	}
	kill(child, SIGKILL);
	waitpid(child, status, 0);
	return false;
}

// One frame as the daemon printed it.
struct Line {
	unsigned conn;
	std::string tag; // the reporter: "t3", "c1", "d"
	std::string seq; // "e5" (an event) or "b6" (a black-box report)
};

// wifi_logd in a process of its own, listening at the library's socket,
// its readable output and its summary kept in files of the rooted tree.
class Daemon {
public:
	Daemon()
	{
		posix_spawn_file_actions_t io;
		posix_spawn_file_actions_init(&io);
		posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY,
						 0);
		posix_spawn_file_actions_addopen(&io, 1, out_.c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC,
						 0644);
		posix_spawn_file_actions_addopen(&io, 2, err_.c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC,
						 0644);
		// A cross build's daemon runs under the same emulator as the tests.
		std::vector<char *> argv;
		if (WIFI_LOGD_EMULATOR[0] != '\0')
			argv.push_back(const_cast<char *>(WIFI_LOGD_EMULATOR));
		for (const char *arg : {WIFI_LOGD, "--socket", WIFI_LOG_SOCKET})
			argv.push_back(const_cast<char *>(arg));
		argv.push_back(nullptr);
		if (posix_spawn(&pid_, argv[0], &io, nullptr, argv.data(),
				environ) != 0)
			pid_ = -1;
		posix_spawn_file_actions_destroy(&io);
		for (int i = 0; i < 5000 && pid_ > 0; ++i) {
			if (file_exists(err_) &&
			    read_file(err_).find("listening on") !=
				    std::string::npos)
				return;
			usleep(2000);
		}
		ADD_FAILURE() << "wifi_logd did not start";
	}
	~Daemon()
	{
		if (pid_ > 0)
			stop();
	}
	Daemon(const Daemon &) = delete;
	Daemon &operator=(const Daemon &) = delete;

	// Stops the daemon after it read what the hosts sent; its summary.
	std::string stop()
	{
		kill(pid_, SIGTERM);
		int status = 0;
		EXPECT_TRUE(wait_bounded(pid_, &status, 60))
			<< "wifi_logd hangs";
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		pid_ = -1;
		return read_file(err_);
	}

	// Every frame it printed, in its order.
	std::vector<Line> lines() const
	{
		static const std::regex event(
			R"re((?:\S+ pid=\d+ uid=\d+ comm="[^"]*" )?event conn=(\d+) logtype=0 force=0 name="EVT-[A-Z]" event="[^ ]+ EVT-[A-Z] (\S+) (\S+)")re");
		static const std::regex report(
			R"re((?:\S+ pid=\d+ uid=\d+ comm="[^"]*" )?blackbox conn=(\d+) logtype=2 title="(\S+)" msg="(\d+)#")re");
		std::vector<Line> out;
		const std::string text = read_file(out_);
		size_t at = 0, end;
		std::smatch m;
		for (; (end = text.find('\n', at)) != std::string::npos;
		     at = end + 1) {
			const std::string line = text.substr(at, end - at);
			if (std::regex_match(line, m, event))
				out.push_back({static_cast<unsigned>(
						       std::stoul(m[1])),
					       m[2], "e" + m[3].str()});
			else if (std::regex_match(line, m, report))
				out.push_back({static_cast<unsigned>(
						       std::stoul(m[1])),
					       m[2], "b" + m[3].str()});
			else
				ADD_FAILURE() << "unexpected frame: " << line;
		}
		return out;
	}

private:
	pid_t pid_ = -1;
	std::string out_ = WIFILOG_ROOT "/daemon.out";
	std::string err_ = WIFILOG_ROOT "/daemon.err";
};

// What a reporting thread sends, in order: listed events, unlisted ones
// that stay behind, and black-box reports; tagged with its name.
void report_series(const std::string &tag, int records)
{
	const char *t = tag.c_str();
	char line[96];
	for (int i = 0; i < records; ++i) {
		switch (i % 4) {
		case 0:
			snprintf(line, sizeof line, "wlan0 EVT-A %s %d", t, i);
			EVENT(line, 0);
			break;
		case 1:
			snprintf(line, sizeof line, "wlan0 EVT-Z %s %d", t, i);
			EVENT(line, 0);
			break;
		case 2:
			BLACKBOX(t, 2, "%d#", i); // '#' ends its printed line
			break;
		default:
			snprintf(line, sizeof line, "p2p0 EVT-B %s %d", t, i);
			EVENT(line, 0);
		}
	}
}

// The frames report_series must have delivered, in order.
std::vector<std::string> expected_series(int records)
{
	std::vector<std::string> seqs;
	for (int i = 0; i < records; ++i)
		if (i % 4 != 1)
			seqs.push_back((i % 4 == 2 ? "b" : "e") +
				       std::to_string(i));
	return seqs;
}

// The host's own files, opened, written, closed and read back while the
// library reports: each must hold exactly what the host wrote.
class HostFiles {
public:
	HostFiles() : thread_([this] { run(); }) {}
	~HostFiles() { stop(); }
	HostFiles(const HostFiles &) = delete;
	HostFiles &operator=(const HostFiles &) = delete;

	void stop()
	{
		done_ = true;
		if (thread_.joinable())
			thread_.join();
	}
	int rounds() const { return rounds_; }
	int damaged() const { return damaged_; }

private:
	void run()
	{
		const std::string path = WIFILOG_ROOT "/host-file";
		const std::string text(64, 'h');
		while (!done_) {
			int fd = open(path.c_str(),
				      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
				      0644);
			if (fd < 0 || write(fd, text.data(), 32) != 32 ||
			    write(fd, text.data() + 32, 32) != 32)
				++damaged_;
			if (fd >= 0)
				close(fd);
			if (read_file(path) != text)
				++damaged_;
			++rounds_;
		}
	}

	std::atomic<bool> done_{false};
	std::atomic<int> rounds_{0}, damaged_{0};
	std::thread thread_;
};

// Releases threads that wait on it all at once.
class StartLine {
public:
	void wait()
	{
		while (!open_)
			std::this_thread::yield();
	}
	void release() { open_ = true; }

private:
	std::atomic<bool> open_{false};
};

class Threads : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		write_file(WIFI_DEFAULT_LIST, "^EVT-A^EVT-B^");
		// The library prints a line for every report: not on the terminal.
		log_capturing = false;
	}

	// Every frame, grouped by reporter, with the connections each used.
	void group(const std::vector<Line> &lines)
	{
		for (const Line &l : lines) {
			by_tag[l.tag].push_back(l.seq);
			conns_of[l.tag].insert(l.conn);
		}
	}

	std::map<std::string, std::vector<std::string>> by_tag;
	std::map<std::string, std::set<unsigned>> conns_of;
};

const char CLEAN_SUMMARY[] = "malformed 0, torn 0";

TEST_F(Threads, ManyThreadsShareOneConnectionAndKeepTheirOrder)
{
	Daemon daemon;
	StdoutCapture out;
	HostFiles files;
	std::vector<std::thread> reporters;
	for (int t = 0; t < 8; ++t)
		reporters.emplace_back(report_series, "t" + std::to_string(t),
				       RECORDS);
	for (std::thread &r : reporters)
		r.join();
	files.stop();
	const std::string printed = out.finish();
	const std::string summary = daemon.stop();

	EXPECT_NE(summary.find("connections 1,"), std::string::npos) << summary;
	EXPECT_NE(summary.find(CLEAN_SUMMARY), std::string::npos) << summary;
	group(daemon.lines());
	ASSERT_EQ(by_tag.size(), 8u);
	for (int t = 0; t < 8; ++t)
		EXPECT_EQ(by_tag["t" + std::to_string(t)],
			  expected_series(RECORDS))
			<< "thread " << t;
	EXPECT_GT(files.rounds(), 0);
	EXPECT_EQ(files.damaged(), 0);

	// Each report's printed line is whole: never mixed with another's.
	// (A report's line has no line break of its own.)
	static const std::regex whole(
		R"(\d+: (BLACKBOX \| \[title\] : t\d \[logtype\] : 2 \[msg\] : \d+#|wifi_event_socket_open \n))");
	size_t lines = 0, covered = 0;
	for (std::sregex_iterator it(printed.begin(), printed.end(), whole),
	     end;
	     it != end; ++it, ++lines) {
		ASSERT_EQ(static_cast<size_t>(it->position()), covered)
			<< "a broken line at byte " << covered;
		covered += it->str().size();
	}
	EXPECT_EQ(covered, printed.size());
	EXPECT_EQ(lines, 1 + 8 * static_cast<size_t>(RECORDS / 4));
}

// Many threads make their first report together: the copy and the load
// run once, and no thread filters on a list still being loaded.
TEST_F(Threads, FirstReportsAtOnceStartUpOnce)
{
	write_file(WIFI_WORKING_LIST, "^stale^");
	const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(inotify_add_watch(watch, WIFI_WORKING_LIST,
				    IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
		  0);
	// A long list, so that the start-up takes a while.
	std::string list = "^";
	while (list.size() < WIFI_LIST_MAX - 16)
		list += "EVT-FILLER-" + std::to_string(list.size()) + "^";
	write_file(WIFI_DEFAULT_LIST, list + "EVT-A^");

	Daemon daemon;
	StdoutCapture out;
	StartLine start;
	std::vector<std::thread> reporters;
	for (int t = 0; t < 16; ++t)
		reporters.emplace_back([t, &start] {
			start.wait();
			report_series("t" + std::to_string(t), 1);
		});
	start.release();
	for (std::thread &r : reporters)
		r.join();
	out.finish();
	EXPECT_NE(daemon.stop().find("connections 1,"), std::string::npos);

	group(daemon.lines());
	EXPECT_EQ(by_tag.size(), 16u) << "every first record is delivered";
	int copies = 0, loads = 0;
	alignas(inotify_event) char buf[4096];
	ssize_t n;
	while ((n = read(watch, buf, sizeof buf)) > 0)
		for (char *p = buf; p < buf + n;) {
			const auto *e =
				reinterpret_cast<const inotify_event *>(p);
			copies += (e->mask & IN_CLOSE_WRITE) != 0;
			loads += (e->mask & IN_CLOSE_NOWRITE) != 0;
			p += sizeof *e + e->len;
		}
	close(watch);
	EXPECT_EQ(copies, 1);
	EXPECT_EQ(loads, 1);
}

// Children forked while other threads report: none deadlocks, each
// delivers on a connection of its own with the list it inherited, and the
// parent keeps its own connection.
TEST_F(Threads, ForksInTheMiddleOfReportsDeliverFromTheChild)
{
	Daemon daemon;
	StdoutCapture out;
	EVENT("wlan0 EVT-A p 0", 0); // the parent's connection, before any fork
	// Without its list files, a second start-up in a child would disable
	// delivery there: children that deliver use the list they inherited.
	unlink(WIFI_DEFAULT_LIST);
	unlink(WIFI_WORKING_LIST);
	std::atomic<bool> reporting{true};
	std::vector<std::thread> reporters;
	for (int t = 0; t < 4; ++t)
		reporters.emplace_back([t, &reporting] {
			for (int round = 0; reporting; ++round)
				report_series("t" + std::to_string(t) + "r" +
						      std::to_string(round),
					      40);
		});

	const int forks = 8;
	int finished = 0;
	for (int k = 0; k < forks; ++k) {
		usleep(5000);
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			report_series("c" + std::to_string(k), 8);
			_exit(0); // no stdio flush: the parent's buffer is not ours
		}
		int status = 0;
		EXPECT_TRUE(wait_bounded(child, &status, 10))
			<< "child " << k << " hangs";
		finished += WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
	reporting = false;
	for (std::thread &r : reporters)
		r.join();
	out.finish();
	const std::string summary = daemon.stop();
	EXPECT_EQ(finished, forks);
	EXPECT_NE(summary.find(CLEAN_SUMMARY), std::string::npos) << summary;

	group(daemon.lines());
	std::set<unsigned> parent_conns, child_conns;
	for (const auto &[tag, conns] : conns_of)
		(tag[0] == 'c' ? child_conns : parent_conns)
			.insert(conns.begin(), conns.end());
	EXPECT_EQ(parent_conns.size(), 1u) << "the parent kept its connection";
	EXPECT_EQ(child_conns.size(), static_cast<size_t>(forks))
		<< "one connection for each child, none the parent's";
	for (unsigned c : child_conns)
		EXPECT_EQ(parent_conns.count(c), 0u);
	for (int k = 0; k < forks; ++k)
		EXPECT_EQ(by_tag["c" + std::to_string(k)], expected_series(8))
			<< k;
	for (const auto &[tag, seqs] : by_tag) {
		if (tag[0] == 't') {
			EXPECT_EQ(seqs, expected_series(40)) << tag;
		}
	}
}

// A host thread that drives the connection itself while others report:
// what went through EVENT and BLACKBOX all arrives, and no descriptor is
// written or closed that the library does not hold.
TEST_F(Threads, DirectSocketCallerBesideReportingThreads)
{
	Daemon daemon;
	StdoutCapture out;
	HostFiles files;
	std::atomic<bool> reporting{true};
	int direct_sent = 0;
	std::thread direct([&] {
		wifi_event_record rec{};
		snprintf(rec.event, sizeof rec.event, "wlan0 EVT-D d 0");
		strcpy(rec.name, "EVT-D");
		while (reporting) {
			if (wifi_event_socket_open() == 0 &&
			    wifi_event_socket_send(&rec) == 0)
				++direct_sent;
			wifi_event_socket_close();
		}
	});
	std::vector<std::thread> reporters;
	for (int t = 0; t < 4; ++t)
		reporters.emplace_back(report_series, "t" + std::to_string(t),
				       RECORDS / 4);
	for (std::thread &r : reporters)
		r.join();
	reporting = false;
	direct.join();
	files.stop();
	out.finish();
	const std::string summary = daemon.stop();

	EXPECT_NE(summary.find(CLEAN_SUMMARY), std::string::npos) << summary;
	std::map<std::string, std::multiset<std::string>> got;
	int direct_got = 0;
	for (const Line &l : daemon.lines()) {
		if (l.tag == "d")
			++direct_got;
		else
			got[l.tag].insert(l.seq);
	}
	EXPECT_GT(direct_sent, 0);
	EXPECT_EQ(direct_got, direct_sent);
	const std::vector<std::string> want = expected_series(RECORDS / 4);
	for (int t = 0; t < 4; ++t)
		EXPECT_EQ(got["t" + std::to_string(t)],
			  std::multiset<std::string>(want.begin(), want.end()))
			<< "thread " << t;
	EXPECT_EQ(files.damaged(), 0);
}

} // namespace
