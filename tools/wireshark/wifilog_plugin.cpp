// The compiled Wireshark dissector for wifi_logd's captures: the same
// protocol, fields, tree, columns and expert info as wifilog.lua, at a
// fraction of its cost (a Lua dissector pays for every item of the tree).
// Each packet is wifi_logd's header (version, header length, flags, pid,
// uid, gid, connection id, process name) and the 728-byte frame.
//
// Loaded by tshark and Wireshark from their plugins folder (epan/); the
// protocol is registered once, so wifilog.lua must not be loaded beside
// it.
#include "answers/answers.h"
#include "event_text.h"

#include <epan/column-utils.h>
#include <epan/expert.h>
#include <epan/packet.h>
#include <epan/proto.h>
#include <wiretap/wtap.h>
#include <ws_symbol_export.h>
#include <ws_version.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

// What Wireshark's plugin loader looks up: the version of Wireshark the
// plugin was built for, which it must match, and its entry point.
extern "C" {
WS_DLL_PUBLIC const char plugin_version[];
WS_DLL_PUBLIC const int plugin_want_major;
WS_DLL_PUBLIC const int plugin_want_minor;
WS_DLL_PUBLIC void plugin_register(void);

const char plugin_version[] = "1.0";
const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
const int plugin_want_minor = WIRESHARK_VERSION_MINOR;
}

namespace {

constexpr uint8_t HEADER_VERSION = 1;
constexpr int HEADER_MIN = 40, FRAME_SIZE = 728;
constexpr uint16_t SENDER_KNOWN = 1; // the header's flag: pid..comm set

// The header's fields: offset and size.
constexpr int PID = 4, UID = 8, GID = 12, CONN = 16, COMM = 24, COMM_SIZE = 16;
// The frame's: offset, and the size each is shown over.
constexpr int EVENT = 0, NAME = 257, FORCE = 360, TITLE = 364, MSG = 465,
	      LOGTYPE = 724;
constexpr int EVENT_SIZE = 257, NAME_SIZE = 100, TITLE_SIZE = 101,
	      MSG_SIZE = 257;

int proto_wifilog = -1;
int ett_wifilog = -1;
expert_field ei_malformed = EI_INIT;

struct Fields {
	int version = -1, header_length = -1, flags = -1, pid = -1, uid = -1,
	    gid = -1, conn = -1, comm = -1, event = -1, name = -1, force = -1,
	    title = -1, msg = -1, logtype = -1, iface = -1, bssid = -1,
	    ssid = -1, freq = -1, reason = -1, reason_name = -1,
	    status_code = -1, status_name = -1, method = -1;
} hf;

// --- Reading the packet ---

// The packet's bytes, read once: what is checked and shown comes from
// them, never past their end.
struct Packet {
	const uint8_t *p;
	size_t n;

	uint32_t le(size_t offset, size_t size) const
	{
		uint32_t v = 0;
		for (size_t i = size; i-- > 0;)
			v = v << 8 | p[offset + i];
		return v;
	}
	bool zero(size_t from, size_t to) const // from..to, inclusive
	{
		static const uint8_t zeros[FRAME_SIZE] = {};
		return memcmp(p + from, zeros, to - from + 1) == 0;
	}
};

// A text as Wireshark reads ASCII up to a NUL: each byte past 0x7f one
// replacement character. A text that runs past its field runs on to the
// packet's next NUL; ended: false when there is none.
struct Text {
	const char *c_str = ""; // NUL-terminated, in the packet or made
	bool ended = false;
};

Text text_at(const Packet &packet, size_t offset, wmem_allocator_t *scope)
{
	const auto *from = packet.p + offset;
	const auto *nul = static_cast<const uint8_t *>(
		memchr(from, 0, packet.n - offset));
	if (nul == nullptr)
		return {};
	const auto *past_ascii = from;
	while (past_ascii < nul && *past_ascii < 0x80)
		++past_ascii;
	if (past_ascii == nul) // all ASCII: the packet's own bytes
		return {reinterpret_cast<const char *>(from), true};
	std::string shown(reinterpret_cast<const char *>(from),
			  static_cast<size_t>(past_ascii - from));
	for (const auto *b = past_ascii; b < nul; ++b) {
		if (*b < 0x80)
			shown += static_cast<char>(*b);
		else
			shown += "\xEF\xBF\xBD";
	}
	return {wmem_strdup(scope, shown.c_str()), true};
}

// The first layout rule the frame at `at` breaks, or nullptr.
const char *fault(const Packet &b, size_t at, bool is_event)
{
	if (b.p[at + EVENT + 256] != 0)
		return "event not terminated (byte 256)";
	if (!b.zero(at + 357, at + 359))
		return "name not terminated (reserved bytes 357-359)";
	if (b.p[at + TITLE + 100] != 0)
		return "title not terminated (byte 464)";
	if (!b.zero(at + MSG + 100, at + 721))
		return "msg longer than 100 bytes (bytes 565-721)";
	if (!b.zero(at + 722, at + 723))
		return "reserved bytes 722-723 not zero";
	if (is_event && !b.zero(at + TITLE, at + 721))
		return "title or msg set in a supplicant event";
	if (!is_event && !b.zero(at + EVENT, at + TITLE - 1))
		return "event, name or force set in a black-box report";
	return nullptr;
}

// --- The tree ---

// One packet's dissection: the tree, the columns, and the malformed
// mark.
struct Dissection {
	tvbuff_t *tvb;
	packet_info *pinfo;
	proto_item *item;
	proto_tree *tree;
	Packet bytes;

