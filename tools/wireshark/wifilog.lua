-- A Wireshark dissector for wifi_logd's captures: pcap files of link type
-- USER0, one packet a frame, each a header of wifi_logd's own (version,
-- header length, flags, pid, uid, gid, connection id, process name) and
-- the 728-byte frame as the daemon received it.
--
--   tshark -X lua_script:tools/wireshark/wifilog.lua -r capture.pcap
--
-- or copy it into Wireshark's personal Lua plugins folder. Filters:
-- wifilog.name == "CTRL-EVENT-CONNECTED", wifilog.pid == 1234,
-- wifilog.malformed (frames that break the layout).

local wifilog = Proto("wifilog", "wifi_logd frame")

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

local malformed = ProtoExpert.new("wifilog.malformed", "Malformed frame",
	expert.group.MALFORMED, expert.severity.ERROR)
wifilog.experts = { malformed }

-- The frame's fields: offset, size, and how a well-formed frame ends them.
local EVENT, NAME, FORCE, TITLE, MSG, LOGTYPE = 0, 257, 360, 364, 465, 724

-- Whether bytes from .. to (inclusive) of the frame are all zero.
local function zero(frame, from, to)
	for i = from, to do
		if frame(i, 1):uint() ~= 0 then return false end
	end
	return true
end

-- The first layout rule the frame breaks, or nil.
local function fault(frame)
	local is_event = frame(LOGTYPE, 4):le_int() == 0
	if frame(EVENT + 256, 1):uint() ~= 0 then
		return "event not terminated (byte 256)"
	elseif not zero(frame, 357, 359) then
		return "name not terminated (reserved bytes 357-359)"
	elseif frame(TITLE + 100, 1):uint() ~= 0 then
		return "title not terminated (byte 464)"
	elseif not zero(frame, MSG + 100, 721) then
		return "msg longer than 100 bytes (bytes 565-721)"
	elseif not zero(frame, 722, 723) then
		return "reserved bytes 722-723 not zero"
	elseif is_event and not zero(frame, TITLE, 721) then
		return "title or msg set in a supplicant event"
	elseif not is_event and not zero(frame, EVENT, TITLE - 1) then
		return "event, name or force set in a black-box report"
	end
	return nil
end

-- A text field: its bytes up to the first NUL.
local function add_text(tree, field, frame, offset, size)
	local range = frame(offset, size)
	local text = range:stringz()
	tree:add(field, range, text)
	return text
end

function wifilog.dissector(tvb, pinfo, root)
	pinfo.cols.protocol = "wifilog"
	local tree = root:add(wifilog, tvb())
	local hlen = tvb:len() >= 2 and tvb(1, 1):uint() or 0
	if tvb:len() < 2 or tvb(0, 1):uint() ~= HEADER_VERSION or hlen < 40 or
		tvb:len() ~= hlen + FRAME_SIZE then
		tree:add_proto_expert_info(malformed,
			"not a frame of header version 1")
		pinfo.cols.info = "[Malformed: not a frame of header version 1]"
		return
	end
	tree:add(f.version, tvb(0, 1))
	tree:add(f.header_length, tvb(1, 1))
	tree:add_le(f.flags, tvb(2, 2))
	local pid = tvb(4, 4):le_uint()
	local comm = tvb(24, 16):stringz()
	if bit.band(tvb(2, 2):le_uint(), 1) ~= 0 then
		tree:add_le(f.pid, tvb(4, 4))
		tree:add_le(f.uid, tvb(8, 4))
		tree:add_le(f.gid, tvb(12, 4))
		tree:add(f.comm, tvb(24, 16), comm)
		pinfo.cols.src = comm .. "[" .. pid .. "]"
	end
	tree:add_le(f.conn, tvb(16, 8))

	local frame = tvb(hlen, FRAME_SIZE):tvb()
	local logtype = frame(LOGTYPE, 4):le_int()
	local info
	if logtype == 0 then
		local event = add_text(tree, f.event, frame, EVENT, 257)
		local name = add_text(tree, f.name, frame, NAME, 100)
		tree:add_le(f.force, frame(FORCE, 4))
		-- An event without a name shows its text alone: the
		-- interface, then the supplicant's words.
		info = name ~= "" and name .. ": " .. event or event
	else
		local title = add_text(tree, f.title, frame, TITLE, 101)
		local msg = add_text(tree, f.msg, frame, MSG, 257)
		info = "blackbox " .. title .. ": " .. msg
	end
	tree:add_le(f.logtype, frame(LOGTYPE, 4))
	local why = fault(frame)
	if why then
		tree:add_proto_expert_info(malformed, "Malformed frame: " .. why)
		info = "[Malformed: " .. why .. "] " .. info
	end
	pinfo.cols.info = info
end

local user0 = wtap_encaps and wtap_encaps.USER0 or wtap.USER0
DissectorTable.get("wtap_encap"):add(user0, wifilog)
