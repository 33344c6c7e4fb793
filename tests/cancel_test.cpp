// A thread cancelled in the middle of a report: the report finishes, the
// cancellation acts at its end, and the other threads' reports and a fork
// go on. Each test runs in a process of its own.
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// AddressSanitizer takes its own write as a thread ends, when it removes
// its alternate signal stack, for a stack-buffer-underflow once the thread
// was cancelled: the cancel unwinds frames without clearing their
// redzones (google/sanitizers#1399). Without that stack it writes nothing
// there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIFILOG_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(WIFILOG_TEST_ASAN)
extern "C" __attribute__((visibility("default"))) const char *
__asan_default_options()
{
	return "use_sigaltstack=0";
}
#endif

namespace {

// The victim thread stops inside its report, at its first system log
// print: it waits in poll (a cancellation point) until the gate opens.
thread_local bool is_victim = false;
std::atomic<bool> victim_inside{false};
int gate[2] = {-1, -1};

void hold_the_victim(const LogEntry & /*entry*/)
{
	if (!is_victim || victim_inside.exchange(true))
		return;
	pollfd p{gate[0], POLLIN, 0};
	poll(&p, 1, 10000);
}

// arg non-null: the victim reports with its cancellation disabled, and
// enables it only after the report.
std::atomic<bool> victim_returned{false};

void *victim(void *arg)
{
	if (arg != nullptr)
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
	is_victim = true;
	BLACKBOX("Cancelled", 2, "mid-report");
	victim_returned = true; // enabled, the cancel acted before this
	pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
	pthread_testcancel();
	return nullptr;
}

void *report(void * /*arg*/)
{
	EVENT("wlan0 EVT-A after", 0);
	return nullptr;
}

void *fork_and_wait(void * /*arg*/)
{
	const pid_t child = fork();
	if (child == 0)
		_exit(0);
	int status = 0;
	waitpid(child, &status, 0);
	return reinterpret_cast<void *>(
		static_cast<intptr_t>(WIFEXITED(status) ? 1 : 0));
}

// Runs fn in a thread of its own; false when it has not returned within
// seconds (it is then left behind, blocked).
bool returns_within(void *(*fn)(void *), int seconds, void **result)
{
	pthread_t t;
	if (pthread_create(&t, nullptr, fn, nullptr) != 0)
		return false;
	timespec deadline;
	clock_gettime(CLOCK_REALTIME, &deadline);
	deadline.tv_sec += seconds;
	return pthread_timedjoin_np(t, result, &deadline) == 0;
}

class Cancellation : public Host {
protected:
	void cancel_the_victim_mid_report(bool disabled);
};

// The victim, cancelled in the middle of its report, is joined; the
// library goes on. disabled: it reports with its cancellation disabled.
void Cancellation::cancel_the_victim_mid_report(bool disabled)
{
	ASSERT_EQ(pipe(gate), 0);
	log_hook = hold_the_victim;

	pthread_t t;
	static int disable;
	ASSERT_EQ(pthread_create(&t, nullptr, victim,
				 disabled ? &disable : nullptr),
		  0);
	for (int i = 0; i < 5000 && !victim_inside; ++i)
		usleep(1000);
	ASSERT_TRUE(victim_inside) << "the victim never reached its print";
	ASSERT_EQ(pthread_cancel(t), 0);
	usleep(100 * 1000); // a cancellation that acts in poll acts by now
	ASSERT_EQ(write(gate[1], "x", 1), 1);
	void *how = nullptr;
	ASSERT_EQ(pthread_join(t, &how), 0);
	EXPECT_EQ(how, PTHREAD_CANCELED);
	EXPECT_EQ(victim_returned, disabled)
		<< (disabled ? "the library acted on a cancel its caller "
			       "had disabled"
			     : "the cancel did not act at the report's end");

	void *result = nullptr;
	EXPECT_TRUE(returns_within(report, 5, &result))
		<< "a report after the cancellation hangs";
	EXPECT_TRUE(returns_within(fork_and_wait, 5, &result))
		<< "a fork after the cancellation hangs";
	EXPECT_EQ(result, reinterpret_cast<void *>(1));

	const std::vector<wifi_event_record> got = frames();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_STREQ(got[0].title, "Cancelled");
	EXPECT_STREQ(got[0].msg, "mid-report");
	EXPECT_STREQ(got[1].event, "wlan0 EVT-A after");
}

// The cancel acts at the report's end: BLACKBOX does not return.
TEST_F(Cancellation, CancelledReporterFinishesAndLeavesTheLibraryUsable)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	cancel_the_victim_mid_report(false);
	out.finish();
}

