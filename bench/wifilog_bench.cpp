// Speed of the library's hot paths, each next to a baseline that nothing
// can beat, measured in the same run; the ratios are printed at the end.
// The library is rooted in the build tree, with a reader thread draining
// the daemon socket.
#include "colliding_list.h"
#include "wifi_log.h"
#include "wifi_paths.h"

#include <android/log.h>
#include <benchmark/benchmark.h>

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
#include <string>
#include <thread>
#include <vector>

namespace {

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

// Keeps the median of each benchmark, for the ratios.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
	explicit MedianKeeper(OutputOptions options) : ConsoleReporter(options)
	{
	}
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			const std::string name = r.run_name.str();
			if (r.run_type == Run::RT_Aggregate &&
			    r.aggregate_name == "median")
				medians[name] = r.GetAdjustedRealTime();
			else if (r.run_type == Run::RT_Iteration)
				singles[name] = r.GetAdjustedRealTime();
		}
	}
	double time_of(const std::string &name) const
	{
		auto m = medians.find(name);
		if (m != medians.end())
			return m->second;
		auto s = singles.find(name);
		return s != singles.end() ? s->second : 0;
	}

private:
	std::map<std::string, double> medians, singles;
};

struct Ratio {
	std::string figure, baseline;
	const char *target; // "" when there is none
};

void print_ratios(const MedianKeeper &k, std::ostream &out)
{
	const std::string max = std::to_string(WIFI_LIST_MAX);
	std::vector<Ratio> ratios = {
		{"BM_DeliveredEvent", "BM_SendFrame", "<= 1.2"},
		{"BM_DeliveredEventContended/real_time/threads:8",
		 "BM_SendFrameContended/real_time/threads:8", "<= 1.0"},
		{"BM_Blackbox", "BM_BlackboxByHand", "<= 1.5"},
		{"BM_BlackboxLine", "BM_TwoSends", ""},
	};
	for (const char *size : {"1024", "8192"})
		ratios.push_back({std::string("BM_DroppedEvent/") + size,
				  std::string("BM_MemchrPass/") + size, ""});
	ratios.push_back(
		{"BM_DroppedEvent/" + max, "BM_MemchrPass/" + max, "<= 4"});
	ratios.push_back(
		{"BM_EventAfterHostWrite", "BM_Findstr/" + max + "/20", ""});
	// The colliding list against the ordinary one of the same size.
	ratios.push_back(
		{"BM_DroppedFourLetter/1", "BM_DroppedFourLetter/0", "<= 4"});
	ratios.push_back(
		{"BM_RebuildFourLetter/1", "BM_RebuildFourLetter/0", "<= 4"});
	ratios.push_back({"BM_StartUp/1/iterations:40/manual_time",
			  "BM_StartUp/0/iterations:40/manual_time", "<= 4"});
	for (const std::string size : {"1024", "8192", max.c_str()})
		for (const char *n : {"5", "20", "99"})
			ratios.push_back({"BM_Findstr/" + size + "/" + n,
					  "BM_NestedScan/" + size + "/" + n,
					  size == max && std::string(n) == "20"
						  ? "<= 0.1"
						  : ""});

	char line[160];
	snprintf(line, sizeof line, "\n%-46s %-42s %8s  %s\n", "figure",
		 "baseline", "ratio", "target");
	out << line;
	for (const Ratio &r : ratios) {
		const double a = k.time_of(r.figure), b = k.time_of(r.baseline);
		if (a <= 0 || b <= 0)
			continue; // filtered out of this run
		snprintf(line, sizeof line, "%-46s %-42s %8.3f  %s\n",
			 r.figure.c_str(), r.baseline.c_str(), a / b, r.target);
		out << line;
	}
	out.flush();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], FIRST_REPORT) == 0)
		return first_report();

	// Medians of repetitions, interleaved at random so that a figure and
	// its baseline see the same machine, unless told otherwise. Results go
	// to the original standard output, which the benchmarks leave alone.
	std::vector<char *> args(argv, argv + argc);
	static char reps[] = "--benchmark_repetitions=9";
	static char aggregates[] = "--benchmark_report_aggregates_only=true";
	static char interleave[] =
		"--benchmark_enable_random_interleaving=true";
	bool told = false;
	for (int i = 1; i < argc; ++i)
		told |= strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
	if (!told) {
		args.push_back(reps);
		args.push_back(aggregates);
		args.push_back(interleave);
	}
	int n = static_cast<int>(args.size());
	benchmark::Initialize(&n, args.data());

	// The report and the ratios go, in that order, through one stream on
	// a copy of the original standard output, whatever it is (a terminal,
	// a pipe, a file), in colour only on a terminal.
	const int original = dup(STDOUT_FILENO);
	world(); // sends stdout and stderr to /dev/null
	__gnu_cxx::stdio_filebuf<char> buf(original, std::ios::out);
	std::ostream report(&buf);
	MedianKeeper keeper(isatty(original) ? MedianKeeper::OO_ColorTabular
					     : MedianKeeper::OO_Tabular);
	keeper.SetOutputStream(&report);
	keeper.SetErrorStream(&report);
	benchmark::RunSpecifiedBenchmarks(&keeper);
	print_ratios(keeper, report);
	return 0;
}
