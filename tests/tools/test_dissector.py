"""The Wireshark dissectors through tshark, the compiled one
(tools/wireshark/wifilog_plugin.cpp) and the Lua one
(tools/wireshark/wifilog.lua): what each shows for a corpus of well-formed
and malformed packets, field by field with the bytes each covers, against
a reference kept in dissector_reference.txt; and the dissector installed
with the project, found by tshark without -X.

The reference is the output of the Lua dissector as it was before it was
made faster (commit 282f514), but for the packets whose text runs to the
packet's end with no NUL: there the Lua dissector fails with a Lua error
("out of bounds"), and the reference holds what the plugin shows, the
frame marked malformed. The plugin must show the reference byte for byte;
the Lua dissector the same, but for those packets, where it must still
fail as it did. To remake the reference after a change meant to show
something new, run the dissector to compare with:

    python3 tests/tools/test_dissector.py \\
        --reference build/default/tools/wireshark/wifilog.so \\
        > tests/tools/dissector_reference.txt

(or the path of wifilog.lua), and read the difference before committing
it.

    test_dissector.py CMAKE BUILD_DIR PLUGIN
        (the install check's cmake and build, empty when the build
        installs nothing; PLUGIN: the build's wifilog.so, empty when it
        has none)

(registered by tools/wireshark/CMakeLists.txt, beside the install rule
it checks.)
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
DISSECTOR = os.path.join(HERE, "../../tools/wireshark/wifilog.lua")
REFERENCE = os.path.join(HERE, "dissector_reference.txt")
needs_tshark = unittest.skipIf(shutil.which("tshark") is None,
                               "tshark is not installed (.ci/run installs it)")
# Run as root, tshark takes itself to be privileged and loads no plugin
# from the personal plugins folder, the one the tests can use: there it
# runs as nobody. (WIRESHARK_PLUGIN_DIR is not honoured by 4.0's tshark
# outside its own build tree.)
NOBODY = 65534

# --- The corpus ---

# The frame's fields: offset and size (tools/frames/frames.h).
EVENT, NAME, FORCE, TITLE, MSG, LOGTYPE = 0, 257, 360, 364, 465, 724


def frame(event=b"", name=b"", force=0, title=b"", msg=b"", logtype=0):
    """A frame laid out as the library builds it; a text as long as its
    field or longer fills it, unterminated."""
    def fill(text, size):
        return text[:size].ljust(size, b"\0")
    return (fill(event, 257) + fill(name, 100) + bytes(3) +
            struct.pack("<i", force) + fill(title, 101) + fill(msg, 257) +
            bytes(2) + struct.pack("<i", logtype))


def header(version=1, length=40, flags=1, pid=4711, uid=1000, gid=100,
           conn=7, comm=b"wpa_supplicant"):
    """The daemon's header in front of a frame, padded to length."""
    head = struct.pack("<BBHIIIQ16s", version, length, flags, pid, uid, gid,
                       conn, comm)
    return head + bytes(max(0, length - len(head)))


def packet(**fields):
    return header() + frame(**fields)


def with_bytes(data, offset, values):
    data = bytearray(data)
    data[offset:offset + len(values)] = values
    return bytes(data)