// With its cancellation disabled, the victim's report returns; the cancel
// stays pending until the victim enables it.
TEST_F(Cancellation, ReporterWithCancellationDisabledIsNotCancelledByTheLibrary)
{
	install_list("^EVT-A^");
	start_daemon();
	StdoutCapture out;
	cancel_the_victim_mid_report(true);
	out.finish();
}

// A reporter with no cancellation point of its own: it only loops on
// EVENT, until the test gives up on it. Its frame has nothing to destroy:
// glibc's cancel unwinds through it from inside the noexcept EVENT, which
// a frame with destructors would turn into std::terminate (see the
// header's Cancellation paragraph).
std::atomic<pid_t> reporter_task{0};
std::atomic<int> reported{0};
std::atomic<bool> give_up{false};

void *report_for_ever(void * /*arg*/)
{
	reporter_task = static_cast<pid_t>(syscall(SYS_gettid));
	char line[32];
	while (!give_up) {
		snprintf(line, sizeof line, "wlan0 EVT-A %d", reported++);
		EVENT(line, 0);
	}
	return nullptr;
}

// Joins t, waiting at most ms, with the daemon draining meanwhile.
bool joined_within(pthread_t t, int ms, void **result,
		   const std::function<void()> &drain)
{
	for (int waited = 0; waited < ms; waited += 10) {
		drain();
		timespec deadline;
		clock_gettime(CLOCK_REALTIME, &deadline);
		deadline.tv_nsec += 10 * 1000 * 1000;
		if (deadline.tv_nsec >= 1000000000) {
			deadline.tv_nsec -= 1000000000;
			++deadline.tv_sec;
		}
		if (pthread_timedjoin_np(t, result, &deadline) == 0)
			return true;
	}
	return false;
}

// The daemon stops reading, the reporter blocks in its write, and is
// cancelled there. The cancellation waits for the report, and acts at its
// end once the daemon reads again: the reporter loops no further.
TEST_F(Cancellation, ReporterCancelledBehindAStalledDaemonEndsWhenItReadsAgain)
{
	install_list("^EVT-A^");
	start_daemon(); // it reads only when the test calls received()
	StdoutCapture out;

	pthread_t t;
	ASSERT_EQ(pthread_create(&t, nullptr, report_for_ever, nullptr), 0);
	// However slowly it runs: until the kernel holds it for room.
	bool held = false;
	for (int i = 0; i < 2000 && !held; ++i) {
		const pid_t task = reporter_task;
		held = task != 0 && sleeps_on_full_socket(task);
		if (!held)
			usleep(10 * 1000);
	}
	if (!held) {
		give_up = true;
		void *ignored;
		joined_within(t, 20000, &ignored, [this] { received(); });
		FAIL() << "the reporter never blocked on the socket";
	}
	ASSERT_EQ(pthread_cancel(t), 0);
	const int at_cancel = reported;

	std::string bytes;
	void *how = nullptr;
	const bool ended =
		joined_within(t, 5000, &how, [&] { bytes += received(); });
	if (!ended) { // bounded: stop it the way the test can, then fail
		give_up = true;
		ASSERT_TRUE(joined_within(t, 20000, &how,
					  [&] { bytes += received(); }));
	}
	out.finish(); // the messages below show
	EXPECT_TRUE(ended) << "the cancelled reporter went on for "
			   << reported - at_cancel
			   << " more reports after the daemon read again";
	EXPECT_EQ(how, ended ? PTHREAD_CANCELED : nullptr);
	EXPECT_EQ(reported, at_cancel) << "it began another report";

	// Every report it made went out whole and in order, the one it was
	// cancelled in too, and the library goes on.
	bytes += received();
	ASSERT_EQ(bytes.size() % WIFI_FRAME_SIZE, 0u) << "a torn frame";
	const size_t n = bytes.size() / WIFI_FRAME_SIZE;
	EXPECT_EQ(n, static_cast<size_t>(reported.load()));
	for (size_t i = 0; i < n; ++i)
		ASSERT_EQ(frame_at(bytes, i).event,
			  "wlan0 EVT-A " + std::to_string(i));
	void *result = nullptr;
	EXPECT_TRUE(returns_within(report, 5, &result))
		<< "a report after the cancellation hangs";
	EXPECT_EQ(events(), std::vector<std::string>{"wlan0 EVT-A after"});
}

} // namespace
