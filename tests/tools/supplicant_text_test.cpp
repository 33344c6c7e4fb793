// The supplicant's printed lines and control messages, turned into the
// lines the trial host files through EVENT.
#include "supplicant_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
	std::string in;
	std::string filed;
};

TEST(SupplicantText, PrintedLines)
{
	const Case cases[] = {
		{"wlan0: CTRL-EVENT-CONNECTED - Connection to "
		 "01:80:c2:00:00:03 "
		 "completed [id=0 id_str=]",
		 "wlan0 CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03 "
		 "completed [id=0 id_str=]"},
		// -t puts the time in front.
		{"1766534400.123456: wlan0: CTRL-EVENT-EAP-SUCCESS EAP "
		 "authentication completed successfully",
		 "wlan0 CTRL-EVENT-EAP-SUCCESS EAP authentication completed "
		 "successfully"},
		// A time too large to count is still taken off.
		{"99999999999999999999999.000000: wlan0: X", "wlan0 X"},
		{"p2p-dev-wlan0: P2P-DEVICE-FOUND 02:00:00:00:01:00",
		 "p2p-dev-wlan0 P2P-DEVICE-FOUND 02:00:00:00:01:00"},
		{"wlan0: ", "wlan0 "},
		// Lines of other shapes stand as they are.
		{"Successfully initialized wpa_supplicant",
		 "Successfully initialized wpa_supplicant"},
		{"1766534400.123456: Successfully initialized wpa_supplicant",
		 "1766534400.123456: Successfully initialized wpa_supplicant"},
		{"wlan0 CTRL-EVENT-CONNECTED x",
		 "wlan0 CTRL-EVENT-CONNECTED x"},
		{"wlan0:CTRL-EVENT-CONNECTED", "wlan0:CTRL-EVENT-CONNECTED"},
		{": CTRL-EVENT-CONNECTED", ": CTRL-EVENT-CONNECTED"},
		{"", ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(from_printed_line(c.in.c_str()), c.filed) << c.in;
}

TEST(SupplicantText, PrintedLineTimes)
{
	struct Timed {
		const char *line;
		long long micros; // -1: no -t time
	};
	const Timed cases[] = {
		{"1766534400.123456: wlan0: CTRL-EVENT-CONNECTED x",
		 1766534400123456},
		{"1766534400.000001: Successfully initialized wpa_supplicant",
		 1766534400000001},
		{"0.000000: wlan0: X", 0},
		{"12.000000: ", 12000000},
		// The fraction is a decimal, read to the microsecond.
		{"12.5: wlan0: X", 12500000},
		{"12.0000019: wlan0: X", 12000001},
		{"007.010000: wlan0: X", 7010000},
		// The most seconds that count in microseconds, and one more.
		{"9223372036853.999999: wlan0: X", 9223372036853999999},
		{"9223372036854.000000: wlan0: X", -1},
		{"99999999999999999999999.000000: wlan0: X", -1},
		// Not a -t time.
		{"wlan0: CTRL-EVENT-CONNECTED x", -1},
		{"", -1},
		{"1766534400: wlan0: X", -1},
		{"1766534400.: wlan0: X", -1},
		{".123456: wlan0: X", -1},
		{"1766534400.123456 wlan0: X", -1},
		{"1766534400.123456:wlan0: X", -1},
		{"1766534400.123456:", -1},
		{"-1.000000: wlan0: X", -1},
		{"+1.000000: wlan0: X", -1},
		{" 1.000000: wlan0: X", -1},
		{"1.5e3: wlan0: X", -1},
		{"1,5: wlan0: X", -1},
		{"wlan0: 1766534400.123456: X", -1},
	};
	for (const Timed &c : cases) {
		long long micros;
		const long long got =
			printed_line_time(c.line, &micros) ? micros : -1;
		EXPECT_EQ(got, c.micros) << c.line;
	}
}

TEST(SupplicantText, ControlMessages)
{
	const std::string long_text(4093, 'x');
	const Case cases[] = {
		{"<3>CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03",
		 "wlan0 CTRL-EVENT-CONNECTED - Connection to "
		 "01:80:c2:00:00:03"},
		// A global control socket names the interface, before the level
		// or after it.
		{"IFNAME=wlan1 <3>CTRL-EVENT-SCAN-STARTED ",
		 "wlan1 CTRL-EVENT-SCAN-STARTED "},
		{"<3>IFNAME=p2p0 P2P-GROUP-STARTED x",
		 "p2p0 P2P-GROUP-STARTED x"},
		{"<2>CTRL-EVENT-TERMINATING\n", "wlan0 CTRL-EVENT-TERMINATING"},
		// Replies are no events.
		{"OK\n", ""},
		{"PONG\n", ""},
		{"FAIL\n", ""},
		{"no <", ""},
		{"IFNAME=wlan0 OK", ""},
		{"", ""},
		// Hostile ones: filed as far as they go.
		{"<", "wlan0 <"},
		{"<3>", "wlan0 "},
		{"<99999999999>X", "wlan0 X"},
		{"<3x>Y", "wlan0 <3x>Y"},
		{"<3>IFNAME= Z", "wlan0 IFNAME= Z"},
		{std::string("<3>A\0B", 6), "wlan0 A"},
		{"<3>" + long_text, "wlan0 " + long_text},
	};
	for (const Case &c : cases) {
		control_event event;
		const bool is_event = from_control_message(
			c.in.data(), c.in.size(), "wlan0", &event);
		EXPECT_EQ(is_event ? event.ifname + " " + event.text : "",
			  c.filed)
			<< c.in;
	}
}

TEST(SupplicantText, EventNames)
{
	const Case cases[] = {
		{"CTRL-EVENT-TERMINATING", "CTRL-EVENT-TERMINATING"},
		{"CTRL-EVENT-TERMINATING ", "CTRL-EVENT-TERMINATING"},
		// Text that only holds the name names another event.
		{"CTRL-EVENT-EAP-PEER-CERT depth=0 subject='CN=radius "
		 "CTRL-EVENT-TERMINATING x'",
		 "CTRL-EVENT-EAP-PEER-CERT"},
		{" CTRL-EVENT-TERMINATING", ""},
		{"", ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(event_name(c.in), c.filed) << c.in;
}

} // namespace