# Event texts for each way the dissector reads an event's text.
EVENT_TEXTS = [
    b"wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3 "
    b"locally_generated=1",
    b"wlan0 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:01:00 status_code=17",
    b"p2p0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:02:00 reason=40",
    b"wlan0 CTRL-EVENT-AUTH-REJECT 02:00:00:00:01:00 auth_type=0 "
    b"auth_transaction=2 status_code=1",
    b"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"lab\" auth_failures=1 "
    b"duration=10 reason=WRONG_KEY",
    b"wlan0 CTRL-EVENT-DISCONNECTED reason=3x",
    b"wlan0 CTRL-EVENT-DISCONNECTED reason=65536 status_code=65535",
    b"wlan0 CTRL-EVENT-EAP-PEER-CERT depth=0 subject='/CN=x reason=3'",
    b"wlan0 CTRL-EVENT-EAP-STATUS status='started' parameter='' reason=1",
    b"wlan0 CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 "
    b"completed [id=0 id_str=]",
    b"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) selected",
    b"wlan0 Trying to associate with 02:00:00:00:01:00 (SSID='lab' "
    b"freq=5180 MHz)",
    b"wlan0 Trying to associate with 02:00:00:00:01:00 (SSID='it's' freq=1' "
    b"freq=2412 MHz)",
    b"wlan0 Trying to associate with 02:00:00:00:01:00 (SSID='x' "
    b"freq=99999999 MHz)",
    b"wlan0: Associated with 02:00:00:00:01:02",
    b"IFNAME=wlan1 <3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 "
    b"reason=4",
    b"IFNAME=an_interface_name_too_long CTRL-EVENT-SCAN-STARTED ",
    b"IFNAME=wlan0",
    b"<3>CTRL-EVENT-TDLS-REJECT status_code=2",
    b"wlan0 CTRL-EVENT-BSS-ADDED 3 02:00:00:00:01:00 [freq=2412] ssid=\"a b\"",
    b"wlan0 CTRL-EVENT-SCAN-RESULTS ssid=\"never closed reason=3",
    b"wlan0 CTRL-EVENT-X bssid=02:00:00:00:01:0 bssid=02:00:00:00:01:01 "
    b"freq=1000000 freq=1",
    b"wlan0 ctrl-event-lower reason=3",
    b"sixteen_chars_ab CTRL-EVENT-SCAN-STARTED ",
    b"wlan0 CTRL-EVENT-SSID \"caf\xc3\xa9\" reason=3 ssid=\"caf\xc3\xa9\"",
    b"wlan0 CTRL-EVENT-BAD-BYTES \xff\xfe reason=3 bssid=02:00:00:00:01:00",
    b"wlan0 CTRL-EVENT-TAB\treason=3",
    b"wlan0 EVT-A " + b"x" * 244,  # 256 bytes: as long as it may be
    b"",
]


def well_formed():
    cases = [("event %d" % i, packet(event=text, name=text.split(b" ")[1]
                                     if b" " in text else b""))
             for i, text in enumerate(EVENT_TEXTS)]
    cases += [
        ("forced event", packet(event=b"wlan0 EVT-A up", name=b"EVT-A",
                                force=-2)),
        ("black-box 1", packet(title=b"Roam", msg=b"48 ms", logtype=1)),
        ("black-box 2, texts at their longest",
         packet(title=b"t" * 100, msg=b"m" * 100, logtype=2)),
        ("black-box of a negative logtype",
         packet(title=b"x", msg=b"caf\xc3\xa9 \xff", logtype=-7)),
        ("empty black-box", packet(logtype=99)),
        ("sender unknown", header(flags=0, pid=0, uid=0, gid=0,
                                  comm=b"") + frame(event=b"wlan0 EVT-A")),
        ("other flags set", header(flags=0x8001) + frame(event=b"x")),
        ("process name of 16 bytes", header(comm=b"p" * 16) +
         frame(event=b"wlan0 EVT-A")),
        ("process name not text", header(comm=b"\xff\x01a") +
         frame(event=b"wlan0 EVT-A")),
        ("longer header of a later version", header(length=48) +
         frame(event=b"wlan0 EVT-A later")),
        ("largest connection id", header(conn=2**64 - 1, pid=2**32 - 1) +
         frame(event=b"wlan0 EVT-A")),
    ]
    return cases


