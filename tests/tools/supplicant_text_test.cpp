// The supplicant's control messages, turned into the lines the trial host
// files through EVENT, and the interfaces whose events the library names.
#include "supplicant_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
	std::string in;
	std::string filed;
};

// The library names an event only after wlan0 or p2p0 (and one
// character): other interfaces' lines are filed in vain.
TEST(SupplicantText, InterfacesTheLibraryNamesEventsOf)
{
	for (const char *named : {"wlan0", "p2p0", "p2p-wlan0", "xwlan0"})
		EXPECT_TRUE(library_names_events_of(named)) << named;
	for (const char *not_named :
	     {"wlan1", "wlp2s0", "wlx00c0ca123456", "eth1", "wlan0x", "p2p0-x"})
		EXPECT_FALSE(library_names_events_of(not_named)) << not_named;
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
