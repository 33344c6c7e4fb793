// Speed of the library's hot paths, each next to a baseline that nothing
// can beat, measured in the same run; the ratios are printed at the end.
// The library is rooted in the build tree, with a reader thread draining
// the daemon socket. The bench interposes send() for the whole process
// (the library's calls included): it goes on to the C library's, except in
// the figures that stub it out to measure the library's own work.
#include "colliding_list.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <android/log.h>
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using send_fn = ssize_t (*)(int, const void *, size_t, int);
const send_fn libc_send = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
// While set, send() writes nothing and reports the whole buffer written;
// only one thread sends then.
std::atomic<bool> send_stubbed{false};
long stubbed_sends = 0;

} // namespace

// The process's send(), the library's calls to it included (the library
// finds this definition first). Never inlined into the bench's own calls,
// so that both call it as the library does.
extern "C" __attribute__((visibility("default"), noinline)) ssize_t send(
	int fd, const void *buf, size_t len, int flags)
{
	if (send_stubbed.load(std::memory_order_relaxed)) {
		++stubbed_sends;
		return static_cast<ssize_t>(len);
	}
	return libc_send(fd, buf, len, flags);
}

namespace {

// Stubs send() out for as long as it lives.
class StubbedSend {
public:
	StubbedSend()
	{
		stubbed_sends = 0;
		send_stubbed = true;
	}
	~StubbedSend() { send_stubbed = false; }
	StubbedSend(const StubbedSend &) = delete;
	StubbedSend &operator=(const StubbedSend &) = delete;
	// Marks the figure failed unless each iteration called send() once:
	// otherwise the stub never stood in for the library's send.
	static void check(benchmark::State &state)
	{
		if (stubbed_sends != static_cast<long>(state.iterations()))
			state.SkipWithError("send() was not stubbed");
	}
};

// About 300 names of the size of real event names, to the size asked.
std::string make_list(size_t size)
{
	std::string s = "^";
	for (int k = 0; s.size() < size; ++k)
		s += "CTRL-EVENT-NAME-" + std::to_string(k) + "^";
	s.resize(size - 1);
	return s;
}

// Drains every connection to the daemon socket until the process ends. It
// spins instead of sleeping in poll, so that no send, the library's or the
// baseline's, pays for waking it: both measure the write alone.
class Reader {
public:
	Reader()
	{
		sockaddr_un addr = address();
		listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		unlink(WIFI_LOG_SOCKET);
		if (bind(listener_, reinterpret_cast<sockaddr *>(&addr),
			 sizeof addr) != 0 ||
		    listen(listener_, 8) != 0)
			abort();
		std::thread([this] { run(); }).detach();
	}

	static sockaddr_un address()
	{
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		strcpy(addr.sun_path, WIFI_LOG_SOCKET);
		return addr;
	}

private:
	[[noreturn]] void run()
	{
		std::vector<int> conns;
		static char buf[1 << 16];
		for (;;) {
			int fd = accept4(listener_, nullptr, nullptr,
					 SOCK_NONBLOCK);
			if (fd >= 0)
				conns.push_back(fd);
			for (int c : conns)
				while (read(c, buf, sizeof buf) > 0) {
				}
		}
	}

	int listener_;
};

// Once per process: the rooted tree, the daemon, the library started up
// on a list of about 300 names, and the host's outputs sent nowhere.
struct World {
	World()
	{
		std::filesystem::remove_all(WIFILOG_ROOT);
		for (const char *p :
		     {WIFI_DEFAULT_LIST, WIFI_WORKING_LIST, WIFI_LOG_SOCKET})
			std::filesystem::create_directories(
				std::filesystem::path(p).parent_path());
		FILE *f = fopen(WIFI_DEFAULT_LIST, "w");
		fputs((make_list(6000) + "^WPA-EVENT-BLACKBOX^").c_str(),
		      f); // ~300 names
		fclose(f);
		static Reader reader;
		quiet_outputs();
		EVENT("wlan0 CTRL-EVENT-NAME-7 start",
		      0); // start-up and connect
		list_300 = Logevent;

		client = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un addr = Reader::address();
		if (connect(client, reinterpret_cast<sockaddr *>(&addr),
			    sizeof addr) != 0)
			abort();
	}

