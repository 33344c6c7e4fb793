// The fields of the supplicant's event lines as the daemon files them,
// and the 802.11 code tables they are named from.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// The fields that are set, in one line, so that a case's expectation
// reads as the fields it names and nothing else.
std::string described(const EventFields &f)
{
	// Two values of the same kind of gap read alike here: a field that was never set and one set
	// to an empty string both leave no trace. That is why the line with ssid="" in
	// RealSupplicantLines expects no ssid at all.
	std::ostringstream s;
	const auto text = [&s](const char *key, const std::string &v) {
		if (!v.empty())
			s << ' ' << key << '=' << v;
	};
	// A negative number stands for unset, so 0 is a value and is printed: id=0 appears in an
	// expectation, while a field left out of the line does not.
	const auto number = [&s](const char *key, long v) {
		if (v >= 0)
			s << ' ' << key << '=' << v;
	};
	// The order here is fixed and is the order an expectation has to be written in, whatever the
	// order in the line. A line with id=1 before ssid="lab" is still expected as "ssid=lab id=1",
	// so moving one of these calls breaks cases that are otherwise right.
	text("iface", f.iface);
	text("name", f.name);
	text("bssid", f.bssid);
	text("ssid", f.ssid);
	number("freq", f.freq);
	number("reason", f.reason);
	number("status_code", f.status_code);
	number("locally_generated", f.locally_generated);
	number("id", f.id);
	number("auth_failures", f.auth_failures);
	number("duration", f.duration);
	text("disabled_reason", f.disabled_reason);
	text("method", f.method);
	// Each pair is written with a space in front, and substr(1) drops the first one. The empty
	// check has to come before it, since substr(1) of an empty string throws std::out_of_range.
	return s.str().empty() ? "" : s.str().substr(1);
}

// Describes the fields whether or not the line was taken as an event, so that NotAnEvent can look
// at what a refused line left behind. A caller that does not need the verdict leaves is_event out.
std::string fields_of(const std::string &line, bool *is_event = nullptr)
{
	EventFields f;
	// Pointer and length are passed, not a C string, so bytes after a NUL in the line are still
	// seen.
	const bool event = event_fields(line.data(), line.size(), &f);
	if (is_event != nullptr)
		*is_event = event;
	return described(f);
}

// A literal's bytes, its NULs included.
template <size_t N> std::string bytes(const char (&literal)[N])
{
	// N counts the literal's closing NUL, so N - 1 leaves it out, and the explicit length keeps
	// the NULs inside. For "\xff\0" N is 3 and the string holds 2 bytes; the constructor without a
	// length would stop after the first.
	return std::string(literal, N - 1);
}

// The line as given to event_fields, and what described() must return for it, in that function's
// order and spacing.
struct Case {
	std::string line;
	std::string fields;
};

