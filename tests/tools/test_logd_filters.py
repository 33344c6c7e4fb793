"""wifi_logd's --iface, --grep and --tail, alone and with the other filters,
against one capture of known frames: each combination prints exactly the
lines of the full decode that the same selection, made here on that
decode's JSON, keeps; and the summary counts what it left out. A pattern
whose matching costs the most a line still lets a stop signal through."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

from collections import Counter
from datetime import datetime, timezone

from tool_test import contents, fresh_root, wait_for
from test_wifi_logd import (DAEMON, ROOT, Daemon, as_bytes, frame,
                            needs_pcap, raw_client)
from test_logd_options import capture_of

START = 1798106400  # 2026-12-24T10:00:00Z; frame i is read at START + i
# Whether this daemon takes --grep: a build without RE2 refuses it.
RE2 = os.environ.get("WIFILOG_RE2", "1") == "1"
NO_RE2 = "wifi_logd built without RE2: it refuses --grep"
needs_re2 = unittest.skipUnless(RE2, NO_RE2)


def packet(pid, **fields):
    """A capture packet as the daemon writes it, from process pid."""
    header = struct.pack("<BBHIIIQ16s", 1, 40, 1, pid, 1000, 1000, pid,
                         b"host%d" % pid)
    return header + frame(**fields)


def event(pid, text, name=b""):
    return (pid, dict(event=text, name=name))


def blackbox(pid, title, msg, logtype=2):
    return (pid, dict(title=title, msg=msg, logtype=logtype))


FRAMES = [
    event(100, b"wlan0 CTRL-EVENT-SCAN-STARTED ", b"CTRL-EVENT-SCAN-STARTED"),
    event(100, b"wlan0 Trying to associate with 02:00:00:00:01:00 "
          b"(SSID='lab' freq=5180 MHz)"),
    event(200, b"p2p0 P2P-GO-NEG-REQUEST 02:00:00:00:02:00 dev_passwd_id=1",
          b"P2P-GO-NEG-REQUEST"),
    event(100, b"wlan0 CTRL-EVENT-CONNECTED - Connection to "
          b"02:00:00:00:01:00 completed [id=0 id_str=]",
          b"CTRL-EVENT-CONNECTED"),
    # A global control interface's form, and one that names nothing.
    event(300, b"IFNAME=wlan1 CTRL-EVENT-SCAN-STARTED ",
          b"CTRL-EVENT-SCAN-STARTED"),
    event(300, b"IFNAME= CTRL-EVENT-TERMINATING", b"CTRL-EVENT-TERMINATING"),
    blackbox(200, b"Roam", b"wlan0 roamed in 48 ms reason=3"),
    blackbox(100, b"reason=3 in the title", b"nothing here", logtype=1),
    event(200, b"wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 "
          b"reason=3 locally_generated=1", b"CTRL-EVENT-DISCONNECTED"),
    # Bytes that are not UTF-8, and text past a NUL, which no filter sees.
    event(100, b"wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"caf\xe9\" "
          b"auth_failures=1 duration=10 reason=WRONG_KEY",
          b"CTRL-EVENT-SSID-TEMP-DISABLED"),
    event(300, b"wlan1 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:03:00 "
          b"status_code=17\0wlan0 reason=3 hidden", b"CTRL-EVENT-ASSOC-REJECT"),
    event(200, b"p2p0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:02:00 "
          b"reason=15", b"CTRL-EVENT-DISCONNECTED"),
    event(100, b"wlan0", b"CTRL-EVENT-SCAN-STARTED"),  # one word only
    event(100, b""),
    event(300, b"IFNAME=wlan1 <3>CTRL-EVENT-CONNECTED - Connection to "
          b"02:00:00:00:03:00 completed [id=1 id_str=]",
          b"CTRL-EVENT-CONNECTED"),
    event(100, b"wlan0 CTRL-EVENT-SCAN-STARTED ", b"CTRL-EVENT-SCAN-STARTED"),
    blackbox(300, b"Scan", b"p2p0 SCAN took 3 s"),
    event(200, b"p2p0 CTRL-EVENT-CONNECTED - Connection to "
          b"02:00:00:00:02:00 completed [id=2 id_str=]",
          b"CTRL-EVENT-CONNECTED"),
]


def iface_of(record):
    """The interface a decoded frame names, as the daemon's rule has it:
    an event text's first word, past IFNAME= when it starts so; None for
    a black-box report or a text that names none."""
    if record["logtype"] != 0:
        return None
    word = as_bytes(record["event"]).split(b" ", 1)[0]
    if word.startswith(b"IFNAME="):
        word = word[len(b"IFNAME="):]
    return word or None


def searched(record):
    """What --grep looks at: the event's text or the report's message."""
    return as_bytes(record["event"] if record["logtype"] == 0
                    else record["msg"])


def seconds(record):
    t = datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
    return t.replace(tzinfo=timezone.utc).timestamp()


def wanted(records, names=(), logtypes=(), pids=(), since=None, until=None,
           ifaces=(), greps=(), tail=None):
    """The indices of the records that these filters keep."""
    def keeps(r):
        name = r["name"] if r["logtype"] == 0 else r["title"]
        return ((not names or name in names) and
                (not logtypes or r["logtype"] in logtypes) and
                (not pids or r["pid"] in pids) and
                (since is None or seconds(r) >= since) and
                (until is None or seconds(r) < until) and
                (not ifaces or iface_of(r) in [i.encode() for i in ifaces])
                and
                (not greps or any(re.search(g.encode(), searched(r))
                                  for g in greps)))
    kept = [i for i, r in enumerate(records) if keeps(r)]
    return kept if tail is None else kept[-tail:]


def command_line(names=(), logtypes=(), pids=(), since=None, until=None,
                 ifaces=(), greps=(), tail=None):
    args = []
    for option, values in (("--name", names), ("--logtype", logtypes),
                           ("--pid", pids), ("--iface", ifaces),
                           ("--grep", greps)):
        for v in values:
            args += [option, str(v)]
    for option, value in (("--since", since), ("--until", until),
                          ("--tail", tail)):
        if value is not None:
            args += [option, "@%d" % value if option != "--tail"
                     else str(value)]
    return args


# Each combination once; the patterns mean the same to POSIX extended
# expressions and to Python's re, which the check uses.
CASES = [
    dict(ifaces=["wlan0"]),
    dict(ifaces=["wlan1"]),
    dict(ifaces=["wlan0", "p2p0"]),
    dict(ifaces=["IFNAME=wlan1"]),
    dict(ifaces=["wlan0"], logtypes=[2]),  # a report names no interface
    dict(greps=["reason=3"]),
    dict(greps=["hidden"]),
    dict(greps=["^wlan0 CTRL-EVENT-(DIS)?CONNECTED"]),
    dict(greps=["CONNECTED -", "SCAN"]),
    dict(greps=["ssid=\"caf.\""]),
    dict(greps=["^$"]),
    dict(ifaces=["p2p0"], greps=["reason=[0-9]+$"]),
    dict(ifaces=["wlan0"], names=["CTRL-EVENT-DISCONNECTED"]),
    dict(greps=["reason"], pids=[200]),
    dict(ifaces=["wlan0", "wlan1"], since=START + 3, until=START + 14),
    dict(tail=3),
    dict(tail=1, ifaces=["wlan0"]),
    dict(tail=len(FRAMES) + 5),
    dict(tail=2, greps=["reason"], logtypes=[0]),
    dict(tail=4, pids=[100], since=START + 2),
    dict(tail=2, names=["CTRL-EVENT-CONNECTED"], ifaces=["wlan1", "p2p0"]),
]


def run_daemon(*args):
    return subprocess.run([DAEMON, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)


class Filters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.capture = os.path.join(cls.dir.name, "known.pcap")
        capture_of(cls.capture, [(START + i, 0, packet(pid, **fields))
                                 for i, (pid, fields) in enumerate(FRAMES)])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def decoded(self, *args):
        r = run_daemon("--decode", self.capture, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode("utf-8").splitlines(), r.stderr.decode(
            "latin-1")

    @needs_pcap
    def test_each_combination_prints_what_the_selection_keeps(self):
        for form in (["--json"], []):
            full, _ = self.decoded(*form)
            records = [json.loads(l) for l in self.decoded("--json")[0]]
            self.assertEqual(len(full), len(FRAMES))
            for case in CASES:
                with self.subTest(case=case, form=form):
                    if case.get("greps") and not RE2:
                        self.skipTest(NO_RE2)
                    lines, err = self.decoded(*form, *command_line(**case))
                    kept = wanted(records, **case)
                    self.assertEqual(lines, [full[i] for i in kept])
                    if case.get("tail") is None:
                        continue
                    # The summary counts the frames before the last ones.
                    untailed = dict(case, tail=None)
                    left_out = len(wanted(records, **untailed)) - len(kept)
                    self.assertIn("frames %d, malformed 0, torn 0, left out "
                                  "%d (--tail %d)" % (len(FRAMES), left_out,
                                                      case["tail"]), err)

    @needs_pcap
    def test_stats_count_the_tail_it_printed(self):
        lines, err = self.decoded("--json", "--tail", "4", "--stats")
        printed = Counter("event \"%s\"" % json.loads(l)["name"]
                          if json.loads(l)["logtype"] == 0
                          else "blackbox \"%s\"" % json.loads(l)["title"]
                          for l in lines)
        rows = re.findall(r"^ +(\d+)  ((?:event|blackbox) .*)$",
                          err, re.M)
        self.assertEqual(Counter({name: int(n) for n, name in rows}), printed)
        self.assertEqual(sum(printed.values()), 4)

    def test_a_file_cut_short_prints_the_tail_of_its_whole_frames(self):
        cut = os.path.join(self.dir.name, "cut.bin")
        with open(cut, "wb") as f:
            f.write(b"".join(frame(event=b"wlan0 EVT %d" % i)
                             for i in range(5)) + b"\0" * 100)
        whole = run_daemon("--decode", cut)
        tail = run_daemon("--decode", cut, "--tail", "2")
        self.assertEqual((whole.returncode, tail.returncode), (1, 1))
        self.assertEqual(len(whole.stdout.splitlines()), 5)
        self.assertEqual(tail.stdout.splitlines(),
                         whole.stdout.splitlines()[-2:])
        self.assertIn(b"ends inside a frame, after 5 whole frames",
                      tail.stderr)

    def test_wrong_filters_are_refused_naming_why(self):
        capture = os.path.join(self.dir.name, "frames.bin")
        with open(capture, "wb") as f:
            f.write(frame(event=b"wlan0 kept"))
        cases = [  # (options, what standard error's first line says)
            (["--decode", capture, "--tail", "0"],
             "--tail takes a number of frames, 1 to 1000000, not '0'"),
            (["--decode", capture, "--tail", "2", "--count", "1"],
             "--tail and --count do not go together"),
            (["--socket", os.path.join(self.dir.name, "s"), "--tail", "2"],
             "--tail takes --decode"),
            (["--decode", capture, "--iface", "wlan0 x"],
             "--iface takes an interface name"),
        ]
        if RE2:
            cases += [
                (["--decode", capture, "--grep", "a(b"],
                 "--grep takes a POSIX extended regular expression, not "
                 "'a(b': missing )"),
                # A good pattern first, then one that is not taken.
                (["--decode", capture, "--grep", "kept", "--grep", "(a)\\1"],
                 "--grep '(a)\\1': back-references are not supported "
                 "(matching stays linear in the line)"),
                (["--socket", os.path.join(self.dir.name, "s"), "--grep",
                  "(a{1,255}){1,255}b"],
                 "--grep '(a{1,255}){1,255}b': a repetition past 1000 "
                 "times is not supported"),
            ]
        else:
            cases.append((["--decode", capture, "--grep", "kept"],
                          "--grep: this build has no linear-time pattern "
                          "engine"))
        for args, said in cases:
            with self.subTest(args=args):
                r = run_daemon(*args)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                first = r.stderr.decode().split("\n", 1)[0]
                self.assertTrue(first.startswith("wifi_logd: " + said),
                                first)
                self.assertIn("\nusage: ", r.stderr.decode())

    @needs_re2
    def test_serving_selects_by_interface_and_pattern(self):
        fresh_root(ROOT, "^EVT-A^\n")
        d = Daemon("--json", "--iface", "wlan1", "--iface", "p2p0",
                   "--grep", "CONNECTED")
        s = raw_client()
        s.sendall(b"".join(frame(**fields) for _, fields in FRAMES))
        s.close()
        lines, err = d.stop()
        self.assertEqual(d.status, 0, err)
        self.assertEqual([json.loads(l)["event"] for l in lines], [
            "p2p0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:02:00 reason=15",
            "IFNAME=wlan1 <3>CTRL-EVENT-CONNECTED - Connection to "
            "02:00:00:00:03:00 completed [id=1 id_str=]",
            "p2p0 CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:02:00 "
            "completed [id=2 id_str=]"])


# A host that floods the socket with events of 255 bytes, every other one
# ending in the b the costly pattern looks for, until it is killed or the
# daemon shuts its connection.
FLOOD = """
import socket, sys
text = b"a" * 254
block = b"".join((text + end).ljust(257, b"\\0") + bytes(471)
                 for end in (b"a", b"b")) * 32
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
try:
    while True:
        s.sendall(block)