	// Standard output and the system log's standard error to /dev/null:
	// the prints are measured, not the terminal.
	static void quiet_outputs()
	{
		if (freopen("/dev/null", "w", stdout) == nullptr)
			abort();
		int null = open("/dev/null", O_WRONLY);
		dup2(null, STDERR_FILENO);
		close(null);
	}

	std::string list_300;
	int client; // the baseline's own connection to the same reader
};

World &world()
{
	static World w;
	return w;
}

void load_list(const std::string &list)
{
	memset(Logevent, 0, sizeof Logevent);
	memcpy(Logevent, list.data(),
	       std::min(list.size(), size_t{WIFI_LIST_MAX}));
}

// A full list (WIFI_LIST_MAX bytes) of names of the size of real ones,
// ended by its last entry: "CTRL-EVENT-LAST" padded to fill the list.
struct FullList {
	std::string text, last;
};

const FullList &full_list()
{
	static const FullList list = [] {
		FullList l{"^", "CTRL-EVENT-LAST"};
		for (int k = 0; l.text.size() + WIFI_NAME_SIZE < WIFI_LIST_MAX;
		     ++k)
			l.text += "CTRL-EVENT-NAME-" + std::to_string(k) + "^";
		l.last.resize(WIFI_LIST_MAX - 1 - l.text.size(), 'X');
		l.text += l.last + "^";
		if (l.text.size() != WIFI_LIST_MAX ||
		    l.last.size() >= WIFI_NAME_SIZE)
			abort();
		return l;
	}();
	return list;
}

void BM_DeliveredEvent(benchmark::State &state)
{
	load_list(world().list_300);
	for (auto _ : state)
		EVENT("wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00", 0);
}

void BM_SendFrame(benchmark::State &state)
{
	char frame[WIFI_FRAME_SIZE] =
		"wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00";
	const int fd = world().client;
	for (auto _ : state)
		benchmark::DoNotOptimize(
			send(fd, frame, sizeof frame, MSG_NOSIGNAL));
}

// The same two with send() stubbed out: the library's own work, which a
// real send's spread (10 % and more here) hides.
void BM_DeliveredEventStubbedSend(benchmark::State &state)
{
	load_list(world().list_300);
	const StubbedSend stub;
	for (auto _ : state)
		EVENT("wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00", 0);
	StubbedSend::check(state);
}

void BM_SendStubbed(benchmark::State &state)
{
	char frame[WIFI_FRAME_SIZE] =
		"wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00";
	const int fd = world().client;
	const StubbedSend stub;
	for (auto _ : state)
		benchmark::DoNotOptimize(
			send(fd, frame, sizeof frame, MSG_NOSIGNAL));
	StubbedSend::check(state);
}

// Delivered, its name the last entry of a full list: the filter proves
// the entry lies inside the list's text, up to where it stands.
std::string last_entry_line()
{
	return "wlan0 " + full_list().last + " bssid=02:00:00:00:01:00";
}

void BM_DeliveredLastEntry(benchmark::State &state)
{
	load_list(full_list().text);
	const std::string line = last_entry_line();
	for (auto _ : state)
		EVENT(line.c_str(), 0);
}

void BM_DeliveredLastEntryStubbedSend(benchmark::State &state)
{
	load_list(full_list().text);
	const std::string line = last_entry_line();
	const StubbedSend stub;
	for (auto _ : state)
		EVENT(line.c_str(), 0);
	StubbedSend::check(state);
}

// Eight threads delivering at once, all through the library's lock.
void BM_DeliveredEventContended(benchmark::State &state)
{
	if (state.thread_index() == 0)
		load_list(
			world().list_300); // before any thread starts its loop
	for (auto _ : state)
		EVENT("wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00", 0);
}

// The same eight threads doing the send by hand, under one mutex, on one
// connection: what a correct host would do without the library.
pthread_mutex_t by_hand_lock = PTHREAD_MUTEX_INITIALIZER;

void BM_SendFrameContended(benchmark::State &state)
{
	char frame[WIFI_FRAME_SIZE] =
		"wlan0 CTRL-EVENT-NAME-150 bssid=02:00:00:00:01:00";
	const int fd = world().client;
	for (auto _ : state) {
		pthread_mutex_lock(&by_hand_lock);
		benchmark::DoNotOptimize(
			send(fd, frame, sizeof frame, MSG_NOSIGNAL));
		pthread_mutex_unlock(&by_hand_lock);
	}
}

void BM_DroppedEvent(benchmark::State &state)
{
	world();
	load_list(make_list(static_cast<size_t>(state.range(0))));
	for (auto _ : state)
		EVENT("wlan0 CTRL-EVENT-ABSENT-EVENT bssid=02:00:00:00:01:00",
		      0);
}

// Lists of 5119 four-letter names: one built to collide in the index's
// hash as it was, unseeded, and an ordinary one of the same size; and for
// each an absent name of the same kind as its entries.
const std::vector<std::string> &four_letter(bool colliding)
{
	static const std::vector<std::string> names[2] = {
		four_letter_names(COLLIDING_ENTRIES + 1, false),
		four_letter_names(COLLIDING_ENTRIES + 1, true)};
	return names[colliding];
}

std::string four_letter_list(bool colliding)
{
	return colliding_list(four_letter(colliding));
}

std::string four_letter_absent(bool colliding)
{
	return "wlan0 " + four_letter(colliding).back() +
	       " bssid=02:00:00:00:01:00";
}

// Arg 1: the colliding list; 0: the ordinary one of the same size.
void BM_DroppedFourLetter(benchmark::State &state)
{
	world();
	const bool colliding = state.range(0) == 1;
	load_list(four_letter_list(colliding));
	const std::string line = four_letter_absent(colliding);
	if (findstr(Logevent, four_letter(colliding).back().c_str()) != -1)
		abort();
	for (auto _ : state)
		EVENT(line.c_str(), 0);
}

// The first event after each host write into Logevent: the filter's
// index is built anew before the answer.
void BM_EventAfterHostWrite(benchmark::State &state)
{
	world();
	load_list(make_list(WIFI_LIST_MAX));
	char *byte = strstr(Logevent, "NAME-150^") + 3; // the 'E' of NAME
	for (auto _ : state) {
		*byte ^= 'E' ^ 'e';
		EVENT("wlan0 CTRL-EVENT-ABSENT-EVENT bssid=02:00:00:00:01:00",
		      0);
	}
}

// The same on the four-letter lists. Arg 1: the colliding one.
void BM_RebuildFourLetter(benchmark::State &state)
{
	world();
	const bool colliding = state.range(0) == 1;
	load_list(four_letter_list(colliding));
	const std::string line = four_letter_absent(colliding);
	for (auto _ : state) {
		Logevent[1] ^= 'A' ^ 'a'; // the first entry's first letter
		EVENT(line.c_str(), 0);
	}
}

// A process's first report, a dropped event: the copy of the default
// list, its load and the index's first build. Each iteration starts this
// program anew in FIRST_REPORT mode, which times its first EVENT.
const char FIRST_REPORT[] = "--first-report";

int first_report()
{
	timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	EVENT("wlan0 CTRL-EVENT-ABSENT-EVENT bssid=02:00:00:00:01:00", 0);
	clock_gettime(CLOCK_MONOTONIC, &end);
	const long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL +
			     (end.tv_nsec - start.tv_nsec);
	return dprintf(3, "%lld\n", ns) > 0 ? 0 : 1;
}

// Seconds that one started copy took for its first report.
double time_first_report()
{
	int out[2];
	if (pipe(out) != 0)
		abort();
	posix_spawn_file_actions_t io;
	posix_spawn_file_actions_init(&io);
	posix_spawn_file_actions_adddup2(&io, out[1], 3);
	char path[] = "/proc/self/exe";
	char mode[sizeof FIRST_REPORT];
	memcpy(mode, FIRST_REPORT, sizeof FIRST_REPORT);
	char *argv[] = {path, mode, nullptr};
	pid_t child;
	if (posix_spawn(&child, path, &io, nullptr, argv, environ) != 0)
		abort();
	posix_spawn_file_actions_destroy(&io);
	close(out[1]);
	char text[32] = "";
	const ssize_t n = read(out[0], text, sizeof text - 1);
	close(out[0]);
	int status;
	waitpid(child, &status, 0);
	if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		abort();
	return atoll(text) * 1e-9;
}

// Arg 1: on the colliding four-letter list; 0: on the ordinary one.
void BM_StartUp(benchmark::State &state)
{
	world();
	const std::string list = four_letter_list(state.range(0) == 1);
	FILE *f = fopen(WIFI_DEFAULT_LIST, "w");
	if (f == nullptr || fputs(list.c_str(), f) < 0 || fclose(f) != 0)
		abort();
	for (auto _ : state)
		state.SetIterationTime(time_first_report());
}

void BM_MemchrPass(benchmark::State &state)
{
	const std::string list = make_list(static_cast<size_t>(state.range(0)));
	for (auto _ : state) {
		benchmark::DoNotOptimize(memchr(list.data(), '~', list.size()));
		benchmark::ClobberMemory();
	}
}

// The search as defined: every start position, three conditions.
int nested_scan(const char *list, const char *name)
{
	size_t len = strlen(list), n = strlen(name);
	if (len == 0 || n == 0)
		return -1;
	for (size_t i = 0; i + n <= len; ++i) {
		size_t k = 0;
		while (k < n && list[i + k] == name[k])
			++k;
		if (k == n && i > 0 && list[i - 1] == '^' && list[i + n] == '^')
			return static_cast<int>(i);
	}
	return -1;
}

// An absent name of the length asked, shaped like the list's own names.
std::string absent_name(size_t n)
{
	std::string name = "CTRL-EVENT-ABSENT-NAME";
	while (name.size() < n)
		name += "-X";
	return name.substr(0, n);
}

template <int (*search)(const char *, const char *)>
void BM_Search(benchmark::State &state)
{
	const std::string list = make_list(static_cast<size_t>(state.range(0)));
	const std::string name =
		absent_name(static_cast<size_t>(state.range(1)));
	if (search(list.c_str(), name.c_str()) != -1)
		abort();
	for (auto _ : state) {
		benchmark::DoNotOptimize(search(list.c_str(), name.c_str()));
		benchmark::ClobberMemory();
	}
}

void BM_Blackbox(benchmark::State &state)
{
	world();
	for (auto _ : state)
		BLACKBOX("Scan", 2, "took %d ms, %d results", 812, 14);
}

// BLACKBOX's work done by hand: one vsnprintf, the two prints, one send.
void by_hand(int fd, const char *fmt, ...)
{
	char msg[257];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, 100, fmt, ap);
	va_end(ap);
	__android_log_print(ANDROID_LOG_ERROR, "WifiBlackbox", "%s%s %s%d %s%s",
			    "BLACKBOX | [title] : ", "Scan", "[logtype] : ", 2,
			    "[msg] : ", msg);
	printf("%s%s %s%d %s%s", "BLACKBOX | [title] : ", "Scan",
	       "[logtype] : ", 2, "[msg] : ", msg);
	wifi_event_record frame{};
	memcpy(frame.title, "Scan", 4);
	memcpy(frame.msg, msg, strlen(msg));
	frame.logtype = 2;
	send(fd, &frame, sizeof frame, MSG_NOSIGNAL);
}