// Lines as a real wpa_supplicant 2.10 gave them in wired 802.1X sessions
// (the right password, then a wrong one, as test_real_supplicant.py runs
// them), filed by the trial host: "wlan0: " becomes "wlan0 ".
TEST(EventFields, RealSupplicantLines)
{
	// The same key can mean different things by event. A reason of CTRL-EVENT-DISCONNECTED is a
	// number and fills reason; that of CTRL-EVENT-SSID-TEMP-DISABLED is a word and fills
	// disabled_reason. The method comes from the name in parentheses in CTRL-EVENT-EAP-METHOD, so
	// method=4 in CTRL-EVENT-EAP-PROPOSED-METHOD gives none.
	const Case cases[] = {
		{"wlan0 Associated with 01:80:c2:00:00:03",
		 "iface=wlan0 name=Associated bssid=01:80:c2:00:00:03"},
		{"wlan0 CTRL-EVENT-SUBNET-STATUS-UPDATE status=0",
		 "iface=wlan0 name=CTRL-EVENT-SUBNET-STATUS-UPDATE"},
		{"wlan0 CTRL-EVENT-EAP-STARTED EAP authentication started",
		 "iface=wlan0 name=CTRL-EVENT-EAP-STARTED"},
		{"wlan0 CTRL-EVENT-EAP-PROPOSED-METHOD vendor=0 method=4",
		 "iface=wlan0 name=CTRL-EVENT-EAP-PROPOSED-METHOD"},
		{"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 4 (MD5) "
		 "selected",
		 "iface=wlan0 name=CTRL-EVENT-EAP-METHOD method=MD5"},
		{"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) "
		 "selected",
		 "iface=wlan0 name=CTRL-EVENT-EAP-METHOD method=PEAP"},
		{"wlan0 CTRL-EVENT-EAP-SUCCESS EAP authentication completed "
		 "successfully",
		 "iface=wlan0 name=CTRL-EVENT-EAP-SUCCESS"},
		{"wlan0 CTRL-EVENT-EAP-FAILURE EAP authentication failed",
		 "iface=wlan0 name=CTRL-EVENT-EAP-FAILURE"},
		{"wlan0 CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03 "
		 "completed [id=0 id_str=]",
		 "iface=wlan0 name=CTRL-EVENT-CONNECTED "
		 "bssid=01:80:c2:00:00:03 "
		 "id=0"},
		{"wlan0 CTRL-EVENT-DISCONNECTED bssid=01:80:c2:00:00:03 "
		 "reason=3 locally_generated=1",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED "
		 "bssid=01:80:c2:00:00:03 reason=3 locally_generated=1"},
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"\" "
		 "auth_failures=1 duration=10 reason=AUTH_FAILED",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED id=0 "
		 "auth_failures=1 duration=10 disabled_reason=AUTH_FAILED"},
		{"wlan0 CTRL-EVENT-DSCP-POLICY clear_all",
		 "iface=wlan0 name=CTRL-EVENT-DSCP-POLICY"},
		{"wlan0 CTRL-EVENT-TERMINATING ", // the supplicant's own space
		 "iface=wlan0 name=CTRL-EVENT-TERMINATING"},
		// The server's certificate subject is text its owner chooses:
		// nothing in it is read as a field.
		{"wlan0 CTRL-EVENT-EAP-PEER-CERT depth=0 subject='/CN=radius "
		 "reason=3 bssid=02:00:00:00:01:00' hash=00ff",
		 "iface=wlan0 name=CTRL-EVENT-EAP-PEER-CERT"},
	};
	// EXPECT, not ASSERT, so one wrong case does not hide those after it; the line is printed to
	// tell which case failed.
	for (const Case &c : cases)
		EXPECT_EQ(fields_of(c.line), c.fields) << c.line;
}