except OSError:
    pass
"""
# Repetitions inside repetitions, as many as the daemon takes: RE2 falls
# back from its DFA to its NFA, some milliseconds for each line.
COSTLY = "((a{1,10}){1,10}){1,10}b"


class CostlyPattern(unittest.TestCase):
    @needs_re2
    def test_a_stop_is_honoured_during_a_flood_of_costly_lines(self):
        fresh_root(ROOT, "^EVT-A^\n")
        d = Daemon("--grep", COSTLY)
        flood = subprocess.Popen([sys.executable, "-c", FLOOD, d.path])
        try:
            # The daemon is matching: lines come out, and the host has
            # more written than the daemon read.
            self.assertTrue(wait_for(lambda: len(d.lines_so_far()) >= 50,
                                     timeout=30), contents(d.err))
            d.proc.send_signal(signal.SIGTERM)
            # The stop is honoured: the daemon is gone within 10 s,
            # having read what the host had written by then.
            lines, err = d.wait(timeout=10)
        finally:
            flood.kill()
            flood.wait()
        self.assertEqual(d.status, 0, err)
        self.assertGreaterEqual(len(lines), 50)
        self.assertTrue(all(l.endswith('ab"') for l in lines), lines[-1])
        self.assertIn("wifi_logd: connections 1", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