def malformed():
    whole = packet(event=b"wlan0 EVT-A x", name=b"EVT-A")
    cases = [
        ("empty packet", b""),
        ("one byte", b"\x01"),
        ("two bytes", b"\x01\x28"),
        ("header alone", header()),
        ("one byte short", whole[:-1]),
        ("one byte more", whole + b"\0"),
        ("header version 2", header(version=2) + frame(event=b"x")),
        ("header length 39", header(length=39) + frame(event=b"x")),
        ("header length 48, 40 there", header(length=48)[:40] +
         frame(event=b"x")),
        ("bare frame", frame(event=b"wlan0 EVT-A")),
        ("event not terminated", packet(event=b"e" * 257)),
        ("name not terminated", packet(event=b"x", name=b"n" * 100)),
        ("title not terminated", packet(title=b"t" * 101, logtype=1)),
        ("msg not terminated", packet(msg=b"m" * 257, logtype=1)),
        ("msg of 101 bytes", packet(msg=b"m" * 101, logtype=1)),
        ("title in an event", packet(event=b"e", title=b"t")),
        ("msg in an event", packet(event=b"e", msg=b"m")),
        ("force in a black-box report", packet(force=1, logtype=2)),
        ("event in a black-box report", packet(event=b"e", logtype=2)),
        ("name in a black-box report", packet(name=b"n", logtype=2)),
        ]
    cases += texts_to_the_end()
    # A byte set where a well-formed frame holds zero, one place at a time.
    for offset in (256, 357, 358, 359, 464, 565, 600, 721, 722, 723):
        for base, kind in ((packet(event=b"wlan0 EVT-A", name=b"EVT-A"),
                            "event"),
                           (packet(title=b"T", msg=b"M", logtype=1),
                            "black-box")):
            cases.append(("%s, byte %d set" % (kind, offset),
                          with_bytes(base, 40 + offset, b"\x01")))
    # A set byte in the event or name of a black-box report, and in the
    # title or msg of an event, at their edges.
    for offset in (EVENT, NAME - 1, NAME, FORCE - 1, FORCE + 3):
        cases.append(("black-box, byte %d set" % offset,
                      with_bytes(packet(logtype=1), 40 + offset, b"\x41")))
    for offset in (TITLE, MSG - 1, MSG, MSG + 99):
        cases.append(("event, byte %d set" % offset,
                      with_bytes(packet(event=b"e"), 40 + offset, b"\x41")))
    return cases


def texts_to_the_end():
    """Texts that run on to the packet's end, with no NUL after them: the
    Lua dissector fails on them with a Lua error, the plugin marks the
    frame malformed."""
    return [
        ("msg to the end", with_bytes(packet(logtype=0x41414141), 40 + MSG,
                                      b"m" * (728 - MSG - 4))),
        ("title to the end", with_bytes(packet(logtype=-1), 40 + TITLE,
                                        b"t" * (728 - TITLE - 4))),
        ("process name to the end, sender unknown",
         header(flags=0, comm=b"c" * 16) + b"\x01" * 728),
        ("process name to the end", header(comm=b"c" * 16) + b"\x01" * 728),
    ]


# Words an event's text is made of, for texts no one wrote by hand.
WORDS = [b"wlan0", b"p2p-dev-wlan0", b"IFNAME=wlan0", b"<3>", b"<2>",
         b"CTRL-EVENT-DISCONNECTED", b"CTRL-EVENT-CONNECTED", b"-",
         b"Connection to", b"CTRL-EVENT-EAP-METHOD", b"EAP vendor 0 method 25",
         b"(PEAP)", b"CTRL-EVENT-AUTH-REJECT",
         b"CTRL-EVENT-SSID-TEMP-DISABLED",
         b"CTRL-EVENT-EAP-PEER-CERT", b"Trying to associate with",
         b"Associated with", b"02:00:00:00:01:00", b"02:00:00:00:01:00)",
         b"(SSID='", b"' freq=", b"5180", b" MHz)", b"bssid=02:00:00:00:01:00",
         b"bssid=zz", b"reason=3", b"reason=", b"status_code=17",
         b"status_code=99999999", b"freq=2412", b"ssid=\"", b"\"", b"'",
         b"\\", b"[id=0", b"]", b"=", b"[freq=5180]", b"x=\"q\\\"\"",
         b"caf\xc3\xa9", b"\xff", b"\x01", b"", b"  "]