void BM_BlackboxByHand(benchmark::State &state)
{
	const int fd = world().client;
	for (auto _ : state)
		by_hand(fd, "took %d ms, %d results", 812, 14);
}

void BM_BlackboxLine(benchmark::State &state)
{
	load_list(world().list_300 + "^WPA-EVENT-BLACKBOX^");
	for (auto _ : state)
		EVENT("WPA-EVENT-BLACKBOX BLACKBOX | [title] : Scan [logtype] "
		      ": 2 [msg] : took 5 s",
		      0);
}

void BM_TwoSends(benchmark::State &state)
{
	char frame[WIFI_FRAME_SIZE] = "WPA-EVENT-BLACKBOX";
	const int fd = world().client;
	for (auto _ : state) {
		send(fd, frame, sizeof frame, MSG_NOSIGNAL);
		send(fd, frame, sizeof frame, MSG_NOSIGNAL);
	}
}

BENCHMARK(BM_DeliveredEvent);
BENCHMARK(BM_SendFrame);
BENCHMARK(BM_DeliveredEventStubbedSend);
BENCHMARK(BM_SendStubbed);
BENCHMARK(BM_DeliveredLastEntry);
BENCHMARK(BM_DeliveredLastEntryStubbedSend);
BENCHMARK(BM_DeliveredEventContended)->Threads(8)->UseRealTime();
BENCHMARK(BM_SendFrameContended)->Threads(8)->UseRealTime();
BENCHMARK(BM_DroppedEvent)->Arg(1024)->Arg(8192)->Arg(WIFI_LIST_MAX);
BENCHMARK(BM_DroppedFourLetter)->Arg(0)->Arg(1);
BENCHMARK(BM_EventAfterHostWrite);
BENCHMARK(BM_RebuildFourLetter)->Arg(0)->Arg(1);
// A fixed count: each iteration starts a process, which the timing leaves
// out but the run's length does not.
BENCHMARK(BM_StartUp)->Arg(0)->Arg(1)->UseManualTime()->Iterations(40);
BENCHMARK(BM_MemchrPass)->Arg(1024)->Arg(8192)->Arg(WIFI_LIST_MAX);
BENCHMARK(BM_Search<findstr>)
	->Name("BM_Findstr")
	->ArgsProduct({{1024, 8192, WIFI_LIST_MAX}, {5, 20, 99}});
