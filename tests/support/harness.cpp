/*
 * Puts the tests between the library and its surroundings: log calls land in an in-process vector,
 * standard output is diverted to a temporary file, and a Unix socket plays the daemon's end. The
 * log vector, capture flag and hook are process-wide state used without a lock. Captured output is
 * checked by joining message patterns into one regular expression, while received frames are read
 * as raw bytes and then copied into records. Broken setup throws, whereas a missed timeout shows
 * as -1 or a short result.
 */
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

std::vector<LogEntry> &log_entries()
{
	// Built on first use, so a log call made during static initialization still finds a
	// constructed vector.
	static std::vector<LogEntry> entries;
	return entries;
}

bool log_capturing = true;
void (*log_hook)(const LogEntry &entry);

// Takes the library's calls in place of liblog's: the executable's
// definition comes first in the lookup.
INTERPOSE int __android_log_print(int prio, const char *tag, const char *fmt,
				  ...)
{
	// Longer messages are cut to 4095 bytes plus the terminator.
	char text[4096];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	if (log_hook == nullptr && !log_capturing)
		return 1; // formatted, and nothing allocated
	const LogEntry entry{prio, tag ? tag : "(null)", text};
	// The hook runs before the entry is stored, so log_entries() does not hold it yet; it runs
	// even with capturing off.
	if (log_hook != nullptr)
		log_hook(entry);
	if (log_capturing)
		log_entries().push_back(entry);
	return 1;
}

StdoutCapture::StdoutCapture()
{
	// Text buffered earlier must reach the real output before descriptor 1 is switched, or it
	// would end up in the capture.
	fflush(stdout);
	char name[] = "/tmp/wifilog-stdout-XXXXXX";
	file_ = mkstemp(name);
	if (file_ < 0)
		throw std::runtime_error("mkstemp failed");
	// The open descriptor keeps the nameless file alive, so even a crashed test leaves nothing
	// behind.
	unlink(name);
	saved_ = dup(STDOUT_FILENO);
	dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
	if (saved_ < 0)
		return;
	const std::string text = finish();
	fwrite(text.data(), 1, text.size(), stdout);
}

std::string StdoutCapture::finish()
{
	if (saved_ < 0)
		return {};
	fflush(stdout);
	dup2(saved_, STDOUT_FILENO);
	close(saved_);
	saved_ = -1;

	std::string out;
	char buf[4096];
	ssize_t n;
	// Descriptor 1 was a duplicate of file_ and shared its offset, which now stands after the
	// written text; without the rewind nothing would be read.
	lseek(file_, 0, SEEK_SET);
	while ((n = read(file_, buf, sizeof buf)) > 0)
		out.append(buf, static_cast<size_t>(n));
	close(file_);
	file_ = -1;
	return out;
}

static std::string parent_dir(const char *path)
{
	std::string p(path);
	return p.substr(0, p.rfind('/'));
}

void reset_root()
{
	std::filesystem::remove_all(WIFILOG_ROOT);
	for (const char *path :
	     {WIFI_DEFAULT_LIST, WIFI_WORKING_LIST, WIFI_LOG_SOCKET})
		std::filesystem::create_directories(parent_dir(path));
}

void write_file(const std::string &path, const std::string &content)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr)
		throw std::runtime_error("cannot write " + path);
	fwrite(content.data(), 1, content.size(), f);
	fclose(f);
}

std::string read_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		throw std::runtime_error("cannot read " + path);
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		out.append(buf, n);
	fclose(f);
	return out;
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The kernel names the function a task sleeps in.
bool sleeps_on_full_socket(pid_t task)
{
	// Throws when the task no longer exists, since its /proc entry cannot be opened.
	const std::string where =
		read_file("/proc/" + std::to_string(task) + "/wchan");
	return where == "sock_alloc_send_pskb" || where == "sock_wait_for_wmem";
}

Listener::Listener(const char *path) : path_(path)
{
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
	// A socket name left by an earlier run would make bind fail with EADDRINUSE.
	unlink(path);
	fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd_ < 0 ||
	    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    listen(fd_, 16) != 0)
		throw std::runtime_error(std::string("listen failed: ") +
					 strerror(errno));
}

