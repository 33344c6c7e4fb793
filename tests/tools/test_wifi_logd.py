"""End-to-end checks of the development daemon, with real processes: the
daemon, trial hosts that report through the library, and raw clients that
write bytes the library never would."""

import json
import os
import pty
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from collections import Counter
from datetime import datetime

from tool_test import contents, fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
FRAME = 728
# The capture: a pcap file header, then per frame a record header and a
# packet of the daemon's 40-byte header and the frame.
PCAP_HEADER, PCAP_RECORD = 24, 16 + 40 + FRAME
# Whether this daemon was built with libpcap (the cross builds are not).
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
needs_pcap = unittest.skipUnless(PCAP, "wifi_logd built without libpcap")
# The members of a JSON line that say when a frame came and who sent it.
STAMPS = ("time", "pid", "uid", "gid", "comm")
# What a readable line starts with: the time and the sender.
STAMP = r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z pid=\d+ uid=\d+ comm="[^"]*" '


def frame(event=b"", name=b"", force=0, title=b"", msg=b"", logtype=0):
    """A frame laid out as the library builds it."""
    return (event.ljust(257, b"\0") + name.ljust(100, b"\0") + b"\0" * 3 +
            struct.pack("<i", force) + title.ljust(101, b"\0") +
            msg.ljust(257, b"\0") + b"\0" * 2 + struct.pack("<i", logtype))


def with_byte(data, offset, value):
    data = bytearray(data)
    data[offset] = value
    return bytes(data)


# A frame for each layout rule, and the rule it breaks.
MALFORMED = [
    (with_byte(frame(event=b"x"), 256, 1), "event not terminated (byte 256)"),
    (frame(event=b"e", title=b"t"), "title or msg set in a supplicant event"),
    (frame(title=b"t", force=1, logtype=2),
     "event, name or force set in a black-box report"),
    (frame(msg=b"m" * 101, logtype=1), "msg longer than 100 bytes"),
    (with_byte(frame(name=b"n" * 100), 357, 1), "name not terminated"),
    (with_byte(frame(title=b"t", logtype=1), 464, 1), "title not terminated"),
    (with_byte(frame(logtype=1), 722, 1), "reserved bytes 722-723 not zero"),
]


def as_bytes(text):
    """A JSON text back to the frame's bytes: UTF-8, with each byte that
    was not part of well-formed UTF-8 written as a lone surrogate."""
    return text.encode("utf-8", "surrogateescape")


def unstamped(record):
    """A JSON line's frame, without its time and sender."""
    return {k: v for k, v in record.items() if k not in STAMPS}


def unstamped_line(test, line):
    """A readable line without its time and sender, which it must have."""
    test.assertRegex(line, "^" + STAMP)
    return re.sub("^" + STAMP, "", line)


def descriptor_limits(soft, hard):
    """For preexec_fn: the descriptor limits a daemon starts with."""
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


class Daemon:
    def __init__(self, *args, path=SOCKET, stdout=None, limits=None):
        self.path = path
        # Files, not pipes: a daemon blocked on a full pipe would stop
        # reading its hosts.
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [DAEMON, "--socket", path, *args], stdin=subprocess.DEVNULL,
            stdout=self.out if stdout is None else stdout, stderr=self.err,
            preexec_fn=limits)
        # Ready once it says so: the name may already stand, stale.
        deadline = time.monotonic() + 10
        while b"listening on" not in self._err_so_far():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("daemon did not start: %r" % (self.wait(),))
            time.sleep(0.01)

    def _err_so_far(self):
        return self._so_far(self.err)

    def lines_so_far(self):
        return self._so_far(self.out).splitlines()

    @staticmethod
    def _so_far(f):
        return contents(f)

    def stop(self):
        """Ends the daemon as an operator would; returns (stdout lines,
        stderr text)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait()

    def wait(self, timeout=20):
        """Waits for the daemon to end; returns (stdout lines, stderr)."""
        try:
            self.status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        self.out.seek(0)
        self.err.seek(0)
        # Standard output is always UTF-8 (ASCII, but for JSON's text).
        result = (self.out.read().decode("utf-8").splitlines(),
                  self.err.read().decode("latin-1"))
        self.out.close()
        self.err.close()
        return result

    def records(self):
        """Stops the daemon; returns (JSON lines, stderr)."""
        lines, err = self.stop()
        return [json.loads(l) for l in lines], err

    def json_lines(self):
        """The same, each line without its time and sender."""
        records, err = self.records()
        return [unstamped(r) for r in records], err


def host(*args, stdin=None):
    """Runs the trial host; its standard input is never left closed."""
    return subprocess.run([HOST, *args], input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          capture_output=True, timeout=20, check=True)


def raw_client(path=SOCKET):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def connect_and_send(n, sent, gone, sending=None):
    """A host that connects without pause, sends one frame a connection and
    counts it in sent[n], until a connect fails once gone() holds. sending
    is set once a frame went."""
    while True:
        try:
            s = raw_client()
        except OSError:
            if gone():
                return
            continue
        try:
            s.sendall(frame(event=b"client %d" % n))
            sent[n] += 1
        except OSError:
            pass
        s.close()
        if sending is not None:
            sending.set()


def decode(path, *args, check=True):
    """wifi_logd --decode path args: its CompletedProcess, in text."""
    r = subprocess.run([DAEMON, "--decode", path, *args], text=True,
                       capture_output=True, timeout=20,
                       errors="surrogateescape")
    if check:
        assert r.returncode == 0, r.stderr
    return r


WIRESHARK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         "../../tools/wireshark/wifilog.lua")


def tshark(path, *args):
    """tshark with the dissector on a capture: its standard output."""
    return subprocess.run(
        ["tshark", "-X", "lua_script:" + WIRESHARK, "-r", path, *args],
        capture_output=True, text=True, check=True, timeout=60).stdout


def pcap_file(linktype, packets):
    """A pcap file of microsecond times holding packets as they are."""
    out = struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, linktype)
    for p in packets:
        out += struct.pack("<IIII", 0, 0, len(p), len(p)) + p
    return out


# Twelve processes that write frames through one connection until killed
# (one frame a send: each goes whole).
FLOOD = """
import os, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
f = b"wlan0 flood".ljust(257, b"\\0") + bytes(471)
for _ in range(11):
    if os.fork() == 0:
        break
print("writing", flush=True)
try:
    while True:
        s.send(f)
except OSError:
    pass
"""


def cpu_seconds(pid):
    """User and system time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def event_json(conn, event, name, force=0):
    return {"conn": conn, "logtype": 0, "event": event, "name": name,
            "force": force, "title": "", "msg": ""}


def blackbox_json(conn, title, msg, logtype):
    return {"conn": conn, "logtype": logtype, "event": "", "name": "",
            "force": 0, "title": title, "msg": msg}