BENCHMARK(BM_Search<nested_scan>)
	->Name("BM_NestedScan")
	->ArgsProduct({{1024, 8192, WIFI_LIST_MAX}, {5, 20, 99}});
BENCHMARK(BM_Blackbox);
BENCHMARK(BM_BlackboxByHand);
BENCHMARK(BM_BlackboxLine);
BENCHMARK(BM_TwoSends);

// Google Benchmark warns when it was built without NDEBUG. That is the
// benchmark library's own build (Debian's), not this bench's nor the
// library's, which are optimised.
const char DEBUG_WARNING[] = "***WARNING*** Library was built as DEBUG";
const char DEBUG_NOTE[] =
	"(That warning is about Google Benchmark's own build, as the\n"
	"distribution ships it; the bench and libwifilog are built "
	"optimised.)\n";

// One figure's runs, one a round.
struct Figure {
	std::vector<double> real_ns, cpu_ns;
	benchmark::IterationCount iterations = 0;
	std::string error;
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const size_t n = v.size();
	return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Collects each round's runs, and tells on progress how far the run has
// come, a line a figure; the report itself comes at the end (report()).
class RoundKeeper : public benchmark::ConsoleReporter {
public:
	RoundKeeper(std::ostream *out, FILE *progress, int rounds)
		: ConsoleReporter(OO_Tabular), out_(out), progress_(progress),
		  rounds_(rounds)
	{
		SetOutputStream(out);
		SetErrorStream(out);
	}
	void start_round(int round, size_t figures)
	{
		round_ = round;
		figures_ = figures;
		done_ = 0;
	}
	// The machine's description, once; the benchmark library writes its
	// own warning among it, which the note after it explains.
	bool ReportContext(const Context &context) override
	{
		if (round_ > 1)
			return true;
		std::ostringstream text;
		SetOutputStream(&text);
		SetErrorStream(&text);
		const bool ok = ConsoleReporter::ReportContext(context);
		SetOutputStream(out_);
		SetErrorStream(out_);
		*out_ << text.str();
		if (text.str().find(DEBUG_WARNING) != std::string::npos)
			*out_ << DEBUG_NOTE;
		out_->flush();
		return ok;
	}
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			const std::string name = r.benchmark_name();
			Figure &f = figures[name];
			if (r.error_occurred) {
				f.error = r.error_message;
			} else {
				const double ns =
					1e9 / benchmark::GetTimeUnitMultiplier(
						      r.time_unit);
				f.real_ns.push_back(r.GetAdjustedRealTime() *
						    ns);
				f.cpu_ns.push_back(r.GetAdjustedCPUTime() * ns);
				f.iterations = r.iterations;
			}
			++done_;
			if (figures_ > 0)
				fprintf(progress_,
					"wifilog_bench: round %d of %d, %zu of "
					"%zu: %s\n",
					round_, rounds_, done_, figures_,
					name.c_str());
			else
				fprintf(progress_,
					"wifilog_bench: round %d of %d, %zu: "
					"%s\n",
					round_, rounds_, done_, name.c_str());
		}
	}
	// The figures' medians over the rounds, by name, with the spread of
	// their times (the largest less the smallest, against the median).
	void report() const
	{
		char line[200];
		snprintf(line, sizeof line, "%-58s %12s %12s %12s %7s\n",
			 "Benchmark", "Time", "CPU", "Iterations", "Spread");
		*out_ << std::string(105, '-') << "\n"
		      << line << std::string(105, '-') << "\n";
		for (const auto &[name, f] : figures) {
			if (!f.error.empty()) {
				*out_ << name << "  ERROR: " << f.error << "\n";
				continue;
			}
			const double m = median(f.real_ns);
			const auto [lo, hi] = std::minmax_element(
				f.real_ns.begin(), f.real_ns.end());
			snprintf(line, sizeof line,
				 "%-58s %12s %12s %12lld %6.1f%%\n",
				 name.c_str(), with_unit(m).c_str(),
				 with_unit(median(f.cpu_ns)).c_str(),
				 static_cast<long long>(f.iterations),
				 m > 0 ? 100 * (*hi - *lo) / m : 0.0);
			*out_ << line;
		}
		out_->flush();
	}
	// A figure's median time in ns, or 0 when it did not run.
	double time_of(const std::string &name) const
	{
		auto f = figures.find(name);
		return f == figures.end() ? 0 : median(f->second.real_ns);
	}