	void malformed(const std::string &why, const std::string &info) const
	{
		expert_add_info_format(pinfo, item, &ei_malformed, "%s",
				       why.c_str());
		col_add_str(pinfo->cinfo, COL_INFO, info.c_str());
	}
	// A text that runs to the packet's end with no NUL cannot be read
	// as one: the frame is malformed there, and nothing after it shown.
	void unterminated(const char *what) const
	{
		const std::string why =
			std::string(what) +
			" not terminated before the packet's end";
		malformed("Malformed frame: " + why,
			  "[Malformed: " + why + "]");
	}
	void add_le(int field, int offset, int size) const
	{
		proto_tree_add_item(tree, field, tvb, offset, size,
				    ENC_LITTLE_ENDIAN);
	}
	void add_string(int field, int offset, int size, const char *v) const
	{
		proto_tree_add_string(tree, field, tvb, offset, size, v);
	}
	// false when the text has no end in the packet.
	bool add_text(int field, int offset, int size, Text *text) const
	{
		*text = text_at(bytes, static_cast<size_t>(offset),
				pinfo->pool);
		if (text->ended)
			add_string(field, offset, size, text->c_str);
		return text->ended;
	}
};

// Where a field of the event's text lies in the packet; false past its
// end (where the Lua dissector fails). A field is placed by its position
// in the text as shown, each byte above 0x7f a three-byte replacement
// character, so past such a byte the place is two bytes off for each:
// the Lua dissector places them so, and the two show the same tree
// until both read positions from the packet's bytes.
bool place_in_packet(const Dissection &d, int event, const wifilog::Place &at,
		     int *offset, int *len)
{
	*offset = event + static_cast<int>(at.from);
	*len = static_cast<int>(at.len);
	return at.from + at.len <= d.bytes.n - static_cast<size_t>(event);
}

void add_text_field(const Dissection &d, int field, int event,
		    const wifilog::TextField &f)
{
	int offset, len;
	if (!f.at.set || !place_in_packet(d, event, f.at, &offset, &len))
		return;
	const std::string value(f.value);
	d.add_string(field, offset, len, value.c_str());
}

// A number, and with name_field its code's name from the daemon's table.
void add_number_field(const Dissection &d, int field, int event,
		      const wifilog::NumberField &f, int name_field = -1,
		      const char *(*name_of)(int) = nullptr)
{
	int offset, len;
	if (!f.at.set || !place_in_packet(d, event, f.at, &offset, &len))
		return;
	proto_tree_add_uint(d.tree, field, d.tvb, offset, len, f.value);
	if (name_of != nullptr)
		d.add_string(name_field, offset, len,
			     name_of(static_cast<int>(f.value)));
}

// The fields of an event's text under the tree, each on the bytes it
// came from; reason and status each with their names.
void add_event_fields(const Dissection &d, int event, const char *text)
{
	const wifilog::EventTextFields f = wifilog::read_event_text(text);
	add_text_field(d, hf.iface, event, f.iface);
	add_text_field(d, hf.bssid, event, f.bssid);
	add_text_field(d, hf.ssid, event, f.ssid);
	add_number_field(d, hf.freq, event, f.freq);
	add_number_field(d, hf.reason, event, f.reason, hf.reason_name,
			 reason_name);
	add_number_field(d, hf.status_code, event, f.status_code,
			 hf.status_name, status_name);
	add_text_field(d, hf.method, event, f.method);
}

// The header's fields, and the source column when the sender is known.
// false when the process name never ends.
bool add_header(const Dissection &d)
{
	proto_tree_add_item(d.tree, hf.version, d.tvb, 0, 1, ENC_NA);
	proto_tree_add_item(d.tree, hf.header_length, d.tvb, 1, 1, ENC_NA);
	d.add_le(hf.flags, 2, 2);
	// Read whether shown or not: a name that never ends ends the frame.
	const Text comm = text_at(d.bytes, COMM, d.pinfo->pool);
	if (!comm.ended) {
		d.unterminated("process name");
		return false;
	}
	if ((d.bytes.le(2, 2) & SENDER_KNOWN) != 0) {
		d.add_le(hf.pid, PID, 4);
		d.add_le(hf.uid, UID, 4);
		d.add_le(hf.gid, GID, 4);
		d.add_string(hf.comm, COMM, COMM_SIZE, comm.c_str);
		const std::string source = std::string(comm.c_str) + "[" +
					   std::to_string(d.bytes.le(PID, 4)) +
					   "]";
		col_add_str(d.pinfo->cinfo, COL_DEF_SRC, source.c_str());
	}
	d.add_le(hf.conn, CONN, 8);
	return true;
}

// A supplicant event at `at`: its fields, and its line for the info
// column; false when a text never ends.
bool add_event(const Dissection &d, int at, std::string *info)
{
	Text event, name;
	if (!d.add_text(hf.event, at + EVENT, EVENT_SIZE, &event)) {
		d.unterminated("event");
		return false;
	}
	if (!d.add_text(hf.name, at + NAME, NAME_SIZE, &name)) {
		d.unterminated("name");
		return false;
	}
	d.add_le(hf.force, at + FORCE, 4);
	add_event_fields(d, at + EVENT, event.c_str);
	// An event without a name shows its text alone: the interface, then
	// the supplicant's words.
	*info = *name.c_str != '\0'
			? std::string(name.c_str) + ": " + event.c_str
			: std::string(event.c_str);
	return true;
}

// A black-box report at `at`, as add_event.
bool add_report(const Dissection &d, int at, std::string *info)
{
	Text title, msg;
	if (!d.add_text(hf.title, at + TITLE, TITLE_SIZE, &title)) {
		d.unterminated("title");
		return false;
	}
	if (!d.add_text(hf.msg, at + MSG, MSG_SIZE, &msg)) {
		d.unterminated("msg");
		return false;
	}
	*info = std::string("blackbox ") + title.c_str + ": " + msg.c_str;
	return true;
}

// The frame behind the header: its fields, the info column, and the
// first layout rule it breaks.
void add_frame(const Dissection &d, int at)
{
	const auto logtype = static_cast<int32_t>(
		d.bytes.le(static_cast<size_t>(at) + LOGTYPE, 4));
	std::string info;
	const bool read = logtype == 0 ? add_event(d, at, &info)
				       : add_report(d, at, &info);
	if (!read)
		return;
	d.add_le(hf.logtype, at + LOGTYPE, 4);
	const char *why = fault(d.bytes, static_cast<size_t>(at), logtype == 0);
	if (why != nullptr)
		d.malformed(std::string("Malformed frame: ") + why,
			    std::string("[Malformed: ") + why + "] " + info);
	else
		col_add_str(d.pinfo->cinfo, COL_INFO, info.c_str());
}

bool frame_of_version_1(const Packet &b)
{
	return b.n >= 2 && b.p[0] == HEADER_VERSION && b.p[1] >= HEADER_MIN &&
	       b.n == size_t{b.p[1]} + FRAME_SIZE;
}

int dissect_wifilog(tvbuff_t *tvb, packet_info *pinfo, proto_tree *root,
		    void * /*data*/)
{
	col_set_str(pinfo->cinfo, COL_PROTOCOL, "wifilog");
	proto_item *item =
		proto_tree_add_item(root, proto_wifilog, tvb, 0, -1, ENC_NA);
	const auto n = static_cast<size_t>(tvb_captured_length(tvb));
	Dissection d{tvb,
		     pinfo,
		     item,
		     proto_item_add_subtree(item, ett_wifilog),
		     {n > 0 ? tvb_get_ptr(tvb, 0, -1) : nullptr, n}};
	if (!frame_of_version_1(d.bytes)) {
		const char *why = "not a frame of header version 1";
		d.malformed(why, std::string("[Malformed: ") + why + "]");
	} else if (add_header(d)) {
		add_frame(d, d.bytes.p[1]);
	}
	return static_cast<int>(n); // all of it read
}

// --- Registration ---

hf_register_info field(int *id, const char *name, const char *abbrev,
		       ftenum type, int display = BASE_NONE)
{
	return {id, {name, abbrev, type, display, nullptr, 0, nullptr, HFILL}};
}

void register_protocol()
{
	static hf_register_info fields[] = {
		field(&hf.version, "Header version", "wifilog.version",
		      FT_UINT8, BASE_DEC),
		field(&hf.header_length, "Header length",
		      "wifilog.header_length", FT_UINT8, BASE_DEC),
		field(&hf.flags, "Flags", "wifilog.flags", FT_UINT16, BASE_HEX),
		field(&hf.pid, "Process id", "wifilog.pid", FT_UINT32,
		      BASE_DEC),
		field(&hf.uid, "User id", "wifilog.uid", FT_UINT32, BASE_DEC),
		field(&hf.gid, "Group id", "wifilog.gid", FT_UINT32, BASE_DEC),
		field(&hf.conn, "Connection", "wifilog.conn", FT_UINT64,
		      BASE_DEC),
		field(&hf.comm, "Process name", "wifilog.comm", FT_STRING),
		field(&hf.event, "Event", "wifilog.event", FT_STRING),
		field(&hf.name, "Event name", "wifilog.name", FT_STRING),
		field(&hf.force, "Force", "wifilog.force", FT_INT32, BASE_DEC),
		field(&hf.title, "Title", "wifilog.title", FT_STRING),
		field(&hf.msg, "Message", "wifilog.msg", FT_STRING),
		field(&hf.logtype, "Log type", "wifilog.logtype", FT_INT32,
		      BASE_DEC),
		field(&hf.iface, "Interface", "wifilog.iface", FT_STRING),
		field(&hf.bssid, "BSSID", "wifilog.bssid", FT_STRING),
		field(&hf.ssid, "SSID (as the supplicant escapes it)",
		      "wifilog.ssid", FT_STRING),
		field(&hf.freq, "Frequency (MHz)", "wifilog.freq", FT_UINT32,
		      BASE_DEC),
		field(&hf.reason, "Reason code", "wifilog.reason", FT_UINT16,
		      BASE_DEC),
		field(&hf.reason_name, "Reason", "wifilog.reason_name",
		      FT_STRING),
		field(&hf.status_code, "Status code", "wifilog.status_code",
		      FT_UINT16, BASE_DEC),
		field(&hf.status_name, "Status", "wifilog.status_name",
		      FT_STRING),
		field(&hf.method, "EAP method", "wifilog.method", FT_STRING),
	};
	static int *subtrees[] = {&ett_wifilog};
	static ei_register_info experts[] = {
		{&ei_malformed,
		 {"wifilog.malformed", PI_MALFORMED, PI_ERROR,
		  "Malformed frame", EXPFILL}},
	};
	proto_wifilog = proto_register_protocol("wifi_logd frame", "WIFILOG",
						"wifilog");
	proto_register_field_array(proto_wifilog, fields, G_N_ELEMENTS(fields));
	proto_register_subtree_array(subtrees, G_N_ELEMENTS(subtrees));
	expert_register_field_array(expert_register_protocol(proto_wifilog),
				    experts, G_N_ELEMENTS(experts));
	register_dissector("wifilog", dissect_wifilog, proto_wifilog);
}

// wifi_logd writes its captures as link type USER0.
void register_handoff()
{
	dissector_add_uint("wtap_encap", WTAP_ENCAP_USER0,
			   find_dissector("wifilog"));
}

} // namespace

void plugin_register(void)
{
	static const proto_plugin plugin = {register_protocol,
					    register_handoff};
	proto_register_plugin(&plugin);
}