class WifiLogd(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^EVT-A^\n^WPA-EVENT-BLACKBOX^\n")

    def tmp(self):
        """A directory of the test's own, removed after it."""
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        return d.name

    def test_records_from_hosts_arrive_decoded(self):
        d = Daemon("--json")
        host("event", "wlan0 EVT-A one")
        host("event", "wlan0 EVT-Z dropped")
        host("event", "--force", "wlan0 EVT-Z forced")
        host("blackbox", "Scan", "2", "took 5 s")
        host("blackbox", "Boot", "7")
        line = ("WPA-EVENT-BLACKBOX BLACKBOX | [title] : Roam [logtype] : 1 "
                "[msg] : 48 ms")
        host("event", line)
        lines, err = d.json_lines()
        self.assertEqual(lines, [
            event_json(1, "wlan0 EVT-A one", "EVT-A"),
            event_json(2, "wlan0 EVT-Z forced", "EVT-Z", force=1),
            blackbox_json(3, "Scan", "took 5 s", 2),
            blackbox_json(4, "Boot", "", 1),
            blackbox_json(5, "Roam", "48 ms", 1),
            event_json(5, line, "WPA-EVENT-BLACKBOX"),
        ])
        self.assertIn("connections 5, frames 6, malformed 0, torn 0", err)
        self.assertEqual(d.status, 0)
        self.assertFalse(os.path.exists(SOCKET), "socket name left behind")

    def test_readable_lines_escape_control_bytes(self):
        d = Daemon()
        host("event", "--force", 'wlan0 EVT-Q "q"\t\\ \x01')
        host("blackbox", "T", "2", "m\x7f")
        lines, _ = d.stop()
        self.assertEqual([unstamped_line(self, l) for l in lines], [
            'event conn=1 logtype=0 force=1 name="EVT-Q" '
            'event="wlan0 EVT-Q \\"q\\"\\x09\\\\ \\x01"',
            'blackbox conn=2 logtype=2 title="T" msg="m\\x7f"',
        ])

    def test_hosts_at_once_keep_their_frames_whole_and_in_order(self):
        d = Daemon("--json")
        hosts = [subprocess.Popen(
            [HOST], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL) for _ in range(6)]
        for n, h in enumerate(hosts):
            h.stdin.write("".join("wlan0 EVT-A host%d seq%d\n" % (n, i)
                                  for i in range(400)).encode())
            h.stdin.close()
        for h in hosts:
            self.assertEqual(h.wait(timeout=30), 0)
        lines, err = d.json_lines()
        by_conn = {}
        for l in lines:
            by_conn.setdefault(l["conn"], []).append(l["event"])
        self.assertEqual(len(by_conn), 6)
        for events in by_conn.values():
            prefix = events[0].rsplit(" ", 1)[0]
            self.assertEqual(events, ["%s seq%d" % (prefix, i)
                                      for i in range(400)])
        self.assertIn("frames 2400, malformed 0, torn 0", err)

    def test_malformed_and_torn_frames_are_reported_not_printed(self):
        d = Daemon("--json")
        cases = MALFORMED
        s = raw_client()
        for data, _ in cases:
            s.sendall(data)
        s.sendall(frame(event=b"fine", name=b"n" * 100))  # fills its field
        s.sendall(frame(event=b"half")[:100])
        s.close()
        lines, err = d.json_lines()
        self.assertEqual(lines, [event_json(1, "fine", "n" * 100)])
        for _, rule in cases:
            self.assertIn("conn 1: malformed frame: " + rule, err)
        self.assertIn("conn 1: torn frame: 100 bytes dropped", err)
        self.assertIn("frames 8, malformed 7, torn 1", err)

    def test_partial_frames_of_two_connections_never_mix(self):
        d = Daemon("--json")
        a, b = raw_client(), raw_client()
        fa, fb = frame(event=b"from a"), frame(title=b"from b", logtype=2)
        a.sendall(fa[:300])
        time.sleep(0.05)
        b.sendall(fb[:1])
        time.sleep(0.05)
        b.sendall(fb[1:])
        time.sleep(0.05)
        a.sendall(fa[300:])
        a.close()
        b.close()
        lines, _ = d.json_lines()
        self.assertCountEqual(lines, [event_json(1, "from a", ""),
                                      blackbox_json(2, "from b", "", 2)])

    def test_any_bytes_give_valid_json_lines(self):
        rng = random.Random(7)
        d = Daemon("--json")
        s = raw_client()
        expected = []
        for i in range(300):
            if i % 3 == 0:  # anything at all: mostly malformed
                s.sendall(bytes(rng.randrange(256) for _ in range(FRAME)))
                continue
            text = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(257)))
            if i % 3 == 1:
                s.sendall(frame(event=text, name=text[:99]))
                expected.append(("event", text))
            else:
                s.sendall(frame(title=text[:100], msg=text[:100], logtype=2))
                expected.append(("title", text[:100]))
        s.close()
        lines, err = d.stop()
        decoded = [json.loads(l) for l in lines]  # every line parses
        wellformed = [x for x in decoded if len(unstamped(x)) == 7]
        self.assertEqual(len(decoded), len(wellformed))
        self.assertGreaterEqual(len(decoded), len(expected))
        got = [(k, as_bytes(x[k])) for x in decoded for k in ("event", "title")
               if x[k] and (k == "event") == (x["logtype"] == 0)]
        for item in expected:
            if item[1]:
                self.assertIn(item, got)

    def test_json_keeps_utf8_text_and_gives_back_any_bytes(self):
        cases = [
            ("wlan0 EVT-A Café ☕ 𝄞 ssid=\"Ünïcødé\"".encode(), True),
            (b"\xff\xfe lone bytes \x80\xbf", False),
            (b"\xc3( truncated \xe2\x82", False),
            (b"overlong \xc0\xaf \xe0\x80\xaf", False),
            (b"surrogate \xed\xa0\x80 above \xf4\x90\x80\x80", False),
            ("mixed é".encode() + b"\xff" + "€".encode(), False),
            (b"\x01\x1f\x7f controls", False),
        ]
        d = Daemon("--json")
        s = raw_client()
        for text, _ in cases:
            s.sendall(frame(event=text, name=b"EVT-A"))
        s.close()
        lines, _ = d.stop()
        self.assertEqual(len(lines), len(cases))
        for line, (text, is_utf8) in zip(lines, cases):
            with self.subTest(text=text):
                got = json.loads(line)["event"]
                self.assertEqual(as_bytes(got), text)
                if is_utf8:
                    self.assertEqual(got, text.decode())
                    self.assertIn(text.decode().replace('"', '\\"'), line)
                self.assertNotRegex(line, r"[\x00-\x1f\x7f]")

    @needs_pcap
    def test_capture_decodes_to_the_same_lines(self):
        capture = os.path.join(self.tmp(), "frames.pcap")
        d = Daemon("--json", "--capture", capture)
        host("event", "wlan0 EVT-A captured")
        host("blackbox", "Cap", "1", "ture \x02")
        s = raw_client()
        s.sendall(frame(event=b"x" * 257))  # malformed: captured as received
        s.close()
        live, _ = d.records()
        self.assertEqual(os.path.getsize(capture),
                         PCAP_HEADER + 3 * PCAP_RECORD)
        out = decode(capture, "--json")
        self.assertEqual([json.loads(l) for l in out.stdout.splitlines()],
                         live)
        self.assertIn("conn 3: malformed frame: event not terminated",
                      out.stderr)
        readable = decode(capture).stdout.splitlines()
        self.assertEqual(unstamped_line(self, readable[0]),
                         'event conn=1 logtype=0 force=0 name="EVT-A" '
                         'event="wlan0 EVT-A captured"')

    @needs_pcap
    def test_tshark_reads_a_capture_as_the_daemon_does(self):
        if shutil.which("tshark") is None:
            self.skipTest("tshark is not installed (.ci/run installs it)")
        capture = os.path.join(self.tmp(), "frames.pcap")
        d = Daemon("--json", "--capture", capture)
        host("event", "wlan0 EVT-A one")
        host("blackbox", "Roam", "2", "48 ms")
        s = raw_client()
        s.sendall(frame(event=b"wlan0 EVT-A two", name=b"EVT-A") +
                  frame(event=b"bad", title=b"mixed"))  # malformed
        s.sendall(b"".join(data for data, _ in MALFORMED))
        s.close()
        live, _ = d.records()
        fields = ("wifilog.name", "wifilog.event", "wifilog.title",
                  "wifilog.msg", "wifilog.logtype", "wifilog.pid",
                  "wifilog.uid", "wifilog.comm", "wifilog.conn",
                  "wifilog.malformed")
        got = tshark(capture, "-T", "fields", "-E", "separator=\t",
                     *[a for f in fields for a in ("-e", f)])
        rows = [line.split("\t") for line in got.splitlines()]
        self.assertEqual(len(rows), 4 + len(MALFORMED))
        for row, want in zip(rows, live):  # the three well-formed frames
            self.assertEqual(row[:9], [
                want["name"], want["event"], want["title"], want["msg"],
                str(want["logtype"]), str(want["pid"]), str(want["uid"]),
                want["comm"], str(want["conn"])])
            self.assertEqual(row[9], "")
        self.assertEqual(rows[3][1], "bad")
        # Each malformed frame marked, with the rule the daemon names.
        said = tshark(capture, "-T", "fields", "-e", "_ws.expert.message")
        rules = said.splitlines()[3:]
        self.assertEqual(said.splitlines()[:3], ["", "", ""])
        for got_rule, (_, rule) in zip(rules, [(None, "title or msg set")] +
                                       MALFORMED):
            self.assertIn("Malformed frame: " + rule, got_rule)
        chosen = tshark(capture, "-Y", 'wifilog.name == "EVT-A"', "-T",
                        "fields", "-e", "wifilog.event")
        self.assertEqual(chosen.splitlines(),
                         ["wlan0 EVT-A one", "wlan0 EVT-A two"])
        # Merged with a radio capture, on one timeline: an 802.11 frame
        # taken between the first two reports goes between them.
        first, second = (datetime.fromisoformat(r["time"]).timestamp()
                         for r in live[:2])
        at = (first + second) / 2
        beacon = bytes([0x80, 0]) + bytes(22)
        radio = os.path.join(self.tmp(), "radio.pcap")
        with open(radio, "wb") as f:
            f.write(pcap_file(105, []) + struct.pack(
                "<IIII", int(at), int(at % 1 * 1e6), len(beacon),
                len(beacon)) + beacon)
        merged = os.path.join(self.tmp(), "merged.pcapng")
        subprocess.run(["mergecap", "-w", merged, capture, radio],
                       check=True, timeout=60)
        protocols = tshark(merged, "-T", "fields", "-e", "frame.protocols")
        self.assertEqual([p.split(":")[-1] for p in protocols.split()],
                         ["wifilog", "wlan"] + ["wifilog"] * (len(rows) - 1))

    def test_capture_of_bare_frames_still_decodes(self):
        """The earlier capture form: frames back to back, with no time or
        sender; one that ends inside a frame is torn, and an error once
        the whole frames are out."""
        capture = os.path.join(self.tmp(), "frames.bin")
        with open(capture, "wb") as f:
            f.write(frame(event=b"whole") + frame(event=b"cut")[:500])
        out = decode(capture, "--json", check=False)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertEqual([json.loads(l) for l in out.stdout.splitlines()],
                         [dict(event_json(0, "whole", ""),
                               **{k: None for k in STAMPS})])
        self.assertIn("conn 0: torn frame: 500 bytes", out.stderr)
        self.assertEqual(decode(capture, check=False).stdout,
                         'event conn=0 logtype=0 force=0 name="" '
                         'event="whole"\n')

    def test_captures_that_cannot_be_read_say_so(self):
        tmp = self.tmp()
        whole = os.path.join(tmp, "whole.pcap")
        if PCAP:
            d = Daemon("--capture", whole)
            host("event", "wlan0 EVT-A one")
            host("event", "wlan0 EVT-A two")
            d.stop()
            with open(whole, "rb") as f:
                data = f.read()
        else:
            data = pcap_file(1, [frame(event=b"one")] * 2)
        other = struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1)
        cases = [  # name, bytes, lines printed, what it says
            ("cut in a record", data[:-100], 1,
             "cannot read %s after 1 packets: truncated"),
            ("cut in its header", data[:10], 0, "cannot read %s: "),
            ("another link type", other, 0,
             "%s is a capture of link type 1, not of wifi_logd (147)"),
            ("neither form", b"some text, not a capture\n" * 40, 0,
             "%s is not a wifi_logd capture"),
        ]
        for name, content, printed, says in cases:
            with self.subTest(name):
                path = os.path.join(tmp, name.replace(" ", "_"))
                with open(path, "wb") as f:
                    f.write(content)
                r = decode(path, check=False)
                if not PCAP and name != "neither form":
                    self.assertIn("built without libpcap", r.stderr)
                    continue
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("wifi_logd: " + says % path, r.stderr)
                self.assertEqual(len(r.stdout.splitlines()), printed)

    def test_each_line_names_its_sender_and_time(self):
        """Two hosts of known pid and a forked child: each connection's
        lines name their process, with times that never go back."""
        d = Daemon("--json")
        trial = subprocess.Popen([HOST], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL)
        trial.stdin.write(b"".join(b"wlan0 EVT-A trial %d\n" % i
                                   for i in range(50)))
        trial.stdin.flush()
        # Its name is read when its connection is taken: it must live
        # till then, or a slow machine sees it gone.
        self.assertTrue(wait_for(
            lambda: b"trial 49" in b"".join(d.lines_so_far())))
        trial.stdin.close()
        s = raw_client()
        for i in range(50):
            s.sendall(frame(event=b"parent %d" % i))
        child = os.fork()
        if child == 0:  # its own connection, as the library makes after fork
            try:
                c = raw_client()
                for i in range(50):
                    c.sendall(frame(event=b"child %d" % i))
                c.close()
            finally:
                os._exit(0)
        os.waitpid(child, 0)
        s.close()
        self.assertEqual(trial.wait(timeout=20), 0)
        records, _ = d.records()
        senders = {"trial": trial.pid, "parent": os.getpid(), "child": child}
        by_conn = {}
        for r in records:
            who = r["event"].split()[0 if "trial" not in r["event"] else 2]
            self.assertEqual((r["pid"], r["uid"], r["gid"]),
                             (senders[who], os.getuid(), os.getgid()), r)
            by_conn.setdefault(r["conn"], []).append(r)
        self.assertEqual(len(records), 150)
        self.assertEqual(len(by_conn), 3)  # each sender a connection id
        trial_conn, = {r["conn"] for r in records if r["pid"] == trial.pid}
        self.assertEqual(by_conn[trial_conn][0]["comm"],
                         os.path.basename(HOST)[:15])
        for conn, rs in by_conn.items():
            times = [r["time"] for r in rs]  # RFC 3339 UTC: sorts as text
            self.assertEqual(times, sorted(times), conn)
            self.assertEqual(len({r["pid"] for r in rs}), 1)

    def test_count_stops_like_a_stop_and_counts_the_rest(self):
        """Hosts write past --count: the first N selected are printed, the
        rest of what they wrote is read, captured and left out."""
        capture = os.path.join(self.tmp(), "frames.pcap")
        d = Daemon("--json", "--count", "5",
                   *(["--capture", capture] if PCAP else []))
        clients = [raw_client() for _ in range(3)]
        sent = 0
        for n, c in enumerate(clients):
            for i in range(8):
                f = frame(event=b"c%d %d" % (n, i))
                if i == 3:
                    f = frame(event=b"x" * 257)  # malformed: not selected
                try:
                    sent += c.send(f) // FRAME
                except OSError:
                    break  # the daemon shut this connection at its stop
        lines, err = d.wait()
        for c in clients:
            c.close()
        self.assertEqual(d.status, 0)
        self.assertEqual([json.loads(l)["event"] for l in lines],
                         ["c0 0", "c0 1", "c0 2", "c0 4", "c0 5"])
        malformed = err.count("malformed frame")
        self.assertRegex(err, r"frames %d, malformed %d, torn 0, left out %d"
                         % (sent, malformed, sent - 5 - malformed))
        if PCAP:
            self.assertEqual(os.path.getsize(capture),
                             PCAP_HEADER + sent * PCAP_RECORD)
        self.assertFalse(os.path.exists(SOCKET))

    def known_capture(self):
        """A capture of three senders, two of them trial hosts, and what
        decoding it all prints as JSON."""
        capture = os.path.join(self.tmp(), "known.pcap")
        d = Daemon("--capture", capture)
        host("event", "wlan0 EVT-A first")
        host("blackbox", "Roam", "2", "48 ms")
        time.sleep(0.01)  # the times differ from here
        s = raw_client()
        s.sendall(frame(event=b"wlan0 EVT-B raw", name=b"EVT-B") +
                  frame(title=b"EVT-A", msg=b"a title", logtype=1) +
                  frame(event=b"x" * 257))  # malformed: never selected
        s.close()
        time.sleep(0.01)
        host("event", "--force", "wlan0 EVT-A last")
        d.stop()
        return capture, [json.loads(l) for l in
                         decode(capture, "--json").stdout.splitlines()]

    @needs_pcap
    def test_filters_select_what_is_printed(self):
        capture, every = self.known_capture()
        self.assertEqual(len(every), 5)
        mid = every[2]["time"]  # the raw client's frames share one time
        other = every[2]["pid"]
        cases = [  # options, which records they print
            ([], lambda r: True),
            (["--name", "EVT-A"], lambda r: "EVT-A" in (r["name"], r["title"])),
            (["--name", "EVT-B", "--name", "Roam"],
             lambda r: r["name"] == "EVT-B" or r["title"] == "Roam"),
            (["--logtype", "0"], lambda r: r["logtype"] == 0),
            (["--logtype", "1", "--logtype", "2"], lambda r: r["logtype"] > 0),
            (["--pid", str(other)], lambda r: r["pid"] == other),
            (["--pid", str(other), "--logtype", "0"],
             lambda r: r["pid"] == other and r["logtype"] == 0),
            (["--since", mid], lambda r: r["time"] >= mid),
            (["--until", mid], lambda r: r["time"] < mid),
            (["--since", mid, "--until", every[4]["time"]],
             lambda r: mid <= r["time"] < every[4]["time"]),
            (["--since", "@0", "--name", "nothing"], lambda r: False),
        ]
        for args, wanted in cases:
            with self.subTest(args=args):
                got = decode(capture, "--json", *args).stdout.splitlines()
                self.assertEqual([json.loads(l) for l in got],
                                 [r for r in every if wanted(r)])
        for n in (1, 2, 9):
            with self.subTest(count=n):
                got = decode(capture, "--json", "--count", str(n),
                             "--name", "EVT-A").stdout.splitlines()
                chosen = [r for r in every if "EVT-A" in (r["name"], r["title"])]
                self.assertEqual([json.loads(l) for l in got], chosen[:n])
        # Live: the filters choose the lines, the capture keeps everything.
        kept = os.path.join(self.tmp(), "kept.pcap")
        d = Daemon("--json", "--name", "EVT-A", "--capture", kept)
        host("event", "wlan0 EVT-A chosen")
        host("event", "--force", "wlan0 EVT-Z not chosen")
        lines, _ = d.json_lines()
        self.assertEqual([l["event"] for l in lines], ["wlan0 EVT-A chosen"])
        self.assertEqual(len(decode(kept).stdout.splitlines()), 2)

    def stats_of(self, err):
        """The --stats tables on standard error, as {heading: {row: n}}."""
        tables, heading = {}, None
        for line in err.splitlines():
            if line.startswith("wifi_logd: frames per "):
                heading = line.split()[3]  # "name" or "process:"
                tables[heading.rstrip(":")] = {}
            elif heading and re.match(r"^ +\d+  ", line):
                n, row = line.strip().split("  ", 1)
                tables[heading.rstrip(":")][row] = int(n)
            else:
                heading = None
        return tables

    def test_stats_count_what_is_printed_and_come_on_sigusr1(self):
        d = Daemon("--json", "--stats")
        for i in range(3):
            host("event", "wlan0 EVT-A %d" % i)
        host("blackbox", "Roam", "2", "48 ms")
        s = raw_client()
        s.sendall(frame(event=b"wlan0 EVT-B x", name=b"EVT-B") * 2)
        self.assertTrue(wait_for(lambda: len(d.lines_so_far()) == 6))
        d.proc.send_signal(signal.SIGUSR1)
        self.assertTrue(
            wait_for(lambda: b"frames per process" in d._err_so_far()))
        s.sendall(frame(event=b"wlan0 EVT-B y", name=b"EVT-B"))  # still served
        s.close()
        records, err = d.records()
        self.assertEqual(d.status, 0)
        self.assertEqual(err.count("frames per process"), 2)
        final = err[err.rindex("frames per name"):]
        tables = self.stats_of("wifi_logd: " + final)
        names = Counter(("event " if r["logtype"] == 0 else "blackbox ") +
                        '"%s"' % (r["name"] or r["title"]) for r in records)
        procs = Counter('pid %d uid %d "%s"' % (r["pid"], r["uid"], r["comm"])
                        for r in records)
        self.assertEqual(tables["name"], dict(names))
        self.assertEqual(tables["process"], dict(procs))
        rows = [int(l.split()[0]) for l in final.splitlines()
                if re.match(r"^ +\d+  ", l)][:len(names)]
        self.assertEqual(rows, sorted(rows, reverse=True))  # most first
        self.assertEqual(names['event "EVT-A"'], 3)

    @needs_pcap
    def test_rotation_keeps_the_newest_in_whole_files(self):
        capture = os.path.join(self.tmp(), "ring.pcap")
        per_file = 12
        size = PCAP_HEADER + per_file * PCAP_RECORD + 100
        d = Daemon("--capture", capture, "--rotate-size", str(size),
                   "--rotate-count", "3")
        s = raw_client()
        for i in range(500):
            s.sendall(frame(event=b"n %d" % i))
        s.close()
        d.stop()
        self.assertEqual(d.status, 0)
        names = sorted(os.listdir(os.path.dirname(capture)))
        self.assertEqual(names, ["ring.pcap", "ring.pcap.1", "ring.pcap.2"])
        kept = []
        for name in reversed(names):  # the oldest first
            path = os.path.join(os.path.dirname(capture), name)
            self.assertLessEqual(os.path.getsize(path), size)
            r = decode(path, "--json")  # libpcap reads it to its end
            self.assertIn("torn 0", r.stderr)
            events = [json.loads(l)["event"] for l in r.stdout.splitlines()]
            if name != "ring.pcap":
                self.assertEqual(len(events), per_file)
            kept += events
        self.assertEqual(kept, ["n %d" % i for i in
                                range(500 - len(kept), 500)])
        self.assertGreater(len(kept), 2 * per_file)

    def test_stale_name_is_replaced_and_a_live_daemon_kept(self):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(SOCKET)
        stale.close()  # bound, never listening: nothing answers
        first = Daemon("--json")
        second = subprocess.run([DAEMON, "--socket", SOCKET],
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"another wifi_logd serves " + SOCKET.encode(),
                      second.stderr)
        host("event", "wlan0 EVT-A still served")
        lines, _ = first.json_lines()
        self.assertEqual([l["event"] for l in lines],
                         ["wlan0 EVT-A still served"])

    def test_a_listener_of_another_program_is_kept(self):
        other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        other.bind(SOCKET)
        other.listen(1)
        r = subprocess.run([DAEMON, "--socket", SOCKET], capture_output=True,
                           timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"a daemon already listens on", r.stderr)
        raw_client().close()  # still reachable
        other.close()
        self.assertFalse(os.path.exists(SOCKET + ".lock"), "its lock was left behind")

    def test_a_listener_with_a_full_queue_is_kept_without_a_wait(self):
        """The probe of a name whose listener takes no more connects (its
        queue is full) ends at once, as for any live listener."""
        other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.bind(SOCKET)
        other.listen(0)
        queued = []
        while True:  # fill the queue; nothing is ever accepted
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.setblocking(False)
            queued.append(c)
            try:
                c.connect(SOCKET)
            except BlockingIOError:
                break
        self.addCleanup(lambda: [c.close() for c in queued])
        r = subprocess.run([DAEMON, "--socket", SOCKET], capture_output=True,
                           timeout=10, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"a daemon already listens on", r.stderr)

    def test_daemons_starting_at_once_leave_one_serving(self):
        starters = [subprocess.Popen([DAEMON, "--socket", SOCKET, "--json"],
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                    for _ in range(8)]
        try:
            deadline = time.monotonic() + 20
            while (sum(p.poll() is None for p in starters) > 1 and
                   time.monotonic() < deadline):
                time.sleep(0.01)
            running = [p for p in starters if p.poll() is None]
            self.assertEqual(len(running), 1, "exactly one daemon serves")
            for p in starters:
                if p is not running[0]:
                    self.assertEqual(p.returncode, 1)
                    self.assertIn(b"another wifi_logd serves", p.stderr.read())
            host("event", "wlan0 EVT-A reaches the one left")
            running[0].send_signal(signal.SIGTERM)
            out, _ = running[0].communicate(timeout=20)
            self.assertEqual(json.loads(out)["event"],
                             "wlan0 EVT-A reaches the one left")
        finally:
            for p in starters:
                if p.poll() is None:
                    p.kill()
                p.wait()
                p.stdout.close()
                p.stderr.close()
        self.assertEqual(Daemon().stop()[0], [], "the lock was released")

    def test_descriptor_limits(self):
        # (soft, hard, clients): the soft limit is raised to the hard one;
        # at the hard limit the daemon waits for a connection to close
        # instead of spinning, and then serves the hosts that waited.
        for soft, hard, clients in ((16, 64, 40), (16, 16, 30)):
            with self.subTest(soft=soft, hard=hard):
                d = Daemon("--json", limits=descriptor_limits(soft, hard))
                socks = []
                for i in range(clients):
                    socks.append(raw_client())
                    socks[-1].sendall(frame(event=b"client %d" % i))
                start = cpu_seconds(d.proc.pid)
                time.sleep(1)
                self.assertLess(cpu_seconds(d.proc.pid) - start, 0.3,
                                "the daemon spins")
                for sock in socks:  # the first ones free descriptors
                    sock.close()
                lines, err = d.json_lines()
                self.assertEqual(sorted(l["event"] for l in lines),
                                 sorted("client %d" % i for i in range(clients)))
                limit_lines = err.count("at the descriptor limit")
                self.assertEqual(limit_lines, 0 if hard > clients else 1, err)

    def test_a_stop_at_the_descriptor_limit_reads_the_queue(self):
        # More hosts than descriptors, all still connected: at a stop the
        # daemon reads those it holds, closes them, and takes the rest of
        # the queue in turn; every frame sent is counted.
        d = Daemon("--json", limits=descriptor_limits(16, 16))
        socks = [raw_client() for _ in range(30)]
        for i, sock in enumerate(socks):
            sock.sendall(frame(event=b"client %d" % i))
        lines, err = d.json_lines()
        for sock in socks:
            sock.close()
        self.assertEqual(sorted(l["event"] for l in lines),
                         sorted("client %d" % i for i in range(30)))
        self.assertIn("frames 30, malformed 0, torn 0", err)

    def test_output_that_fails_ends_the_daemon(self):
        # A reader that went away, and a capture on a full disk (which
        # fails at its file header, before the daemon serves): status 1, a
        # message, and no socket name left behind.
        if PCAP:
            r = subprocess.run([DAEMON, "--socket", SOCKET, "--capture",
                                "/dev/full"], capture_output=True, text=True,
                               timeout=20)
            self.assertEqual(r.returncode, 1)
            self.assertIn("wifi_logd: cannot write capture /dev/full: No "
                          "space left", r.stderr)
            self.assertNotIn("listening", r.stderr)
            self.assertEqual(os.listdir(os.path.dirname(SOCKET)), [])
        for args, message in (([], "cannot write standard output: Broken pipe"),):
            with self.subTest(args=args):
                reader, writer = os.pipe()
                d = Daemon("--json", *args, stdout=writer)
                os.close(writer)
                os.close(reader)
                # The daemon sees its reader gone at once, traffic or not:
                # it may be gone before the host connects.
                s = None
                try:
                    s = raw_client()
                    for i in range(50):
                        s.sendall(frame(event=b"line %d" % i))
                except OSError:
                    pass  # the daemon is gone
                finally:
                    if s is not None:
                        s.close()
                _, err = d.wait(timeout=10)
                self.assertEqual(d.status, 1)
                self.assertIn("wifi_logd: " + message, err)
                self.assertFalse(os.path.exists(SOCKET))

    @needs_pcap
    def test_a_capture_that_fills_up_loses_no_line(self):
        """The capture's file may hold 5 frames only: the daemon says so
        at once and serves on, every frame sent goes to standard output,
        and its stop ends it with status 1, saying how many the capture
        holds."""
        capture = os.path.join(self.tmp(), "frames.pcap")
        room = PCAP_HEADER + 5 * PCAP_RECORD

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # EFBIG instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))
        d = Daemon("--json", "--capture", capture, limits=small_files)
        s = raw_client()
        s.sendall(b"".join(frame(event=b"line %d" % i) for i in range(8)))
        self.assertTrue(wait_for(lambda: len(d.lines_so_far()) == 8),
                        d._err_so_far())
        s.sendall(frame(event=b"line 8"))  # the same host, after the failure
        s.close()
        self.assertTrue(wait_for(lambda: len(d.lines_so_far()) == 9))
        self.assertIsNone(d.proc.poll(), "the daemon ended")
        lines, err = d.stop()
        self.assertEqual(d.status, 1)
        said = re.search(r"cannot write capture %s: File too large \(it holds "
                         r"5 of the \d+ frames received\): the capture "
                         r"stops here" % capture, err)
        self.assertTrue(said, err)
        self.assertIn("the capture %s failed and stopped: it holds 5 of the 9 "
                      "frames received" % capture, err)
        self.assertEqual([json.loads(l)["event"] for l in lines],
                         ["line %d" % i for i in range(9)])
        self.assertEqual(os.path.getsize(capture), room)
        self.assertEqual(len(decode(capture).stdout.splitlines()), 5)

    def test_stop_signal_ends_a_daemon_whose_output_blocks(self):
        """Outputs that take nothing: standard output on a pipe or a
        terminal nobody reads, a capture on a FIFO whose reader never
        reads. A stop ends the daemon all the same, 2 s after the last
        byte an output took, saying what it gave up."""
        tmp = self.tmp()
        fifo = os.path.join(tmp, "capture.fifo")
        os.mkfifo(fifo)
        cases = [("pipe", "frames not printed"),
                 ("terminal", "frames not printed")]
        if PCAP:
            cases.append(("fifo capture", "stopped taking records"))
        for where, says in cases:
            with self.subTest(where):
                keep = []  # the reading ends, open and never read
                if where == "pipe":
                    reader, out = os.pipe()
                    keep.append(reader)
                    args = []
                elif where == "terminal":
                    master, out = pty.openpty()
                    keep.append(master)
                    args = []
                else:
                    keep.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
                    out, args = None, ["--capture", fifo]
                d = Daemon("--json", *args, stdout=out)
                if out is not None:
                    os.close(out)
                s = raw_client()

                def flood():
                    try:
                        for i in range(400):  # ~200 KiB: past any buffer
                            s.sendall(frame(event=b"x" * 200 + b" %d" % i))
                    except OSError:
                        pass  # shut at the stop
                sender = threading.Thread(target=flood)
                sender.start()
                time.sleep(0.5)
                d.proc.send_signal(signal.SIGTERM)
                try:
                    _, err = d.wait(timeout=10)
                finally:
                    s.close()
                    sender.join()
                    for fd in keep:
                        os.close(fd)
                self.assertEqual(d.status, 1)
                self.assertIn(says, err)
                self.assertFalse(os.path.exists(SOCKET))

    def test_output_that_drains_slowly_is_waited_for_whole(self):
        """A reader that takes 4 KiB every 50 ms: the stop waits as long as
        it takes lines, and no line is cut."""
        reader, writer = os.pipe()
        d = Daemon("--json", stdout=writer)
        os.close(writer)
        got = []

        def read_slowly():
            while True:
                chunk = os.read(reader, 4096)
                if not chunk:
                    return
                got.append(chunk)
                time.sleep(0.05)
        slow = threading.Thread(target=read_slowly)
        slow.start()
        # Ten hosts each write what a socket's buffer holds, without
        # waiting for the daemon: some 300 KiB of lines, 4 s to drain.
        def write(n):
            with raw_client() as s:
                s.sendall(b"".join(frame(event=b"y" * 150 + b" %d %d" % (n, i))
                                   for i in range(150)))
        hosts = [threading.Thread(target=write, args=(n,)) for n in range(10)]
        for h in hosts:
            h.start()
        for h in hosts:
            h.join()
        d.proc.send_signal(signal.SIGTERM)
        _, err = d.wait(timeout=60)
        slow.join()
        os.close(reader)
        self.assertEqual(d.status, 0, err)
        self.assertNotIn("not printed", err)
        lines = b"".join(got).decode().splitlines()
        events = [json.loads(l)["event"].split() for l in lines]
        self.assertCountEqual([e[1:] for e in events],
                              [[str(n), str(i)] for n in range(10)
                               for i in range(150)])


    def test_a_flooding_connection_starves_no_other(self):
        """Twelve processes write without pause through one connection: a
        quiet host's report is printed among the next few hundred lines, not
        after the flood, and a stop ends the daemon while they still write.
        """
        d = Daemon("--json")
        flood = subprocess.Popen([sys.executable, "-c", FLOOD, SOCKET],
                                 stdout=subprocess.PIPE)
        self.addCleanup(flood.wait)
        self.addCleanup(lambda: flood.poll() is None and flood.kill())
        flood.stdout.readline()  # connected, and writing
        self.assertTrue(wait_for(lambda: len(d.lines_so_far()) > 1000))
        quiet_host = raw_client()
        self.addCleanup(quiet_host.close)
        time.sleep(0.1)  # accepted
        printed = os.fstat(d.out.fileno()).st_size
        quiet_host.sendall(frame(title=b"Quiet", msg=b"here", logtype=2))
        seen = wait_for(lambda: b'"Quiet"' in b"".join(d.lines_so_far()))
        still = flood.poll() is None
        d.proc.send_signal(signal.SIGTERM)
        lines, err = d.wait(timeout=20)
        self.assertEqual(d.status, 0, err)
        self.assertTrue(seen and still, "the quiet report waited for the flood")
        quiet = [i for i, l in enumerate(lines) if '"Quiet"' in l][0]
        before = "\n".join(lines)[:printed].count("\n")  # ASCII lines
        # What was already queued (a socket's buffer, some 290 frames)
        # comes first, and each pass reads a few dozen more.
        self.assertLess(quiet - before, 1000)

    def test_socket_path_at_the_length_limit_is_served(self):
        # The longest path a local address holds: 107 bytes.
        base = os.path.join(ROOT, "long-")
        directory = base + "d" * (107 - len(base) - len("/wifi_log"))
        path = os.path.join(directory, "wifi_log")
        self.assertEqual(len(path), 107)
        os.makedirs(directory)
        d = Daemon("--json", path=path)
        s = raw_client(path)
        s.sendall(frame(event=b"at the limit"))
        s.close()
        lines, _ = d.json_lines()
        self.assertEqual([l["event"] for l in lines], ["at the limit"])
        self.assertFalse(os.path.exists(path))

        missing = os.path.join(ROOT, "no-such-dir", "wifi_log")
        r = subprocess.run([DAEMON, "--socket", missing], capture_output=True,
                           timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"socket directory " + os.path.dirname(missing).encode(),
                      r.stderr)

    def test_every_name_a_host_can_reach_is_served_and_nothing_left(self):
        """A name a host can reach (an address holds 107 bytes of path) is
        served, however little room that leaves for the daemon's own
        temporary name; a longer path is refused, naming it and the limit.
        Either way the directory is as it was afterwards."""
        directory = self.tmp()
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(directory)  # hosts and daemon reach the name relative to it
        for name in ("n" * 104, "n" * 107):
            with self.subTest(served=len(name)):
                d = Daemon("--json", path=name)
                s = raw_client(name)
                s.sendall(frame(event=b"a long name"))
                s.close()
                lines, _ = d.json_lines()
                self.assertEqual(d.status, 0)
                self.assertEqual([l["event"] for l in lines], ["a long name"])
                self.assertEqual(os.listdir(directory), [])
        for path in ("n" * 108, os.path.join(directory, "p" * 110)):
            with self.subTest(refused=len(path)):
                r = subprocess.run([DAEMON, "--socket", path], capture_output=True,
                                   timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1)
                self.assertIn(("socket path %s is %d bytes; a host can reach 107 at most"
                               % (path, len(path))).encode(), r.stderr)
                self.assertEqual(os.listdir(directory), [])
        # Refused where another program listens, by a path relative to a
        # directory below: its lock goes too.
        os.mkdir("sub")
        other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.bind("sub/wifi_log")
        other.listen(1)
        r = subprocess.run([DAEMON, "--socket", "sub/wifi_log"], capture_output=True,
                           timeout=20, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"a daemon already listens on sub/wifi_log", r.stderr)
        self.assertEqual(os.listdir("sub"), ["wifi_log"])

    def test_a_stop_reads_all_that_hosts_sent(self):
        # The daemon stops with much still to read, while hosts go on
        # connecting and sending: every frame whose send went through is
        # counted, none vanishes with a connection closed unread.
        d = Daemon()
        d.proc.send_signal(signal.SIGSTOP)
        loaded = [raw_client() for _ in range(20)]
        for s in loaded:
            s.sendall(frame(event=b"loaded") * 150)
        sent = [0] * 4
        stopping = threading.Event()
        clients = [threading.Thread(target=connect_and_send,
                                    args=(n, sent, stopping.is_set))
                   for n in range(4)]
        for c in clients:
            c.start()
        time.sleep(0.05)
        stopping.set()
        d.proc.send_signal(signal.SIGTERM)
        d.proc.send_signal(signal.SIGCONT)
        lines, err = d.wait()
        for c in clients:
            c.join(timeout=20)
        for s in loaded:
            s.close()
        self.assertEqual(d.status, 0)
        self.assertIn("frames %d, malformed 0, torn 0" % (3000 + sum(sent)), err)
        self.assertEqual(len(lines), 3000 + sum(sent))

    def test_a_stop_is_seen_under_a_flood_of_connects(self):
        # The daemon shares one core, at the lowest priority, with hosts
        # that connect without pause: it always finds a connection ready,
        # and must see the stop all the same.
        cpu = min(os.sched_getaffinity(0))
        d = Daemon(limits=lambda: (os.sched_setaffinity(0, {cpu}), os.nice(19)))
        sent = [0] * 4
        flooding = threading.Event()
        others = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {cpu})  # the threads started here inherit it
        try:
            clients = [threading.Thread(target=connect_and_send,
                                        args=(n, sent, lambda: True, flooding))
                       for n in range(4)]
            for c in clients:
                c.start()
        finally:
            os.sched_setaffinity(0, others)
        self.assertTrue(flooding.wait(timeout=20))
        time.sleep(0.2)
        d.proc.send_signal(signal.SIGTERM)
        lines, err = d.wait()
        for c in clients:
            c.join(timeout=20)
        self.assertEqual(d.status, 0)
        self.assertIn("frames %d, malformed 0, torn 0" % sum(sent), err)

    def test_closed_standard_descriptors_carry_nothing(self):
        """Started without some of descriptors 0-2 (as a detached daemon
        may be), the daemon keeps its capture, listener and connections off
        them: the capture holds only frames, and no host gets text back.
        With standard output closed it serves, and its lines go nowhere."""
        for closed, capture in (((0,), True), ((1,), True), ((2,), True),
                                ((0, 1, 2), True), ((1,), False)):
            if capture and not PCAP:
                continue  # this daemon cannot capture
            with self.subTest(closed=closed, capture=capture):
                path = os.path.join(self.tmp(), "frames.bin")
                err = tempfile.TemporaryFile()
                self.addCleanup(err.close)
                proc = subprocess.Popen(
                    [DAEMON, "--socket", SOCKET] + (["--capture", path] if capture else []),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                for _ in range(500):  # ready once a host can connect
                    try:
                        s = raw_client()
                        break
                    except OSError:
                        time.sleep(0.01)
                else:
                    self.fail("the daemon did not serve")
                s.sendall(frame(event=b"wlan0 EVT-A one", name=b"EVT-A")
                          + frame(title=b"Roam", msg=b"two", logtype=2))
                s.settimeout(0.5)
                with self.assertRaises(socket.timeout, msg="text came back to the host"):
                    s.recv(1)
                s.close()
                time.sleep(0.2)  # the frames are read before the stop
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=20), 0)
                err.seek(0)
                said = err.read().decode()
                if 2 not in closed:
                    self.assertIn("frames 2, malformed 0, torn 0", said)
                    self.assertEqual("lines go nowhere" in said, 1 in closed)
                if capture:
                    out = subprocess.run([DAEMON, "--decode", path, "--json"],
                                         capture_output=True, check=True, timeout=20)
                    decoded = [json.loads(l) for l in out.stdout.decode().splitlines()]
                    self.assertEqual([(d["event"], d["title"]) for d in decoded],
                                     [("wlan0 EVT-A one", ""), ("", "Roam")])
                    self.assertIn("frames 2, malformed 0, torn 0", out.stderr.decode())

    def test_options_that_cannot_go_together_are_refused(self):
        capture = os.path.join(self.tmp(), "frames.bin")
        with open(capture, "wb") as f:
            f.write(frame(event=b"kept"))
        cases = [
            (["--decode", capture, "--capture", capture], "--decode takes no"),
            (["--decode", capture, "--socket", SOCKET], "--decode takes no"),
            (["--since", "@0"], "--since and --until take --decode"),
            (["--capture", capture, "--rotate-size", "9"],
             "--rotate-size and --rotate-count go together"),
            (["--rotate-size", "9", "--rotate-count", "2"],
             "--rotate-* take --capture"),
            (["--decode", capture, "--since", "2026-02-31"],
             "--since takes a time: "),
            (["--pid", "-3"], "--pid takes a process id, not '-3'"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                r = subprocess.run([DAEMON, *args], capture_output=True,
                                   text=True, timeout=20)
                self.assertEqual(r.returncode, 2)
                self.assertIn(why, r.stderr)
                self.assertIn("usage:", r.stderr)
                self.assertEqual(os.path.getsize(capture), FRAME)

    def test_name_that_is_not_a_socket_is_left_alone(self):
        with open(SOCKET, "w") as f:
            f.write("not a socket")
        r = subprocess.run([DAEMON, "--socket", SOCKET], capture_output=True,
                           timeout=20)
        self.assertNotEqual(r.returncode, 0)
        with open(SOCKET) as f:
            self.assertEqual(f.read(), "not a socket")


class CommandLines(unittest.TestCase):
    """The tools' command lines: help and version on standard output with
    status 0; a wrong one named on standard error, then the usage, status
    2; a record that must be delivered and was not, status 1."""

    def setUp(self):
        WifiLogd.setUp(self)

    def run_tool(self, args):
        return subprocess.run(args, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20, text=True)

    def test_help_and_version(self):
        for tool, name in ((DAEMON, "wifi_logd"), (HOST, "wifi_log_send")):
            for arg in ("--help", "-h"):
                with self.subTest(tool=name, arg=arg):
                    r = self.run_tool([tool, arg])
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertTrue(r.stdout.startswith("usage: " + name))
                    # This build's socket: the host's library is the
                    # test root's; the daemon is the default build's.
                    self.assertIn(SOCKET if tool == HOST else
                                  "/dev/socket/wifi_log ", r.stdout)
            with self.subTest(tool=name, arg="--version"):
                r = self.run_tool([tool, "--version"])
                self.assertEqual(r.returncode, 0)
                self.assertRegex(r.stdout, r"^%s \d+\.\d+\.\d+\n$" % name)

    def test_replay_at_a_terminal_says_what_it_waits_for(self):
        """Only a person at a terminal is told; a pipe or file is not."""
        said = "filing each line of standard input until its end"
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([HOST], stdin=slave, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            os.write(master, b"\x04")  # Ctrl-D: the end of the input
            out, err = proc.communicate(timeout=20)
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(said, err)
        r = self.run_tool([HOST])
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(said, r.stderr)

    def test_wrong_command_lines_say_why(self):
        cases = [
            ([DAEMON, "--bogus"], "unknown option '--bogus'"),
            ([DAEMON, "--socket"], "--socket needs a value"),
            ([DAEMON, "--count", "abc"], "--count takes a whole number, 1 or more, not 'abc'"),
            ([DAEMON, "--count", "-1"], "not '-1'"),
            ([HOST, "frob"], "unknown command 'frob'"),
            ([HOST, "event"], "event needs a LINE"),
            ([HOST, "event", "--force"], "event --force needs a LINE"),
            ([HOST, "event", "wlan0", "EVT-A"], "event takes one LINE"),
            ([HOST, "event", "--forse", "wlan0 EVT-A x"], "unknown option '--forse'"),
            ([HOST, "--bogus"], "unknown option '--bogus'"),
            ([HOST, "event", "--forse"], "unknown option '--forse'"),
            ([HOST, "blackbox", "Scan"], "blackbox takes TITLE TYPE [MESSAGE]"),
            ([HOST, "blackbox", "Scan", "two"], "TYPE must be a whole number, not 'two'"),
        ]
        for args, why in cases:
            with self.subTest(args=args[1:]):
                r = self.run_tool(args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(why, r.stderr)
                self.assertIn("\nusage: ", "\n" + r.stderr.split("\n", 1)[1])
                self.assertEqual(r.stdout, "")

    def test_status_tells_whether_what_had_to_go_went(self):
        marked = ("wlan0 WPA-EVENT-BLACKBOX BLACKBOX | [title] : T "
                  "[logtype] : 2 [msg] : m")
        must_go = [  # (arguments, standard input)
            (["blackbox", "Scan", "2", "took 5 s"], None),
            (["blackbox", "Boot", "1"], None),
            (["event", "--force", "wlan0 EVT-Z x"], None),
            (["event", marked], None),  # its refiled report
            ([], "wlan0 EVT-A a\n%s\nwlan0 EVT-A b\n" % marked),
        ]
        # Events that go only because they are listed are not counted.
        optional = [(["event", "wlan0 EVT-A x"], None),
                    ([], "wlan0 EVT-A a\nwlan0 EVT-Z b\n")]
        no_start = os.path.join(ROOT, "data")  # no working copy: no start-up
        cases = (
            [("no daemon", args, stdin, 1) for args, stdin in must_go] +
            [("no daemon", args, stdin, 0) for args, stdin in optional] +
            [("daemon", args, stdin, 0) for args, stdin in must_go + optional] +
            [("no start-up", args, stdin, 1) for args, stdin in must_go])
        for where, args, stdin, status in cases:
            with self.subTest(where=where, args=args, stdin=stdin):
                d = Daemon() if where != "no daemon" else None
                if where == "no start-up":
                    os.rename(no_start, no_start + ".away")
                try:
                    r = subprocess.run([HOST, *args], input=stdin or "",
                                       capture_output=True, timeout=20,
                                       text=True)
                finally:
                    if where == "no start-up":
                        os.rename(no_start + ".away", no_start)
                    lines = d.stop()[0] if d else []
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual("not delivered" in r.stderr, status == 1)
                if where == "daemon" and (args, stdin) in must_go:
                    self.assertTrue(lines)

    def test_closed_standard_output_sends_only_frames(self):
        d = Daemon()
        r = subprocess.run(
            [HOST, "blackbox", "Roam", "2", "first"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20,
            preexec_fn=lambda: os.close(1))
        lines, err = d.stop()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([unstamped_line(self, l) for l in lines],
                         ['blackbox conn=1 logtype=2 title="Roam" msg="first"'])
        self.assertIn("malformed 0, torn 0", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