private:
	static std::string with_unit(double ns)
	{
		char text[32];
		if (ns >= 1e6)
			snprintf(text, sizeof text, "%.3g ms", ns / 1e6);
		else if (ns >= 1e3)
			snprintf(text, sizeof text, "%.3g us", ns / 1e3);
		else
			snprintf(text, sizeof text, "%.3g ns", ns);
		return text;
	}

	std::ostream *out_;
	FILE *progress_;
	int rounds_, round_ = 1;
	size_t figures_ = 0, done_ = 0;
	std::map<std::string, Figure> figures;
};

struct Ratio {
	std::string figure, baseline;
	double goal; // the ratio's upper bound, the README's; 0: none
};

// "met", "missed", or "" for a figure without a goal.
std::string verdict(double ratio, double goal)
{
	if (goal <= 0)
		return "";
	char text[32];
	snprintf(text, sizeof text, "<= %.*f %s",
		 goal * 10 == static_cast<int>(goal * 10) ? 1 : 2, goal,
		 ratio <= goal ? "met" : "missed");
	return text;
}

void print_ratios(const RoundKeeper &k, std::ostream &out)
{
	const std::string max = std::to_string(WIFI_LIST_MAX);
	std::vector<Ratio> ratios = {
		{"BM_DeliveredEvent", "BM_SendFrame", 1.15},
		{"BM_DeliveredLastEntry", "BM_SendFrame", 0},
		{"BM_DeliveredEventContended/real_time/threads:8",
		 "BM_SendFrameContended/real_time/threads:8", 1.0},
		{"BM_Blackbox", "BM_BlackboxByHand", 1.5},
		{"BM_BlackboxLine", "BM_TwoSends", 0},
	};
	for (const char *size : {"1024", "8192"})
		ratios.push_back({std::string("BM_DroppedEvent/") + size,
				  std::string("BM_MemchrPass/") + size, 0});
	ratios.push_back({"BM_DroppedEvent/" + max, "BM_MemchrPass/" + max, 4});
	ratios.push_back(
		{"BM_EventAfterHostWrite", "BM_Findstr/" + max + "/20", 0});
	// The colliding list against the ordinary one of the same size.
	ratios.push_back(
		{"BM_DroppedFourLetter/1", "BM_DroppedFourLetter/0", 4});
	ratios.push_back(
		{"BM_RebuildFourLetter/1", "BM_RebuildFourLetter/0", 4});
	ratios.push_back({"BM_StartUp/1/iterations:40/manual_time",
			  "BM_StartUp/0/iterations:40/manual_time", 4});
	for (const std::string size : {"1024", "8192", max.c_str()})
		for (const char *n : {"5", "20", "99"})
			ratios.push_back({"BM_Findstr/" + size + "/" + n,
					  "BM_NestedScan/" + size + "/" + n,
					  size == max && std::string(n) == "20"
						  ? 0.1
						  : 0});

	char line[160];
	snprintf(line, sizeof line, "\n%-46s %-42s %8s  %s\n", "figure",
		 "baseline", "ratio", "goal");
	out << line;
	for (const Ratio &r : ratios) {
		const double a = k.time_of(r.figure), b = k.time_of(r.baseline);
		if (a <= 0 || b <= 0)
			continue; // filtered out of this run
		snprintf(line, sizeof line, "%-46s %-42s %8.3f  %s\n",
			 r.figure.c_str(), r.baseline.c_str(), a / b,
			 verdict(a / b, r.goal).c_str());
		out << line;
	}

	// With send() stubbed out, what the library adds to it, in ns.
	bool header = false;
	for (const char *figure : {"BM_DeliveredEventStubbedSend",
				   "BM_DeliveredLastEntryStubbedSend"}) {
		const double a = k.time_of(figure),
			     b = k.time_of("BM_SendStubbed");
		if (a <= 0 || b <= 0)
			continue;
		if (!header) {
			snprintf(line, sizeof line, "\n%-46s %-42s %8s\n",
				 "figure, send stubbed", "over", "ns");
			out << line;
			header = true;
		}
		snprintf(line, sizeof line, "%-46s %-42s %8.1f\n", figure,
			 "BM_SendStubbed", a - b);
		out << line;
	}
	out.flush();
}

} // namespace