# How an event's text starts: its interface, and the event or sentence.
STARTS = [b"wlan0 ", b"wlan0: ", b"IFNAME=wlan0 ", b"IFNAME=wlan0 <3>",
          b"<3>", b"", b"wlan0 <3>"]
OPENINGS = [b"CTRL-EVENT-DISCONNECTED ",
            b"CTRL-EVENT-CONNECTED - Connection to ",
            b"CTRL-EVENT-AUTH-REJECT ",
            b"CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (",
            b"CTRL-EVENT-SSID-TEMP-DISABLED ", b"CTRL-EVENT-EAP-PEER-ALT ",
            b"Trying to associate with ", b"Associated with ", b"EVT-A "]


def made_up(rng):
    """A text that starts as an event would, then WORDS, joined by a
    space or nothing."""
    text = rng.choice(STARTS) + rng.choice(OPENINGS)
    for _ in range(rng.randrange(1, 14)):
        text += rng.choice(WORDS) + rng.choice([b" "] * 4 + [b""])
    return text[:256]


def made_up_cases():
    rng = random.Random(1)
    cases = []
    for i in range(100):
        text = made_up(rng)
        name = rng.choice([b"", text.split(b" ")[-1][:100],
                           b"CTRL-EVENT-CONNECTED"])
        cases.append(("made-up event %d" % i, packet(event=text, name=name)))
    for i in range(12):
        data = bytearray(packet(event=made_up(rng), logtype=rng.choice(
            [0, 0, 1, 2])))
        for _ in range(rng.randrange(1, 4)):  # a few bytes anywhere
            data[rng.randrange(40, len(data))] = rng.randrange(256)
        cases.append(("made-up damaged frame %d" % i, bytes(data)))
    return cases


def corpus():
    """(name, packet) for each case, in capture order."""
    return well_formed() + malformed() + made_up_cases()


def write_capture(path, packets):
    """A pcap file of nanosecond times, link type USER0, as the daemon
    writes it."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b23c4d, 2, 4, 0, 0, 65535, 147))
        for i, data in enumerate(packets):
            f.write(struct.pack("<IIII", 1798192800 + i, 0, len(data),
                                len(data)) + data)


# --- What tshark shows ---

def tshark(*args, env=None, user=None):
    """tshark's output; user: the uid to run it as."""
    r = subprocess.run(["tshark", *args], capture_output=True, check=True,
                       timeout=120, env=env, user=user, group=user,
                       extra_groups=[] if user is not None else None)
    # A dissector already in one of tshark's plugin folders (an installed
    # copy) keeps the one given from loading, and is what runs: the
    # protocol can be registered once.
    for failure in (b"Error during loading", b"found in multiple directories",
                    b"Couldn't load plugin"):
        if failure in r.stderr:
            raise AssertionError("tshark did not load the dissector: %s" %
                                 r.stderr.decode(errors="replace"))
    return r.stdout


def shown_fields(element, depth=0):
    """Each field under a PDML element: its name, the bytes it covers and
    its line in the tree, indented as the tree is. A Lua error names the
    script's path and line, which are not what is compared."""
    lines = []
    for field in element.findall("field"):
        if field.get("name") == "_ws.lua.fake":
            continue
        line = "%s%s %s+%s %s" % (
            "  " * depth, field.get("name"), field.get("pos"),
            field.get("size"), field.get("showname", field.get("show")))
        lines.append(re.sub(r"\S*wifilog\.lua:\d+:", "wifilog.lua:", line))
        lines += shown_fields(field, depth + 1)
    return lines


