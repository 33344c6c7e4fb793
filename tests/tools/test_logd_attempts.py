"""wifi_logd --attempts and --timeline: event sequences decoded into
connection attempts (each outcome and class, superseded, roam, the end of
a connection, interleaved interfaces), the bounds on memory, a capture
without attempt events, live attempts at a stop, and the timeline's SVG
with hostile text, parsed and drawn by a real renderer."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from tool_test import contents, fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
LINKTYPE = 147
SVG = "{http://www.w3.org/2000/svg}"
T0 = 1798192800  # 2026-12-25T10:00:00Z
A, B = "02:00:00:00:01:00", "02:00:00:00:02:00"


def frame(event):
    """An event frame laid out as the library builds it."""
    name = event.split(b" ")[1] if b" " in event else b""
    return (event.ljust(257, b"\0") + name[:99].ljust(100, b"\0") +
            b"\0" * 3 + struct.pack("<i", 0) + b"\0" * 101 + b"\0" * 257 +
            b"\0" * 2 + struct.pack("<i", 0))


def block(kind, body):
    body += bytes(-len(body) % 4)
    return (struct.pack("<II", kind, 12 + len(body)) + body +
            struct.pack("<I", 12 + len(body)))


def capture(events):
    """A pcapng capture (nanosecond times) of (ms from T0, text, conn)."""
    out = [block(0x0a0d0d0a, struct.pack("<IHHq", 0x1a2b3c4d, 1, 0, -1)),
           block(1, struct.pack("<HHI", LINKTYPE, 0, 0) +
                 struct.pack("<HH", 9, 1) + b"\x09\0\0\0" + bytes(4))]
    for ms, text, conn in events:
        if isinstance(text, str):
            text = text.encode()
        sender = struct.pack("<BBHIIIQ16s", 1, 40, 1, 100 + conn, 0, 0, conn,
                             b"host")
        data = sender + frame(text)
        ticks = T0 * 10**9 + int(ms * 10**6)
        out.append(block(6, struct.pack("<IIIII", 0, ticks >> 32,
                                        ticks & 0xffffffff, len(data),
                                        len(data)) + data))
    return b"".join(out)


def ev(ms, text, conn=1, iface="wlan0"):
    return (ms, iface + " " + text if isinstance(text, str) else
            iface.encode() + b" " + text, conn)


TRY_A = "Trying to associate with %s (SSID='lab' freq=5180 MHz)" % A
TRY_B = "Trying to associate with %s (SSID='lab' freq=2412 MHz)" % B
ASSOC_A = "Associated with " + A
EAP_START = "CTRL-EVENT-EAP-STARTED EAP authentication started"
EAP_MD5 = "CTRL-EVENT-EAP-METHOD EAP vendor 0 method 4 (MD5) selected"
EAP_OK = "CTRL-EVENT-EAP-SUCCESS EAP authentication completed successfully"
EAP_FAIL = "CTRL-EVENT-EAP-FAILURE EAP authentication failed"


def connected(bssid):
    return ("CTRL-EVENT-CONNECTED - Connection to %s completed [id=0 id_str=]"
            % bssid)


def disconnected(bssid, reason, local):
    return ("CTRL-EVENT-DISCONNECTED bssid=%s reason=%d locally_generated=%d"
            % (bssid, reason, local))


# name, events, the attempts expected in the order they end (each a subset
# of the object printed; "stages" as (stage, ms) pairs).
CASES = [
    ("an 802.1X session that connects",
     [ev(0, TRY_A), ev(5, ASSOC_A), ev(10, EAP_START), ev(12, EAP_MD5),
      ev(30, EAP_OK), ev(40, connected(A))],
     [dict(iface="wlan0", outcome="connected", **{"class": "none"},
           bssid=A, ssid="lab", method="MD5", duration_ms=40.0,
           start="2026-12-25T10:00:00.000Z", end="2026-12-25T10:00:00.040Z",
           stages=[("association tried", 0.0), ("associated", 5.0),
                   ("EAP started", 10.0), ("EAP method", 12.0),
                   ("EAP success", 30.0), ("connected", 40.0)])]),
    ("a rejected association",
     [ev(0, TRY_A), ev(3, "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=17" % A)],
     [dict(outcome="failed", **{"class": "association rejected"},
           status_code=17, cause_starts="status 17: ", duration_ms=3.0)]),
    ("an association that timed out",
     [ev(0, TRY_A),
      ev(9, "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=1 timeout" % A)],
     [dict(outcome="failed", **{"class": "association timed out"},
           cause="association timed out")]),
    ("a rejected authentication",
     [ev(0, TRY_A), ev(2, "CTRL-EVENT-AUTH-REJECT %s auth_type=0 "
                       "auth_transaction=2 status_code=1" % A)],
     [dict(outcome="failed", **{"class": "authentication failure"},
           status_code=1, cause_starts="authentication rejected: status 1: ")]),
    ("rejections that give no status code",
     [ev(0, TRY_A), ev(2, "CTRL-EVENT-AUTH-REJECT %s auth_type=0" % A),
      ev(10, TRY_A), ev(12, "CTRL-EVENT-ASSOC-REJECT bssid=%s" % A),
      ev(20, TRY_A), ev(29, "CTRL-EVENT-ASSOC-REJECT bssid=%s timeout" % A)],
     [dict(status_code=None, cause="authentication rejected"),
      dict(status_code=None, cause="association rejected"),
      dict(status_code=None, cause="association timed out")]),
    ("a re-authentication while connected begins no attempt",
     [ev(0, EAP_START), ev(2, EAP_MD5), ev(4, EAP_OK), ev(5, connected(A)),
      ev(3000, EAP_START), ev(3002, EAP_MD5), ev(3004, EAP_OK),
      ev(6000, disconnected(A, 3, 1))],
     [dict(kind="attempt", outcome="connected"),
      dict(kind="disconnection", connected_ms=5995.0, reason=3)]),
    ("a supplicant restarted without a word: its new session connects",
     [ev(0, EAP_START), ev(2, EAP_MD5), ev(4, EAP_OK), ev(5, connected(A)),
      ev(3000, EAP_START), ev(3002, EAP_MD5), ev(3004, EAP_OK),
      ev(3005, connected(A))],
     [dict(kind="attempt", outcome="connected"),
      dict(kind="disconnection", restarted=True, connected_ms=2995.0,
           cause="no disconnect seen: the supplicant restarted"),
      dict(kind="attempt", outcome="connected", method="MD5",
           start="2026-12-25T10:00:03.000Z",
           stages=[("EAP started", 0.0), ("EAP method", 2.0),
                   ("EAP success", 4.0), ("connected", 5.0)])]),
    ("an EAP failure (a wrong password)",
     [ev(0, EAP_START), ev(2, EAP_MD5), ev(20, EAP_FAIL)],
     [dict(outcome="failed", **{"class": "authentication failure"},
           cause="EAP failure: credentials rejected", method="MD5",
           stages=[("EAP started", 0.0), ("EAP method", 2.0)])]),
    ("a wrong key: the network temporarily disabled",
     [ev(0, TRY_A), ev(4, ASSOC_A),
      ev(900, 'CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid="lab" '
              'auth_failures=1 duration=10 reason=WRONG_KEY')],
     [dict(outcome="failed", **{"class": "authentication failure"},
           cause="wrong password", duration_ms=900.0, auth_failures=1,
           disabled_s=10, disabled_reason="WRONG_KEY")]),
    ("no network found",
     [ev(0, "CTRL-EVENT-NETWORK-NOT-FOUND")],
     [dict(outcome="failed", **{"class": "network not found"},
           cause="network not found", duration_ms=0.0)]),
    ("a disconnection before it connected",
     [ev(0, TRY_A), ev(4, ASSOC_A), ev(1004, disconnected(A, 15, 1))],
     [dict(outcome="failed", **{"class": "disconnected"}, reason=15,
           locally_generated=True,
           cause="disconnected by this station (reason 15)")]),
    ("a new attempt supersedes one without an outcome",
     [ev(0, TRY_A), ev(50, TRY_B), ev(70, connected(B))],
     [dict(outcome="failed", **{"class": "superseded"}, bssid=A,
           duration_ms=50.0),
      dict(outcome="connected", **{"class": "none"}, bssid=B,
           start="2026-12-25T10:00:00.050Z", duration_ms=20.0)]),
    ("a connection, and its end with a reason",
     [ev(0, TRY_A), ev(10, connected(A)), ev(5010, disconnected(A, 3, 1))],
     [dict(kind="attempt", outcome="connected"),
      dict(kind="disconnection", bssid=A, connected_ms=5000.0, reason=3,
           locally_generated=True, **{"class": "disconnected"},
           cause="disconnected by this station (reason 3)")]),
    ("a roam: connected to another BSSID while connected",
     [ev(0, TRY_A), ev(10, connected(A)), ev(2000, connected(B)),
      ev(3000, disconnected(B, 8, 0))],
     [dict(outcome="connected", **{"class": "none"}, bssid=A),
      dict(outcome="connected", **{"class": "roam"}, bssid=B,
           start="2026-12-25T10:00:02.000Z"),
      dict(kind="disconnection", bssid=B, connected_ms=1000.0, reason=8,
           locally_generated=False)]),
    ("the supplicant terminating",
     [ev(0, TRY_A), ev(7, "CTRL-EVENT-TERMINATING")],
     [dict(outcome="ended", **{"class": "unknown"},
           cause="supplicant stopped", duration_ms=7.0)]),
    ("the capture ending first",
     [ev(0, TRY_A), ev(5, ASSOC_A)],
     [dict(outcome="ended", **{"class": "unknown"}, duration_ms=5.0,
           stages=[("association tried", 0.0), ("associated", 5.0)])]),
    ("a disconnection on an idle interface begins nothing",
     [ev(0, disconnected(A, 3, 1)), ev(1, "CTRL-EVENT-TERMINATING")],
     []),
    ("interfaces and connections interleaved",
     [ev(0, TRY_A), ev(1, TRY_B, conn=2, iface="p2p0"),
      ev(2, ASSOC_A, conn=3), ev(3, connected(A), conn=2),
      ev(4, "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=17" % B,
         conn=1, iface="p2p0")],
     [dict(iface="wlan0", outcome="connected", duration_ms=3.0,
           stages=[("association tried", 0.0), ("associated", 2.0),
                   ("connected", 3.0)]),
      dict(iface="p2p0", outcome="failed", bssid=B, duration_ms=3.0,
           **{"class": "association rejected"})]),
    ("other events are no attempt's",
     [ev(0, "CTRL-EVENT-SCAN-RESULTS "), ev(1, "WPA-EVENT-BLACKBOX x"),
      ev(2, TRY_A), ev(3, "CTRL-EVENT-SIGNAL-CHANGE above=1 signal=-61"),
      ev(4, connected(A))],
     [dict(outcome="connected", duration_ms=2.0, start="2026-12-25T10:00:00.002Z")]),
]


class Attempts(unittest.TestCase):
    def tmp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        return d.name

    def decode(self, events, *args):
        path = os.path.join(self.tmp(), "capture.pcapng")
        with open(path, "wb") as f:
            f.write(capture(events))
        r = subprocess.run([DAEMON, "--decode", path, *args],
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def attempts(self, events):
        r = self.decode(events, "--attempts", "--json")
        return [json.loads(l) for l in r.stdout.decode().splitlines()]

    def check(self, got, want):
        for key, value in want.items():
            if key == "cause_starts":
                self.assertTrue(got["cause"].startswith(value), got)
            elif key == "stages":
                self.assertEqual([(s["stage"], s["ms"]) for s in got[key]],
                                 value, got)
            else:
                self.assertEqual(got[key], value, (key, got))

    def test_event_sequences_give_their_attempts(self):
        keys = {"kind", "iface", "start", "end", "bssid", "ssid", "method",
                "outcome", "cause", "class", "reason", "reason_name",
                "status_code", "status_name", "locally_generated"}
        for name, events, want in CASES:
            with self.subTest(name):
                got = self.attempts(events)
                self.assertEqual(len(got), len(want), got)
                for g, w in zip(got, want):
                    self.assertLessEqual(keys, set(g), g)
                    self.check(g, w)
                    # A number always comes with its name.
                    for number, named in (("reason", "reason_name"),
                                          ("status_code", "status_name")):
                        self.assertEqual(g[number] is None, g[named] is None)

    def test_readable_lines_quote_hostile_text(self):
        r = self.decode([ev(0, b"Trying to associate with " + A.encode() +
                            b" (SSID='a\"b\\\x01\xff' freq=1 MHz)"),
                         ev(1, connected(A))], "--attempts")
        line, = r.stdout.decode().splitlines()
        self.assertIn("wlan0 attempt connected in 1.000 ms", line)
        self.assertIn('class="none"', line)
        self.assertIn('ssid="a\\"b\\\\\\x01\\xff"', line)
        self.assertIn('stages="association tried 0.000, connected 1.000"',
                      line)

    def test_a_capture_without_attempt_events_says_what_it_got(self):
        cases = [
            ("other events", [ev(0, "CTRL-EVENT-SCAN-RESULTS "),
                              ev(1, "P2P-GROUP-STARTED p2p-wlan0-0 GO")],
             b'no attempt events among the 2 events (names '
             b'"CTRL-EVENT-SCAN-RESULTS", "P2P-GROUP-STARTED"; interfaces '
             b'"wlan0"): the filter list must hold the names'),
            ("a paste's prefix kept",
             [(0, b"Jan 01 10:00:01 host wpa_supplicant[1]: wlan0: " +
               connected(A).encode(), 1)],
             b"no attempt events: 1 of the 1 events hold an attempt's step "
             b"in a form the view does not read"),
        ]
        for name, events, said in cases:
            with self.subTest(name):
                r = self.decode(events, "--attempts")
                self.assertEqual(r.stdout, b"")
                self.assertIn(said, r.stderr)

    def test_a_text_log_gives_its_attempts_at_its_own_times(self):
        """A supplicant's log, decoded as it stands: the durations are the
        log's, whatever pace it would be replayed at."""
        log = ("1798192800.000000: wlan0: %s\n"
               "Dec 25 10:00:00 host NetworkManager[8]: unrelated\n"
               "1798192800.250000: wlan0: %s\n"
               "1798192801.750000: wlan0: %s\n" %
               (TRY_A, ASSOC_A, connected(A)))
        path = os.path.join(self.tmp(), "supplicant.log")
        with open(path, "w") as f:
            f.write(log)
        r = subprocess.run([DAEMON, "--decode", path, "--attempts", "--json"],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        got, = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.check(got, dict(outcome="connected", duration_ms=1750.0,
                             start="2026-12-25T10:00:00.000Z",
                             stages=[("association tried", 0.0),
                                     ("associated", 250.0),
                                     ("connected", 1750.0)]))
        self.assertIn(b"1 of its lines skipped", r.stderr)

    def test_a_rotations_files_decode_as_one_capture(self):
        """An attempt begun in one file and ended in the next is one
        attempt; a connection's end is told at the time it ended."""
        tmp = self.tmp()  # one directory: one device's captures
        older = os.path.join(tmp, "capture.pcapng.1")
        newer = os.path.join(tmp, "capture.pcapng")
        with open(older, "wb") as f:
            f.write(capture([ev(0, TRY_A), ev(5, ASSOC_A)]))
        with open(newer, "wb") as f:
            f.write(capture([ev(40, connected(A)),
                             ev(5040, disconnected(A, 8, 0))]))
        # Named newest first, as a shell's glob gives them: read in the
        # order of their times.
        r = subprocess.run([DAEMON, "--decode", newer, "--decode", older,
                            "--attempts"], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        attempt, disconnection = r.stdout.decode().splitlines()
        self.assertIn("2026-12-25T10:00:00.000Z wlan0 attempt connected in "
                      "40.000 ms", attempt)
        self.assertTrue(disconnection.startswith(
            "2026-12-25T10:00:05.040Z wlan0 disconnected after 5000.000 ms"),
            disconnection)

    def test_a_cut_capture_ends_its_attempts_and_draws_them_first(self):
        path = os.path.join(self.tmp(), "cut.pcapng")
        with open(path, "wb") as f:
            f.write(capture([ev(0, TRY_A), ev(5, ASSOC_A)])[:-10])
        svg = os.path.join(self.tmp(), "t.svg")
        r = subprocess.run([DAEMON, "--decode", path, "--attempts", "--json",
                            "--timeline", svg], capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"cannot read " + path.encode(), r.stderr)
        got, = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual(got["outcome"], "ended")
        self.assertEqual([s["stage"] for s in got["stages"]],
                         ["association tried"])
        ET.parse(svg)  # drawn, whole

    def test_an_attempt_that_never_ends_keeps_a_bounded_number_of_lines(self):
        events = [ev(0, TRY_A)] + [ev(1 + k / 100, EAP_START)
                                   for k in range(20000)]
        out = os.path.join(self.tmp(), "t.svg")
        r = self.decode(events, "--attempts", "--json", "--timeline", out)
        got, = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual(got["outcome"], "ended")
        self.assertEqual([s["stage"] for s in got["stages"]],
                         ["association tried", "EAP started"])
        title = ET.parse(out).getroot().find(
            ".//%sg[@class='attempt']/%stitle" % (SVG, SVG)).text
        # The attempt's own line, the lines kept, and the count of the rest.
        head, *kept, rest = title.split("\n")
        self.assertTrue(head.startswith("wlan0 attempt ended"), head)
        self.assertEqual(len(kept), 32)
        self.assertTrue(all(l.startswith("wlan0 ") for l in kept), kept)
        self.assertEqual(rest, "(19969 more event lines not kept)")

    def test_ten_thousand_interfaces(self):
        events = [ev(k, TRY_A, iface="wl%05d" % k) for k in range(10000)]
        events.append(ev(10000, connected(A), iface="wl09999"))
        got = self.attempts(events)
        self.assertEqual(len(got), 10000)
        self.assertEqual(len({g["iface"] for g in got}), 10000)
        forgotten = [g for g in got
                     if (g["cause"] or "").startswith("no longer followed")]
        # Those past the number followed end when forgotten, the rest at
        # the capture's end; the last one connected.
        self.assertEqual(len(forgotten), 10000 - 1024)
        self.assertEqual(got[-1]["outcome"], "ended")
        self.assertEqual([g for g in got if g["outcome"] == "connected"][0]
                         ["iface"], "wl09999")

    def test_options_that_cannot_go_together(self):
        for args, said in (
                (["--timeline", "x.svg"], b"--timeline takes --decode"),
                (["--decode", "-", "--attempts", "--count", "3"],
                 b"--count counts frame lines")):
            with self.subTest(args):
                r = subprocess.run([DAEMON, *args], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(said, r.stderr)

    def test_live_attempts_end_at_the_stop(self):
        fresh_root(ROOT, "^CTRL-EVENT-CONNECTED^\n")
        sock = os.path.join(ROOT, "dev/socket/wifi_log")
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        proc = subprocess.Popen([DAEMON, "--socket", sock, "--attempts",
                                 "--json"], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.assertTrue(wait_for(lambda: b"listening on" in contents(err)))

        def send(text, force=True):
            subprocess.run([HOST, "event"] + (["--force"] if force else []) +
                           [text], check=True, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)

        send("wlan0 " + TRY_A)
        send("wlan0 " + connected(A), force=False)  # listed
        self.assertTrue(wait_for(lambda: b"connected" in contents(out)))
        send("p2p0 " + TRY_B)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        got = [json.loads(l) for l in contents(out).decode().splitlines()]
        self.assertEqual([(g["iface"], g["outcome"]) for g in got],
                         [("wlan0", "connected"), ("p2p0", "ended")])
        self.assertEqual(got[1]["cause"], "no outcome before the end")


class Timeline(unittest.TestCase):
    # Markup, control bytes, bytes outside UTF-8, U+FFFF (no XML
    # character), and the end of a CDATA section.
    HOSTILE = b"x\"<&'>\x01\x1b\xff\xfe\xc3(\xef\xbf\xbf"

    def picture(self, events):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        path = os.path.join(d.name, "capture.pcapng")
        with open(path, "wb") as f:
            f.write(capture(events))
        out = os.path.join(d.name, "t.svg")
        r = subprocess.run([DAEMON, "--decode", path, "--timeline", out],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out, d.name

    def test_lanes_bars_ticks_and_hostile_text(self):
        hostile_ssid = (b"Trying to associate with " + A.encode() +
                        b" (SSID='" + self.HOSTILE + b"]]>' freq=5180 MHz)")
        events = [
            ev(0, hostile_ssid), ev(5, ASSOC_A), ev(40, connected(A)),
            ev(100, TRY_B, iface="p2p0"),
            ev(130, "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=17" % B,
               iface="p2p0"),
            ev(200, b"CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"x\" "
               b"auth_failures=1 duration=10 reason=" + self.HOSTILE,
               iface="p2p0"),
            ev(5000, disconnected(A, 3, 1)),
        ]
        svg, tmp = self.picture(events)
        root = ET.parse(svg).getroot()  # it parses, whatever the text
        lanes = [t.text for t in root.iterfind(".//%sg[@class='lane']/%stext"
                                               % (SVG, SVG))]
        self.assertEqual(lanes, ["wlan0", "p2p0"])
        bars = [r.get("class") for r in
                root.iterfind(".//%srect[@class]" % SVG)]
        # The back-off after the rejection is no attempt of its own.
        self.assertEqual(bars, ["bar connected", "bar failed", "bar ended"])
        ticks = root.findall(".//%sg[@class='attempt']" % SVG)[0].findall(
            "%sline[@class='stage']" % SVG)
        self.assertEqual([t.find(SVG + "title").text.split(" +")[0]
                          for t in ticks],
                         ["association tried", "associated", "connected"])
        causes = [t.text for t in root.iterfind(".//%stext[@class='cause']"
                                                % SVG)]
        self.assertEqual(len(causes), 1)
        self.assertTrue(causes[0].startswith("status 17: "))
        # The hostile bytes: markup as it was, the rest as \xHH.
        title = root.find(".//%sg[@class='attempt']/%stitle" % (SVG, SVG)).text
        self.assertIn("SSID='x\"<&'>\\x01\\x1b\\xff\\xfe\\xc3("
                      "\\xef\\xbf\\xbf]]>'", title)
        axis = [t.text for t in root.iterfind(".//%sg[@class='axis']/%stext"
                                              % (SVG, SVG))]
        self.assertIn("10:00:01", axis)
        self.assertIn("UTC, from 2026-12-25T10:00:00.000Z", axis)
        self.draw(svg, tmp)

    def test_text_that_hides_or_breaks_lines_reads_as_escapes(self):
        """An SSID holding U+202E (which would show "rtl" as "ltr") or a
        line break reads as its escape on its bar and in its title, whose
        own line breaks, one between event lines, stay: "new\\nline" is
        not drawn as "newline"."""
        cases = [("\u202ertl", "\\u202Ertl"), ("new\nline", "new\\x0aline"),
                 ("newline", "newline"), ("\u2067iso\u2069", "\\u2067iso\\u2069"),
                 ("caf\u00e9", "caf\u00e9")]
        events = []
        for k, (ssid, _) in enumerate(cases):
            events += [ev(k * 2000, "Trying to associate with %s (SSID='%s' "
                          "freq=5180 MHz)" % (A, ssid)),
                       ev(k * 2000 + 1000, connected(A))]
        svg, tmp = self.picture(events)
        root = ET.parse(svg).getroot()
        labels = [t.text for t in root.iterfind(".//%stext[@class='label']"
                                                % SVG)]
        self.assertEqual(labels, [drawn for _, drawn in cases])
        titles = [g.find(SVG + "title").text.split("\n") for g in
                  root.iterfind(".//%sg[@class='attempt']" % SVG)]
        self.assertEqual(titles, [
            ["wlan0 attempt connected",
             "wlan0 Trying to associate with %s (SSID='%s' freq=5180 MHz)"
             % (A, drawn), "wlan0 " + connected(A)] for _, drawn in cases])
        self.draw(svg, tmp)

    def test_ten_thousand_attempts_are_drawn_for_their_scale(self):
        """Past what bars can show, a picture of attempts per time bucket:
        small, whole, and counted in the title; a span across midnight puts
        the date on the axis."""
        events = []
        for k in range(10000):
            at = k * 10000.0  # 10 s apart: the span crosses a midnight
            events += [ev(at, TRY_A), ev(at + 5, connected(A) if k % 3 else
                       "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=17" % A)]
        svg, tmp = self.picture(events)
        self.assertLess(os.path.getsize(svg), 2 << 20)
        root = ET.parse(svg).getroot()
        self.assertEqual(root.findall(".//%srect[@class='bar connected']" % SVG),
                         [])
        buckets = root.findall(".//%srect[@class]" % SVG)
        self.assertTrue(buckets and all(b.get("class").startswith("bucket ")
                                        for b in buckets))
        title = root.find("%stext" % SVG).text
        self.assertTrue(title.startswith(
            "10000 attempts (6666 connected, 3334 failed: 3334 association "
            "rejected, 0 ended), "), title)
        axis = [t.text for t in root.iterfind(".//%sg[@class='axis']/%stext"
                                              % (SVG, SVG))]
        self.assertTrue(any(t.startswith("12-2") for t in axis), axis)
        self.draw(svg, tmp)

    def test_a_restart_is_marked_and_bars_name_what_they_tried(self):
        events = [ev(0, TRY_A), ev(5, ASSOC_A), ev(10, EAP_START),
                  ev(12, EAP_MD5), ev(300, EAP_OK), ev(400, connected(A)),
                  ev(5000, ASSOC_A), ev(5400, connected(A))]
        svg, tmp = self.picture(events)
        root = ET.parse(svg).getroot()
        self.assertEqual(len(root.findall(".//%sline[@class='restart']" % SVG)),
                         1)
        labels = [t.text for t in root.iterfind(".//%stext[@class='label']"
                                                % SVG)]
        self.assertIn("lab MD5", labels)
        self.draw(svg, tmp)

    def draw(self, svg, tmp):
        rsvg = shutil.which("rsvg-convert")
        if rsvg is None:
            self.skipTest("rsvg-convert is not installed (Debian's "
                          "librsvg2-bin; tools/packages.sh lists it)")
        png = os.path.join(tmp, "x.png")
        r = subprocess.run([rsvg, "-o", png, svg], capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