// The other events an attempt is made of, in the supplicant's forms.
TEST(EventFields, SupplicantForms)
{
	// Escapes in an SSID are expected as the supplicant wrote them, not decoded: the doubled
	// backslashes below are single ones in the line and in the result. In SSID='it's ...' the
	// first quote inside does not end the value. CTRL-EVENT-AUTH-REJECT gives its address without
	// a key, and it still fills bssid.
	const Case cases[] = {
		{"wlan0 Trying to associate with 02:00:00:00:01:00 "
		 "(SSID='lab' freq=5180 MHz)",
		 "iface=wlan0 name=Trying to associate bssid=02:00:00:00:01:00 "
		 "ssid=lab freq=5180"},
		// printf_encode leaves a "'" as it is and escapes the rest.
		{"wlan0 Trying to associate with 02:00:00:00:01:00 "
		 "(SSID='it's \\xe2\\x82\\xac' freq=2412 MHz)",
		 "iface=wlan0 name=Trying to associate bssid=02:00:00:00:01:00 "
		 "ssid=it's \\xe2\\x82\\xac freq=2412"},
		{"wlan0 Trying to associate with SSID 'lab'",
		 "iface=wlan0 name=Trying to associate ssid=lab"},
		{"wlan0 Associated with 02:00:00:00:01:00",
		 "iface=wlan0 name=Associated bssid=02:00:00:00:01:00"},
		{"wlan0 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:01:00 "
		 "status_code=17",
		 "iface=wlan0 name=CTRL-EVENT-ASSOC-REJECT "
		 "bssid=02:00:00:00:01:00 status_code=17"},
		{"wlan0 CTRL-EVENT-AUTH-REJECT 02:00:00:00:01:00 auth_type=0 "
		 "auth_transaction=2 status_code=1",
		 "iface=wlan0 name=CTRL-EVENT-AUTH-REJECT "
		 "bssid=02:00:00:00:01:00 status_code=1"},
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=1 ssid=\"lab "
		 "\\\"5\\\"\" "
		 "auth_failures=2 duration=20 reason=WRONG_KEY",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED "
		 "ssid=lab \\\"5\\\" id=1 auth_failures=2 duration=20 "
		 "disabled_reason=WRONG_KEY"},
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 "
		 "ssid=\"caf\\xc3\\xa9\" "
		 "auth_failures=1 duration=10 reason=CONN_FAILED",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED "
		 "ssid=caf\\xc3\\xa9 id=0 auth_failures=1 duration=10 "
		 "disabled_reason=CONN_FAILED"},
		{"wlan0 CTRL-EVENT-SSID-REENABLED id=0 ssid=\"lab\"",
		 "iface=wlan0 name=CTRL-EVENT-SSID-REENABLED ssid=lab id=0"},
		{"wlan0 CTRL-EVENT-NETWORK-NOT-FOUND",
		 "iface=wlan0 name=CTRL-EVENT-NETWORK-NOT-FOUND"},
		{"p2p-wlan0-0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:02:00 "
		 "reason=23",
		 "iface=p2p-wlan0-0 name=CTRL-EVENT-DISCONNECTED "
		 "bssid=02:00:00:00:02:00 reason=23"},
		{"wlan0 CTRL-EVENT-SCAN-STARTED freq=2437",
		 "iface=wlan0 name=CTRL-EVENT-SCAN-STARTED freq=2437"},
		// A global control interface's form, and the printed one.
		{"IFNAME=wlan1 <3>CTRL-EVENT-DISCONNECTED "
		 "bssid=02:00:00:00:01:00 reason=4",
		 "iface=wlan1 name=CTRL-EVENT-DISCONNECTED "
		 "bssid=02:00:00:00:01:00 reason=4"},
		{"IFNAME=wlan1 CTRL-EVENT-TERMINATING",
		 "iface=wlan1 name=CTRL-EVENT-TERMINATING"},
		{"wlan0: CTRL-EVENT-TERMINATING",
		 "iface=wlan0 name=CTRL-EVENT-TERMINATING"},
		// No interface in front.
		{"CTRL-EVENT-DISCONNECTED reason=3",
		 "name=CTRL-EVENT-DISCONNECTED reason=3"},
		{"<3>CTRL-EVENT-ASSOC-REJECT status_code=1",
		 "name=CTRL-EVENT-ASSOC-REJECT status_code=1"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(fields_of(c.line), c.fields) << c.line;
}