// The rounds asked for by --benchmark_repetitions=N (default 9), taken
// out of the arguments: the rounds are this bench's own.
int take_rounds(std::vector<char *> *args)
{
	static const char flag[] = "--benchmark_repetitions=";
	int rounds = 9;
	for (auto it = args->begin() + 1; it != args->end();) {
		if (strncmp(*it, flag, sizeof flag - 1) != 0) {
			++it;
			continue;
		}
		rounds = atoi(*it + sizeof flag - 1);
		it = args->erase(it);
	}
	return rounds > 0 ? rounds : 1;
}

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], FIRST_REPORT) == 0)
		return first_report();

	// Rounds: each runs every figure once, in an order shuffled anew, so
	// that a figure and its baseline see the same machine; the report
	// gives each figure's median over the rounds. Each figure's end is a
	// line of progress.
	std::vector<char *> args(argv, argv + argc);
	const int rounds = take_rounds(&args);
	static char once[] = "--benchmark_repetitions=1";
	static char shuffled[] = "--benchmark_enable_random_interleaving=true";
	args.push_back(once);
	args.push_back(shuffled);
	int n = static_cast<int>(args.size());
	benchmark::Initialize(&n, args.data());

	// The report and the ratios go, in that order, through one stream on
	// a copy of the original standard output, whatever it is (a terminal,
	// a pipe, a file); progress goes to a copy of the original standard
	// error. The benchmarks leave both alone.
	const int original = dup(STDOUT_FILENO);
	FILE *progress = fdopen(dup(STDERR_FILENO), "w");
	if (original < 0 || progress == nullptr)
		return 1;
	setvbuf(progress, nullptr, _IOLBF, 0);
	world(); // sends stdout and stderr to /dev/null
	__gnu_cxx::stdio_filebuf<char> buf(original, std::ios::out);
	std::ostream report(&buf);
	RoundKeeper keeper(&report, progress, rounds);
	size_t figures = 0;
	for (int round = 1; round <= rounds; ++round) {
		keeper.start_round(round, figures);
		figures = benchmark::RunSpecifiedBenchmarks(&keeper);
	}
	keeper.report();
	print_ratios(keeper, report);
	return 0;
}
