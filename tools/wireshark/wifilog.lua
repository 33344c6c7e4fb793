-- A Wireshark dissector for wifi_logd's captures: pcap files of link type
-- USER0, one packet a frame, each a header of wifi_logd's own (version,
-- header length, flags, pid, uid, gid, connection id, process name) and
-- the 728-byte frame as the daemon received it.
--
--   tshark -X lua_script:tools/wireshark/wifilog.lua -r capture.pcap
--
-- or, installed with the project (cmake --install, to the prefix /usr)
-- into Wireshark's global Lua plugins folder when the build has no
-- compiled dissector (wifilog_plugin.cpp, which shows the same and is
-- installed instead; the two are never loaded at once), or copied into
-- the personal one (both named by `tshark -G folders`), with no -X.
-- Either way wifilog_codes.lua (the 802.11 code names, generated from
-- the daemon's table) goes beside it: the dissector reads it from the
-- folder it was itself loaded from.
-- Filters: wifilog.name == "CTRL-EVENT-CONNECTED", wifilog.pid == 1234,
-- wifilog.malformed (frames that break the layout), and the fields of an
-- event's text: wifilog.iface == "wlan0", wifilog.bssid, wifilog.ssid,
-- wifilog.freq, wifilog.reason == 3, wifilog.reason_name,
-- wifilog.status_code == 17, wifilog.status_name, wifilog.method.

local wifilog = Proto("wifilog", "wifi_logd frame")

-- The reason and status codes' names, from the file beside this one.
local function beside(name)
	local source = debug.getinfo(1, "S").source
	return (source:match("^@(.*[/\\])") or "") .. name
end
local codes_file = beside("wifilog_codes.lua")
local loaded, codes = pcall(dofile, codes_file)
if not loaded then
	error("wifilog.lua needs wifilog_codes.lua beside it (" ..
		codes_file .. "): " .. tostring(codes))
end

-- A code's name, or "reserved" for a number the standard leaves free.
local function code_name(table, code)
	local entry = table[code]
	return entry and entry[1] or "reserved"
end

local HEADER_VERSION = 1
local FRAME_SIZE = 728

local f = wifilog.fields
f.version = ProtoField.uint8("wifilog.version", "Header version")
f.header_length = ProtoField.uint8("wifilog.header_length", "Header length")
f.flags = ProtoField.uint16("wifilog.flags", "Flags", base.HEX)
f.pid = ProtoField.uint32("wifilog.pid", "Process id")
f.uid = ProtoField.uint32("wifilog.uid", "User id")
f.gid = ProtoField.uint32("wifilog.gid", "Group id")
f.conn = ProtoField.uint64("wifilog.conn", "Connection")
f.comm = ProtoField.string("wifilog.comm", "Process name")
f.event = ProtoField.string("wifilog.event", "Event")
f.name = ProtoField.string("wifilog.name", "Event name")
f.force = ProtoField.int32("wifilog.force", "Force")
f.title = ProtoField.string("wifilog.title", "Title")
f.msg = ProtoField.string("wifilog.msg", "Message")
f.logtype = ProtoField.int32("wifilog.logtype", "Log type")
f.iface = ProtoField.string("wifilog.iface", "Interface")
f.bssid = ProtoField.string("wifilog.bssid", "BSSID")
f.ssid = ProtoField.string("wifilog.ssid", "SSID (as the supplicant escapes it)")
f.freq = ProtoField.uint32("wifilog.freq", "Frequency (MHz)")
f.reason = ProtoField.uint16("wifilog.reason", "Reason code")
f.reason_name = ProtoField.string("wifilog.reason_name", "Reason")
f.status_code = ProtoField.uint16("wifilog.status_code", "Status code")
f.status_name = ProtoField.string("wifilog.status_name", "Status")
f.method = ProtoField.string("wifilog.method", "EAP method")

local malformed = ProtoExpert.new("wifilog.malformed", "Malformed frame",
	expert.group.MALFORMED, expert.severity.ERROR)
wifilog.experts = { malformed }

-- The frame's fields: offset, size, and how a well-formed frame ends them.
local EVENT, NAME, FORCE, TITLE, MSG, LOGTYPE = 0, 257, 360, 364, 465, 724

-- The packet is read as one Lua string, taken once: what the dissector
-- checks and shows comes from it, and a range object is made only for an
-- item of the tree. (A range object a byte, in the layout check, made
-- tshark ninety times slower than without the dissector; the items of
-- the tree are now most of its cost.) Offsets below are the packet's,
-- from 0.

-- The little-endian unsigned integer of size bytes at offset.
local function le_uint(bytes, offset, size)
	local n = 0
	for i = offset + size, offset + 1, -1 do
		n = n * 256 + bytes:byte(i)
	end
	return n
end

local function le_int32(bytes, offset)
	local n = le_uint(bytes, offset, 4)
	return n >= 2^31 and n - 2^32 or n
end

-- Runs of zeros by length, made at their first use.
local zeros = setmetatable({}, { __index = function(runs, n)
	runs[n] = string.rep("\0", n)
	return runs[n]
end })

-- Whether bytes from .. to (inclusive) are all zero: one comparison of
-- strings. (An unanchored pattern such as "[^%z]" starts a match at each
-- byte: in the layout check, half as much time as the whole tree.)
local function zero(bytes, from, to)
	return bytes:sub(from + 1, to + 1) == zeros[to - from + 1]
end

-- The first layout rule the frame at offset at breaks, or nil.
local function fault(bytes, at, is_event)
	if bytes:byte(at + EVENT + 257) ~= 0 then
		return "event not terminated (byte 256)"
	elseif not zero(bytes, at + 357, at + 359) then
		return "name not terminated (reserved bytes 357-359)"
	elseif bytes:byte(at + TITLE + 101) ~= 0 then
		return "title not terminated (byte 464)"
	elseif not zero(bytes, at + MSG + 100, at + 721) then
		return "msg longer than 100 bytes (bytes 565-721)"
	elseif not zero(bytes, at + 722, at + 723) then
		return "reserved bytes 722-723 not zero"
	elseif is_event and not zero(bytes, at + TITLE, at + 721) then
		return "title or msg set in a supplicant event"
	elseif not is_event and not zero(bytes, at + EVENT, at + TITLE - 1) then
		return "event, name or force set in a black-box report"
	end
	return nil
end

-- The text at offset as Wireshark reads ASCII up to a NUL: each byte
-- past 0x7f one replacement character. A text that runs past its field
-- runs on to the next NUL of the packet; with none, the range is read as
-- before, to fail as it did.
local function text_at(tvb, bytes, offset, size)
	local text = bytes:match("^[^%z]*", offset + 1)
	if offset + #text == #bytes then
		return tvb(offset, size):stringz()
	end
	if text:find("[\128-\255]") then
		text = text:gsub("[\128-\255]", "\239\191\189")
	end
	return text
end

-- A text field: its bytes up to the first NUL.
local function add_text(tree, field, tvb, bytes, offset, size)
	local text = text_at(tvb, bytes, offset, size)
	tree:add(field, tvb(offset, size), text)
	return text
end

-- The fields of an event's text, read as the daemon's event_fields()
-- reads them (tests/tools/test_logd_fields.py holds the two alike): each
-- field as { from, to, value } with from and to the bytes it came from
-- (1-based, inclusive).

local CODE_MAX, FREQ_MAX, IFNAME_MAX = 65535, 1000000, 15
local MAC = "^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x"

-- A whole number of digits only, in [0, max], or nil.
local function whole(text, max)
	if not text:match("^%d+$") or #text > 7 then return nil end
	local n = tonumber(text)
	return n <= max and n or nil
end

local function event_name_at(text, pos)
	local name, after = text:match("^(%u[%u%d_%-]*)()", pos)
	if not name or not name:find("-", 1, true) then return nil end
	local next = text:sub(after, after)
	if next ~= "" and next ~= " " then return nil end
	return name, after
end

local function sentence_at(text, pos)
	return text:find("^Trying to associate with ", pos) or
		text:find("^Associated with ", pos)
end

local function past_level(text, pos)
	return text:match("^<%d>()", pos) or pos
end

-- The interface in front, and where the event begins.
local function interface_of(text, fields)
	local name, after = text:match("^IFNAME=([^ ]*)()")
	if name then
		if #name <= IFNAME_MAX and name:match("^[%w_%.@%-]+$") then
			fields.iface = { 8, after - 1, name }
		end
		local space = text:find(" ", after, true)
		return past_level(text, space and space + 1 or #text + 1)
	end
	local word, colon, rest = text:match("^([%w_%.@%-]+)(:?) ()")
	if word and #word <= IFNAME_MAX then
		rest = past_level(text, rest)
		if event_name_at(text, rest) or sentence_at(text, rest) then
			fields.iface = { 1, #word, word }
			return rest
		end
	end
	return past_level(text, 1)
end

-- An address standing as a whole word at pos.
local function mac_at(text, pos, fields)
	local mac = text:match(MAC .. "()", pos) and text:sub(pos, pos + 16)
	local next = text:sub(pos + 17, pos + 17)
	if mac and (next == "" or next == " " or next == ")") and
		not fields.bssid then
		fields.bssid = { pos, pos + 16, mac }
	end
end

local PAIRS = {
	bssid = function(v) return v:match(MAC .. "$") and v end,
	reason = function(v) return whole(v, CODE_MAX) end,
	status_code = function(v) return whole(v, CODE_MAX) end,
	freq = function(v) return whole(v, FREQ_MAX) end,
}

-- The key=value pairs, each at a word's start or just inside a '['; a
-- quoted value is passed over whole, and one that never closes ends the
-- reading.
local function pairs_of(text, pos, temp_disabled, fields)
	while pos <= #text do
		local c = text:sub(pos, pos)
		if c == " " then
			pos = pos + 1
		else
			local bracketed = c == "["
			local start = bracketed and pos + 1 or pos
			local key, at = text:match("^([^= ]+)=()", start)
			if not key then
				local space = text:find(" ", pos, true)
				pos = space and space + 1 or #text + 1
			elseif text:sub(at, at) == '"' or text:sub(at, at) == "'" then
				local quote = text:sub(at, at)
				local i = at + 1
				while i <= #text and text:sub(i, i) ~= quote do
					i = i + (text:sub(i, i) == "\\" and 2 or 1)
				end
				if i > #text then return end
				if quote == '"' and key == "ssid" and not fields.ssid then
					fields.ssid = { at + 1, i - 1, text:sub(at + 1, i - 1) }
				end
				pos = i + 1
			else
				local stop = bracketed and "^[^ %]]*()" or "^[^ ]*()"
				local after = text:match(stop, at)
				local value = text:sub(at, after - 1)
				local read = PAIRS[key]
				if key == "reason" and temp_disabled then read = nil end
				local got = read and read(value)
				if got and not fields[key] then
					fields[key] = { at, after - 1, got }
				end
				pos = after
			end
		end
	end
end

local FREE_TEXT = {
	["CTRL-EVENT-EAP-STATUS"] = true,
	["CTRL-EVENT-EAP-TLS-CERT-ERROR"] = true,
	["CTRL-EVENT-EAP-METHOD"] = true,
}

local function event_fields(text)
	local fields = {}
	local pos = interface_of(text, fields)
	local trying = text:match("^Trying to associate with ()", pos)
	if trying then
		mac_at(text, trying, fields)
		local ssid_from = text:match("^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x %(SSID='()", trying)
		if ssid_from then
			-- printf_encode leaves a "'" as it is: the SSID ends at
			-- the last "' freq=".
			local last, freq_at
			local from = ssid_from
			while true do
				local i, j = text:find("' freq=", from, true)
				if not i then break end
				last, freq_at, from = i, j + 1, i + 1
			end
			if last then
				fields.ssid = { ssid_from, last - 1, text:sub(ssid_from, last - 1) }
				local digits, tail = text:match("^(%d+)( MHz%))", freq_at)
				local freq = digits and whole(digits, FREQ_MAX)
				if freq then
					fields.freq = { freq_at, freq_at + #digits - 1, freq }
				end
			end
		end
		return fields
	end
	local associated = text:match("^Associated with ()", pos)
	if associated then
		mac_at(text, associated, fields)
		return fields
	end
	local name, after = event_name_at(text, pos)
	if not name then return fields end
	local rest = after + 1
	if name == "CTRL-EVENT-EAP-METHOD" then
		local from, method, to = text:match(
			"^EAP vendor [^ ]+ method [^ ]+ %(()([%w%-_%.]+)()%)", rest)
		if method then fields.method = { from, to - 1, method } end
	elseif name == "CTRL-EVENT-CONNECTED" then
		local at = text:match("^%- Connection to ()", rest)
		if at then mac_at(text, at, fields) end
	elseif name == "CTRL-EVENT-AUTH-REJECT" then
		mac_at(text, rest, fields)
	end
	if not FREE_TEXT[name] and not name:find("^CTRL%-EVENT%-EAP%-PEER%-") then
		pairs_of(text, rest, name == "CTRL-EVENT-SSID-TEMP-DISABLED", fields)
	end
	return fields
end

-- The fields of an event's text under the tree, each on the bytes it
-- came from; reason and status each with their names. event: the
-- offset of the event's text.
local function add_event_fields(tree, tvb, event, text)
	local fields = event_fields(text)
	local function range(got)
		return tvb(event + got[1] - 1, got[2] - got[1] + 1)
	end
	local function add(field, key)
		local got = fields[key]
		if got then
			tree:add(field, range(got), got[3])
		end
		return got
	end
	add(f.iface, "iface")
	add(f.bssid, "bssid")
	add(f.ssid, "ssid")
	add(f.freq, "freq")
	local reason = add(f.reason, "reason")
	if reason then
		tree:add(f.reason_name, range(reason), code_name(codes.reason, reason[3]))
	end
	local status = add(f.status_code, "status_code")
	if status then
		tree:add(f.status_name, range(status), code_name(codes.status, status[3]))
	end
	add(f.method, "method")
end

-- The header's fields, and the packet's source column when the sender is
-- known.
local function add_header(tree, pinfo, tvb, bytes)
	tree:add(f.version, tvb(0, 1))
	tree:add(f.header_length, tvb(1, 1))
	tree:add_le(f.flags, tvb(2, 2))
	-- Read whether shown or not: a name that never ends fails here.
	local comm = text_at(tvb, bytes, 24, 16)
	if bit.band(le_uint(bytes, 2, 2), 1) ~= 0 then
		tree:add_le(f.pid, tvb(4, 4))
		tree:add_le(f.uid, tvb(8, 4))
		tree:add_le(f.gid, tvb(12, 4))
		tree:add(f.comm, tvb(24, 16), comm)
		pinfo.cols.src = comm .. "[" .. le_uint(bytes, 4, 4) .. "]"
	end
	tree:add_le(f.conn, tvb(16, 8))
end

-- The frame at offset at: its fields, and its line for the info column.
local function add_frame(tree, tvb, bytes, at, logtype)
	if logtype == 0 then
		local event = add_text(tree, f.event, tvb, bytes, at + EVENT, 257)
		local name = add_text(tree, f.name, tvb, bytes, at + NAME, 100)
		tree:add_le(f.force, tvb(at + FORCE, 4))
		add_event_fields(tree, tvb, at + EVENT, event)
		-- An event without a name shows its text alone: the
		-- interface, then the supplicant's words.
		return name ~= "" and name .. ": " .. event or event
	end
	local title = add_text(tree, f.title, tvb, bytes, at + TITLE, 101)
	local msg = add_text(tree, f.msg, tvb, bytes, at + MSG, 257)
	return "blackbox " .. title .. ": " .. msg
end

function wifilog.dissector(tvb, pinfo, root)
	pinfo.cols.protocol = "wifilog"
	local tree = root:add(wifilog, tvb())
	local bytes = tvb:raw()
	local hlen = bytes:byte(2) or 0
	if #bytes < 2 or bytes:byte(1) ~= HEADER_VERSION or hlen < 40 or
		#bytes ~= hlen + FRAME_SIZE then
		tree:add_proto_expert_info(malformed,
			"not a frame of header version 1")
		pinfo.cols.info = "[Malformed: not a frame of header version 1]"
		return
	end
	add_header(tree, pinfo, tvb, bytes)
	local logtype = le_int32(bytes, hlen + LOGTYPE)
	local info = add_frame(tree, tvb, bytes, hlen, logtype)
	tree:add_le(f.logtype, tvb(hlen + LOGTYPE, 4))
	local why = fault(bytes, hlen, logtype == 0)
	if why then
		tree:add_proto_expert_info(malformed, "Malformed frame: " .. why)
		info = "[Malformed: " .. why .. "] " .. info
	end
	pinfo.cols.info = info
end

local user0 = wtap_encaps and wtap_encaps.USER0 or wtap.USER0
DissectorTable.get("wtap_encap"):add(user0, wifilog)