// Text that is not whole or not the supplicant's: fewer fields, none
// made up.
TEST(EventFields, HostileText)
{
	// 4000 digits overflow any integer type and have no address's shape, so the same value serves
	// for both a number and a bssid that must be dropped.
	const std::string long_value(4000, '7');
	// A value that is refused costs its own field and leaves the name and interface standing. It
	// also does not count as the first value: in "reason=3\0 reason=4" the NUL belongs to the
	// first value, "3\0" is no whole number, and so reason=4 is filed. In "reason=3 reason=4" the
	// first is good and stays. An escaped quote does not close a value, so ssid="lab\" with
	// nothing after it is unclosed.
	const Case cases[] = {
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=" + long_value,
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED bssid=" + long_value,
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason", // no '='
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED =3",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		// Out of range, not whole, signed, or not a number.
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=65536 "
		 "locally_generated=2",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=65535",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED reason=65535"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=3.5",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=-3",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=+3",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=3x",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=WRONG_KEY",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED reason=3",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED"},
		{"wlan0 CTRL-EVENT-SCAN-STARTED freq=99999999999999999999999",
		 "iface=wlan0 name=CTRL-EVENT-SCAN-STARTED"},
		// An address of the wrong shape.
		{"wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:0g",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED"},
		{"wlan0 CTRL-EVENT-CONNECTED - Connection to "
		 "02:00:00:00:01:001",
		 "iface=wlan0 name=CTRL-EVENT-CONNECTED"},
		// A quote that never closes: nothing after it is read.
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"lab "
		 "auth_failures=1 reason=WRONG_KEY",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED id=0"},
		{"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED ssid=\"lab\\\"",
		 "iface=wlan0 name=CTRL-EVENT-SSID-TEMP-DISABLED"},
		// Pairs inside a quoted value are its bytes.
		{"wlan0 CTRL-EVENT-X note=\"reason=3\" reason=4",
		 "iface=wlan0 name=CTRL-EVENT-X reason=4"},
		{"wlan0 Trying to associate with 02:00:00:00:01:00 (SSID='lab",
		 "iface=wlan0 name=Trying to associate "
		 "bssid=02:00:00:00:01:00"},
		{"wlan0 Trying to associate with 02:00:00:00:01:00 "
		 "(SSID='lab' freq=5180",
		 "iface=wlan0 name=Trying to associate bssid=02:00:00:00:01:00 "
		 "ssid=lab"},
		{"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP",
		 "iface=wlan0 name=CTRL-EVENT-EAP-METHOD"},
		{"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 () "
		 "selected",
		 "iface=wlan0 name=CTRL-EVENT-EAP-METHOD"},
		// A second value for a field does not replace the first.
		{"wlan0 CTRL-EVENT-DISCONNECTED reason=3 reason=4",
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED reason=3"},
		// Bytes that are not UTF-8, and NULs, which end nothing.
		{bytes("wlan0 CTRL-EVENT-DISCONNECTED reason=3\0 reason=4"),
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED reason=4"},
		{std::string("wlan0 CTRL-EVENT-DISCONNECTED \xff\xfe reason=8"),
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED reason=8"},
		{bytes("wlan0 CTRL-EVENT-DISCONNECTED ssid=\"\xff\0\""),
		 "iface=wlan0 name=CTRL-EVENT-DISCONNECTED ssid=" +
			 bytes("\xff\0")},
	};
	// The printed line is cut to 80 bytes because two of these cases hold a value of 4000 digits.
	for (const Case &c : cases)
		EXPECT_EQ(fields_of(c.line), c.fields) << c.line.substr(0, 80);
}

// Text that is no event line gives no name (and says so).
TEST(EventFields, NotAnEvent)
{
	// Linux interface names have at most 15 characters. The one here has 26, so the event name
	// behind it must not be read, although CTRL-EVENT-TERMINATING by itself is an event.
	const std::string cases[] = {
		"",
		" ",
		"wlan0",
		"wlan0 ",
		"wlan0 lower-case words reason=3",
		"Successfully initialized wpa_supplicant",
		"a-name-longer-than-fifteen CTRL-EVENT-TERMINATING",
		"IFNAME=",
		"IFNAME=wlan0",
		bytes("\0CTRL-EVENT-TERMINATING"),
		"<3>",
	};
	for (const std::string &line : cases) {
		// Starts as true, the opposite of what is expected, so the check below can pass only if
		// fields_of really stored a false.
		bool is_event = true;
		const std::string fields = fields_of(line, &is_event);
		EXPECT_FALSE(is_event) << line;
		// Only the name and the reason are ruled out. Whether a refused line may leave an
		// interface set is not fixed by this test.
		EXPECT_EQ(fields.find("name="), std::string::npos) << line;
		EXPECT_EQ(fields.find("reason="), std::string::npos) << line;
	}
}

// One EventFields read twice holds only the second line's fields.
TEST(EventFields, ReusedFieldsStartEmpty)
{
	// One object is handed to both calls without being cleared in between; fields_of could not
	// show this, since it makes a new one each time.
	EventFields f;
	// Sets an interface, a bssid, a reason and locally_generated, none of which the second line
	// has, so any of them left over would show in described().
	const std::string full = "wlan0 CTRL-EVENT-DISCONNECTED "
				 "bssid=02:00:00:00:01:00 reason=3 "
				 "locally_generated=1";
	// ASSERT, because if the first line were refused there would be nothing to leave over and the
	// last check would prove nothing.
	ASSERT_TRUE(event_fields(full.data(), full.size(), &f));
	const std::string bare = "CTRL-EVENT-TERMINATING";
	ASSERT_TRUE(event_fields(bare.data(), bare.size(), &f));
	EXPECT_EQ(described(f), "name=CTRL-EVENT-TERMINATING");
}

TEST(Ieee80211Codes, KnownNumbers)
{
	// The flag picks the table, as one number has a different meaning in each: 1 is
	// UNSPECIFIED_REASON as a reason and REFUSED_REASON_UNSPECIFIED as a status.
	struct Known {
		bool reason; // or status
		int code;
		const char *name;
		const char *text;
	};
	const Known cases[] = {
		{true, 1, "UNSPECIFIED_REASON", "Unspecified reason"},
		{true, 3, "LEAVING_NETWORK_DEAUTH",
		 "Deauthenticated because sending STA is leaving (or has left) "
		 "IBSS or ESS"},
		{true, 15, "4WAY_HANDSHAKE_TIMEOUT", "4-way handshake timeout"},
		{true, 23, "802_1_X_AUTH_FAILED",
		 "IEEE 802.1X authentication failed"},
		{true, 45, "PEERKEY_MISMATCH",
		 "Peer STA does not support the requested cipher suite"},
		{false, 0, "SUCCESS", "Successful"},
		{false, 1, "REFUSED_REASON_UNSPECIFIED", "Unspecified failure"},
		{false, 17, "DENIED_NO_MORE_STAS",
		 "Association denied because AP is unable to handle additional "
		 "associated STAs"},
		{false, 76, "ANTI_CLOGGING_TOKEN_REQUIRED",
		 "Authentication is rejected because an anti-clogging token is "
		 "required"},
		{false, 126, "SAE_HASH_TO_ELEMENT",
		 "SAE authentication uses direct hashing, instead of looping, "
		 "to obtain the PWE"},
	};
	for (const Known &k : cases) {
		const Ieee80211Code *c =
			k.reason ? reason_code(k.code) : status_code(k.code);
		// Must stop the test here: the lines below read through the pointer.
		ASSERT_NE(c, nullptr) << k.code;
		EXPECT_EQ(c->code, k.code);
		// Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
		EXPECT_STREQ(c->name, k.name);
		EXPECT_STREQ(c->text, k.text);
		// The name has its own lookup function, which must agree with the entry found above.
		EXPECT_STREQ(k.reason ? reason_name(k.code)
				      : status_name(k.code),
			     k.name);
	}
}

TEST(Ieee80211Codes, ReservedAndUnknownNumbersAreNotNamed)
{
	// The two lists differ because the tables do: 0 is reserved as a reason but is SUCCESS as a
	// status. 70000 does not fit the 16 bits these codes have in a frame, and -1 is how an unset
	// field reads.
	for (int code : {0, 40, 44, -1, 65535, 70000}) {
		EXPECT_EQ(reason_code(code), nullptr) << code;
		// A number without an entry gives a null entry but still a printable name, so the two
		// functions answer differently for the same code.
		EXPECT_STREQ(reason_name(code), "reserved") << code;
	}
	for (int code : {4, 8, 9, 20, 21, 26, 36, 66, -1, 65535}) {
		EXPECT_EQ(status_code(code), nullptr) << code;
		EXPECT_STREQ(status_name(code), "reserved") << code;
	}
}

// Each table sorted, with one-word names (a line's NAME is one token),
// and every entry found by its number.
TEST(Ieee80211Codes, TablesAreSortedAndEachEntryIsFound)
{
	// regex_match has to cover the whole name, so a space or a lower-case letter anywhere fails
	// it. A digit may come first, as in 4WAY_HANDSHAKE_TIMEOUT.
	const std::regex word("[A-Z0-9_]+");
	for (bool reasons : {true, false}) {
		const Ieee80211Table t =
			reasons ? reason_table() : status_table();
		// With an empty table the loop below would check nothing and the test would pass.
		ASSERT_GT(t.size, 0u);
		for (size_t i = 0; i < t.size; ++i) {
			const Ieee80211Code &c = t.codes[i];
			if (i > 0) {
				// Strictly less, so a number listed twice fails as well as one out of order.
				EXPECT_LT(t.codes[i - 1].code, c.code);
			}
			EXPECT_TRUE(std::regex_match(c.name, word)) << c.name;
			EXPECT_NE(c.text[0], '\0') << c.code;
			// Compares addresses: the lookup must return this very entry of the table, not merely
			// one with the same number. This is why c above is a reference and not a copy.
			EXPECT_EQ(reasons ? reason_code(c.code)
					  : status_code(c.code),
				  &c);
		}
	}
}

// The dissector's table, checked in beside it, says what the daemon's
// says, number for number.
TEST(Ieee80211Codes, DissectorTableMatches)
{
	std::ifstream lua(WIFILOG_CODES_LUA);
	// Stops with the path in the message when the file cannot be opened, instead of reporting
	// every code as absent.
	ASSERT_TRUE(lua) << WIFILOG_CODES_LUA;
	// These patterns depend on the Lua file's layout: tabs for indentation and one entry to a
	// line, ending in a comma. An entry laid out otherwise is skipped without a word here and
	// shows up below as a wrong size or a number not found.
	const std::regex table_start("\\t(reason|status) = \\{");
	// The third group lets an escaped quote pass without ending the text. Escapes are kept with
	// their backslash, so they are compared as written in the Lua source.
	const std::regex entry("\\t\\t\\[(\\d+)\\] = \\{ \"([^\"]*)\", "
			       "\"((?:[^\"\\\\]|\\\\.)*)\" \\},");
	// Index 0 holds the reasons and 1 the statuses, the same numbering as in and which use below.
	std::map<int, std::pair<std::string, std::string>> found[2];
	// Negative until a table's first line is seen, so entries before it are not filed. A table's
	// end does not reset it; the next table's start switches it.
	int in = -1;
	std::string line;
	std::smatch m;
	// The groups in m point into line, so they are copied into the map before the next getline
	// overwrites it.
	while (std::getline(lua, line)) {
		if (std::regex_match(line, m, table_start))
			in = m[1] == "reason" ? 0 : 1;
		else if (in >= 0 && std::regex_match(line, m, entry))
			found[in][std::stoi(m[1])] = {m[2], m[3]};
	}
	for (int which = 0; which < 2; ++which) {
		const Ieee80211Table t =
			which == 0 ? reason_table() : status_table();
		// The loop below finds the daemon's codes in the Lua table; equal sizes add the other
		// direction, that Lua has no number the daemon lacks.
		EXPECT_EQ(found[which].size(), t.size);
		for (size_t i = 0; i < t.size; ++i) {
			const auto at = found[which].find(t.codes[i].code);
			// Must stop the test when the number is absent, since the end iterator cannot be read
			// through.
			ASSERT_NE(at, found[which].end()) << t.codes[i].code;
			EXPECT_EQ(at->second.first, t.codes[i].name);
			EXPECT_EQ(at->second.second, t.codes[i].text);
		}
	}
}

} // namespace