def dissection(capture, names, options=(), **run):
    """What tshark shows of each packet: the source and info columns, then
    the dissector's tree; options and run (tshark's env and user): what
    loads it."""
    columns = tshark(*options, "-r", capture, "-o",
                     'gui.column.format:"Source","%s","Info","%i"', **run)
    columns = columns.decode("utf-8", "replace").splitlines()
    pdml = tshark(*options, "-r", capture, "-T", "pdml", "-J", "wifilog",
                  **run)
    packets = ElementTree.fromstring(pdml).findall("packet")
    out = []
    for name, line, pkt in zip(names, columns, packets):
        out.append("== %s" % name)
        out.append("columns: %s" % line.strip())
        for proto in pkt.findall("proto"):
            if proto.get("name") == "wifilog":
                out.append("%s %s+%s" % (proto.get("showname"),
                                         proto.get("pos"), proto.get("size")))
                out += shown_fields(proto, 1)
            elif proto.get("name") == "fake-field-wrapper":  # Lua errors
                out += shown_fields(proto, 1)
    if len(columns) != len(names) or len(packets) != len(names):
        out.append("packets shown: %d columns, %d trees, of %d" %
                   (len(columns), len(packets), len(names)))
    return "\n".join(out) + "\n"


def open_to_all(path):
    """A folder tshark can read when it runs as nobody."""
    os.chmod(path, 0o755)
    return path