Listener::~Listener()
{
	close_listener();
}

void Listener::close_listener()
{
	// Makes a second call harmless: the destructor after an explicit close must not unlink a name
	// that a newer listener has since bound.
	if (fd_ < 0)
		return;
	close(fd_);
	fd_ = -1;
	unlink(path_.c_str());
}

int Listener::accept_conn(int timeout_ms)
{
	pollfd p{fd_, POLLIN, 0};
	if (poll(&p, 1, timeout_ms) != 1)
		return -1;
	const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
	if (conn < 0 || conn > STDERR_FILENO)
		return conn;
	// A test that closed a standard descriptor keeps it closed: the
	// daemon's end must not fill it in.
	const int moved = fcntl(conn, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	close(conn);
	return moved;
}

std::string read_bytes(int fd, size_t n, int timeout_ms)
{
	std::string out;
	char buf[4096];
	while (out.size() < n) {
		pollfd p{fd, POLLIN, 0};
		if (poll(&p, 1, timeout_ms) != 1)
			break;
		// Never takes bytes past n: for n = 5000 the reads ask for at most 4096, then 904, leaving
		// later data queued.
		size_t want = std::min(sizeof buf, n - out.size());
		ssize_t got = read(fd, buf, want);
		if (got <= 0)
			break;
		out.append(buf, static_cast<size_t>(got));
	}
	return out;
}

std::string drain_now(int fd)
{
	return read_bytes(fd, SIZE_MAX, 0);
}

wifi_event_record frame_at(const std::string &bytes, size_t index)
{
	wifi_event_record rec;
	if (bytes.size() < (index + 1) * sizeof rec)
		throw std::runtime_error("no whole frame at that index");
	// Copied rather than cast, because a frame's offset in the string need not suit the record's
	// alignment.
	memcpy(&rec, bytes.data() + index * sizeof rec, sizeof rec);
	return rec;
}

bool all_zero(const std::string &bytes, size_t from, size_t to_inclusive)
{
	for (size_t i = from; i <= to_inclusive; ++i)
		if (bytes.at(i) != '\0')
			return false;
	return true;
}

std::string lit(const std::string &text)
{
	static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
	// Puts a backslash before each special character: "a.b" becomes "a\.b".
	return std::regex_replace(text, special, R"(\$&)");
}

std::string err_line(const char *module)
{
	return lit(std::string("common/Logging/") + module + ".cpp ERR >> ") +
	       "[0-9]+\n";
}

::testing::AssertionResult diag_matches(
	const std::string &out, const std::vector<std::string> &messages,
	std::vector<int> *lines)
{
	std::string pattern;
	// Each message adds one group, so two messages give match.size() 3 and two line numbers. A
	// capturing group inside a message would be taken for a line number too.
	for (const std::string &m : messages)
		pattern += "([0-9]+): " + m;
	std::smatch match;
	if (!std::regex_match(out, match, std::regex(pattern)))
		return ::testing::AssertionFailure() << "standard output was:\n"
						     << out << "\nexpected:\n"
						     << pattern;
	if (lines != nullptr) {
		lines->clear();
		for (size_t i = 1; i < match.size(); ++i)
			lines->push_back(std::stoi(match[i].str()));
	}
	return ::testing::AssertionSuccess();
}

std::vector<std::string> log_texts(const char *tag)
{
	std::vector<std::string> texts;
	for (const LogEntry &e : log_entries()) {
		EXPECT_EQ(e.prio, 6) << e.text;
		EXPECT_EQ(e.tag, tag) << e.text;
		texts.push_back(e.text);
	}
	return texts;
}

int source_line_of(const char *module_file, const std::string &needle)
{
	std::ifstream in(std::string(WIFILOG_SOURCE_ROOT "/common/Logging/") +
			 module_file);
	std::string line;
	for (int n = 1; std::getline(in, line); ++n)
		if (line.find(needle) != std::string::npos)
			return n;
	// Lines count from 1, so 0 is free to mean no match; a file that cannot be opened gives it as
	// well.
	return 0;
}
