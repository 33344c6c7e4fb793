// A host's view of the library for tests that drive EVENT and BLACKBOX:
// the default list, a daemon listening at the library's socket, and the
// frames that reach it. Start-up happens once per process, so each such
// test needs a process of its own (CTest runs them so).
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

inline const std::string OPEN_LINE = "wifi_event_socket_open \n";

class OneTestPerProcess : public ::testing::Environment {
	void SetUp() override
	{
		ASSERT_LE(
			::testing::UnitTest::GetInstance()->test_to_run_count(),
			1)
			<< "the library starts up once per process: run one "
			   "test "
			   "at a time (ctest does), e.g. --gtest_filter=Host.X";
	}
};
inline const auto *const one_test_per_process =
	::testing::AddGlobalTestEnvironment(new OneTestPerProcess);

class Host : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_root();
		log_entries().clear();
	}

	void install_list(const std::string &list)
	{
		write_file(WIFI_DEFAULT_LIST, list);
	}
	// A new daemon; the old one, if any, goes away first, name and all.
	void start_daemon()
	{
		daemon_.reset();
		daemon_ = std::make_unique<Listener>();
	}

	// Frames that arrived since the last call, on the connection now in
	// use (a new one is taken up when the library reconnected).
	std::string received()
	{
		std::string bytes = conn_ >= 0 ? drain_now(conn_) : "";
		int next;
		while (daemon_ && (next = daemon_->accept_conn(0)) >= 0) {
			if (conn_ >= 0)
				close(conn_);
			conn_ = next;
			bytes += drain_now(conn_);
		}
		return bytes;
	}

	// The whole frames that arrived since the last call.
	std::vector<wifi_event_record> frames()
	{
		const std::string bytes = received();
		EXPECT_EQ(bytes.size() % WIFI_FRAME_SIZE, 0u) << "a torn frame";
		std::vector<wifi_event_record> out;
		for (size_t i = 0; i < bytes.size() / WIFI_FRAME_SIZE; ++i)
			out.push_back(frame_at(bytes, i));
		return out;
	}
	// The event texts of those frames.
	std::vector<std::string> events()
	{
		std::vector<std::string> out;
		for (const wifi_event_record &f : frames())
			out.emplace_back(f.event);
		return out;
	}

	// One black-box report went out: printed (then perhaps the open line of
	// a first delivery), logged first, and delivered as the only frame.
	wifi_event_record expect_report(const std::string &printed,
					const std::string &report)
	{
		EXPECT_TRUE(
			diag_matches(printed, {lit(report)}) ||
			diag_matches(printed, {lit(report), lit(OPEN_LINE)}))
			<< printed;
		EXPECT_FALSE(log_entries().empty());
		if (!log_entries().empty()) {
			EXPECT_EQ(log_entries()[0].prio, 6);
			EXPECT_EQ(log_entries()[0].tag, "WifiBlackbox");
			EXPECT_EQ(log_entries()[0].text, report);
		}
		std::vector<wifi_event_record> got = frames();
		EXPECT_EQ(got.size(), 1u) << report;
		return got.empty() ? wifi_event_record{} : got[0];
	}

	void drop_connection()
	{
		received();
		close(conn_);
		conn_ = -1;
	}

	// A daemon and a first record delivered to it (its prints let go),
	// then the daemon drops the connection.
	void deliver_one_then_drop(const std::string &list)
	{
		install_list(list);
		start_daemon();
		StdoutCapture first;
		EVENT("wlan0 EVT-A first", 0);
		first.finish();
		drop_connection();
	}

	std::unique_ptr<Listener> daemon_;
	int conn_ = -1;
};

inline std::string field(const char *text, size_t size)
{
	return std::string(text, strnlen(text, size));
}