def home_with_plugin(directory, plugin):
    """How to run tshark with plugin in the personal plugins folder of a
    home of our own (made in directory): tshark's env and user."""
    open_to_all(directory)
    home = os.path.join(directory, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    epan = os.path.join(tshark_folder("Personal Plugins", env), "epan")
    os.makedirs(epan)
    for top, dirs, _ in os.walk(home):
        for d in dirs:
            open_to_all(os.path.join(top, d))
    shutil.copy(plugin, epan)
    return {"env": env, "user": NOBODY if os.geteuid() == 0 else None}


def corpus_dissection(dissector, directory):
    """The corpus through dissector: wifilog.lua, or the plugin."""
    cases = corpus()
    capture = os.path.join(open_to_all(directory), "corpus.pcap")
    write_capture(capture, [data for _, data in cases])
    names = [name for name, _ in cases]
    if dissector.endswith(".lua"):
        return dissection(capture, names,
                          ["-X", "lua_script:" + os.path.abspath(dissector)])
    return dissection(capture, names, **home_with_plugin(directory,
                                                          dissector))


def reference():
    with open(REFERENCE, encoding="utf-8") as f:
        return f.read()


def by_packet(dissection_text):
    """A dissection's lines, packet by packet: {name: lines}."""
    packets = {}
    for block in dissection_text.split("== ")[1:]:
        name, _, rest = block.partition("\n")
        packets[name] = rest
    return packets


PLUGIN = None  # the build's wifilog.so, when it has one


class SameAsBefore(unittest.TestCase):
    @needs_tshark
    def test_plugin_dissects_the_corpus_as_the_reference(self):
        if not PLUGIN:
            self.skipTest("this build has no compiled dissector "
                          "(WIFILOG_WIRESHARK_PLUGIN; see its configure "
                          "message)")
        with tempfile.TemporaryDirectory() as d:
            got = corpus_dissection(PLUGIN, d)
        self.maxDiff = None
        self.assertEqual(got, reference())

    @needs_tshark
    def test_lua_dissects_as_the_reference_but_fails_on_texts_to_the_end(self):
        with tempfile.TemporaryDirectory() as d:
            got = by_packet(corpus_dissection(DISSECTOR, d))
        want = by_packet(reference())
        self.assertEqual(list(got), list(want))
        to_the_end = [name for name, _ in texts_to_the_end()]
        self.maxDiff = None
        for name in want:
            with self.subTest(packet=name):
                if name not in to_the_end:
                    self.assertEqual(got[name], want[name])
                    continue
                # The Lua dissector's fault, which the plugin mends: a
                # Lua error where the reference marks the frame malformed.
                self.assertIn("Lua Error: wifilog.lua: out of bounds",
                              got[name])
                self.assertIn("not terminated before the packet's end",
                              want[name])
                self.assertNotIn("Lua Error", want[name])

    @needs_tshark
    def test_plugin_declares_the_fields_of_the_lua(self):
        if not PLUGIN:
            self.skipTest("this build has no compiled dissector")
        with tempfile.TemporaryDirectory() as d:
            plugin = tshark("-G", "fields", **home_with_plugin(d, PLUGIN))
        lua = tshark("-G", "fields", "-X", "lua_script:" + DISSECTOR)

        def ours(listing):  # in order of name: Lua declares them in any
            return sorted(line for line in listing.decode().splitlines()
                          if "\twifilog" in line)
        self.assertEqual(ours(plugin), ours(lua))
        self.assertIn("F\tReason\twifilog.reason_name\tFT_STRING",
                      "\n".join(ours(plugin)))


# --- Installed ---

CMAKE = BUILD = None


def tshark_folder(name, env=None):
    """A folder `tshark -G folders` names."""
    for line in tshark("-G", "folders", env=env).decode().splitlines():
        label, _, path = line.partition(":")
        if label.strip() == name:
            return path.strip()
    raise AssertionError("tshark names no folder '%s'" % name)


class Installed(unittest.TestCase):
    """The dissector installed to a staged prefix: the plugin when the
    build has one, in tshark's global plugins folder (its epan/), and the
    Lua one otherwise, in its global Lua plugins folder; never both."""

    @needs_tshark
    def test_installed_dissector_is_found_without_x(self):
        if not BUILD:
            self.skipTest("this build installs no dissector (one of "
                          "WIFILOG_WIRESHARK, WIFILOG_INSTALL and "
                          "WIFILOG_TOOLS is off)")
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        stage = os.path.join(open_to_all(d.name), "stage")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", stage,
                        "--component", "wireshark"], check=True,
                       capture_output=True, timeout=120)
        installed = [os.path.relpath(os.path.join(top, f), stage)
                     for top, _, files in os.walk(stage) for f in files]
        # Installed under the prefix /usr, it is in tshark's own global
        # folder.
        global_folder = tshark_folder("Global Plugins" if PLUGIN else
                                      "Global Lua Plugins")
        self.assertTrue(global_folder.startswith("/usr/"), global_folder)
        folder = global_folder[len("/usr/"):]
        if PLUGIN:
            want = [os.path.join(folder, "epan", "wifilog.so")]
        else:
            want = [os.path.join(folder, "wifilog", "wifilog.lua"),
                    os.path.join(folder, "wifilog", "wifilog_codes.lua")]
        self.assertEqual(sorted(installed), want)
        # tshark finds it there with no -X: the staged global folder made
        # the personal one of a home of our own.
        home = os.path.join(d.name, "home")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        personal = tshark_folder("Personal Plugins" if PLUGIN else
                                 "Personal Lua Plugins", env)
        self.assertTrue(personal.startswith(home + "/"), personal)
        os.makedirs(os.path.dirname(personal))
        os.symlink(os.path.join(stage, folder), personal)
        for top, dirs, _ in os.walk(d.name):
            for name in dirs:
                open_to_all(os.path.join(top, name))
        capture = os.path.join(d.name, "one.pcap")
        write_capture(capture, [packet(
            event=b"wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 "
            b"reason=3", name=b"CTRL-EVENT-DISCONNECTED")])
        user = NOBODY if PLUGIN and os.geteuid() == 0 else None
        got = tshark("-r", capture, "-T", "fields", "-E", "separator=/t",
                     "-e", "wifilog.name", "-e", "wifilog.pid",
                     "-e", "wifilog.reason_name", env=env, user=user)
        # The reason's name: the daemon's table, linked into the plugin
        # or the code table found beside the installed Lua dissector.
        self.assertEqual(got.decode().split("\n"), [
            "CTRL-EVENT-DISCONNECTED\t4711\tLEAVING_NETWORK_DEAUTH", ""])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--reference"]:
        with tempfile.TemporaryDirectory() as d:
            sys.stdout.write(corpus_dissection(sys.argv[2], d))
        sys.exit(0)
    if len(sys.argv) >= 4:
        CMAKE, BUILD, PLUGIN = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
