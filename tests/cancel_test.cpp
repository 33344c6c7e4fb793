// A thread cancelled in the middle of a report: the report finishes, and
// the other threads' reports and a fork go on. Each test runs in a process
// of its own.
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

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

void *victim(void * /*arg*/)
{
	is_victim = true;
	BLACKBOX("Cancelled", 2, "mid-report");
	pthread_testcancel(); // where the cancellation may act at last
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

TEST_F(Host, CancelledReporterFinishesAndLeavesTheLibraryUsable)
{
	install_list("^EVT-A^");
	start_daemon();
	ASSERT_EQ(pipe(gate), 0);
	log_hook = hold_the_victim;
	StdoutCapture out;

	pthread_t t;
	ASSERT_EQ(pthread_create(&t, nullptr, victim, nullptr), 0);
	for (int i = 0; i < 5000 && !victim_inside; ++i)
		usleep(1000);
	ASSERT_TRUE(victim_inside) << "the victim never reached its print";
	ASSERT_EQ(pthread_cancel(t), 0);
	usleep(100 * 1000); // a cancellation that acts in poll acts by now
	ASSERT_EQ(write(gate[1], "x", 1), 1);
	void *how = nullptr;
	ASSERT_EQ(pthread_join(t, &how), 0);
	EXPECT_EQ(how, PTHREAD_CANCELED);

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
	out.finish();
}

} // namespace
