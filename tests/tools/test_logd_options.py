"""wifi_logd's time, size and count options on its command line, against
captures of known times and a serving daemon; and the dissector's line for
a frame, read through tshark."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from datetime import datetime, timezone

from tool_test import fresh_root
from test_wifi_logd import (DAEMON, ROOT, Daemon, frame, needs_pcap,
                            raw_client, tshark)

# Central European time by its rule, which needs no zone files.
CET = "CET-1CEST,M3.5.0,M10.5.0/3"
# A capture file's header and one record's size (record header, the
# daemon's 40-byte header, the frame).
PCAP_HEADER, PCAP_RECORD = 24, 16 + 40 + 728


def at(text):
    """A moment written in UTC, as seconds since the epoch."""
    return int(datetime.fromisoformat(text).replace(
        tzinfo=timezone.utc).timestamp())


def packet(event=b"", name=b"", title=b"", msg=b"", logtype=0):
    """A capture packet as the daemon writes it: its header, then the
    frame."""
    header = struct.pack("<BBHIIIQ16s", 1, 40, 1, 4711, 1000, 1000, 1,
                         b"host")
    return header + frame(event=event, name=name, title=title, msg=msg,
                          logtype=logtype)


def capture_of(path, timed):
    """A pcap file of nanosecond times: (seconds, nanoseconds, packet)."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b23c4d, 2, 4, 0, 0, 65535, 147))
        for secs, nsec, data in timed:
            f.write(struct.pack("<IIII", secs, nsec, len(data), len(data)))
            f.write(data)


def run_daemon(*args, tz=None):
    """wifi_logd with args, to its end: its CompletedProcess, in text."""
    env = dict(os.environ)
    if tz is not None:
        env["TZ"] = tz
    return subprocess.run([DAEMON, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=20, env=env)


class Options(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^EVT-A^\n")
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name

    def decoded_events(self, capture, *args, tz=CET):
        r = run_daemon("--decode", capture, "--json", *args, tz=tz)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [json.loads(l)["event"] for l in r.stdout.splitlines()]

    @needs_pcap
    def test_dates_and_times_select_in_local_time_or_their_zone(self):
        capture = os.path.join(self.dir, "known.pcap")
        capture_of(capture, [
            (at("2026-12-24T08:59:59"), 999999999, packet(b"a")),
            (at("2026-12-24T09:00:00"), 0, packet(b"b")),
            (at("2026-12-24T09:30:00"), 0, packet(b"c")),
            (at("2026-12-24T10:00:00"), 0, packet(b"d")),
        ])
        cases = [  # (options, zone, events printed)
            (["--since", "2026-12-24 10:00:00"], CET, "bcd"),
            (["--since", "2026-12-24T10:00"], CET, "bcd"),
            (["--since", "2026-12-24 10:00:00"], "UTC0", "d"),
            (["--since", "2026-12-24 10:00:00Z"], CET, "d"),
            (["--since", "2026-12-24 10:00+01:00"], "UTC0", "bcd"),
            (["--since", "2026-12-24T04:00:00-0500"], CET, "bcd"),
            (["--until", "2026-12-24 10:30"], CET, "ab"),
            (["--since", "2026-12-24 09:59:59.999999999"], CET, "abcd"),
            (["--since", "2026-12-24", "--until",
              "2026-12-24 10:30:00.000000001"], CET, "abc"),
            (["--since", "@%d" % at("2026-12-24T09:00:00")], CET, "bcd"),
            (["--until", "@%d.5" % at("2026-12-24T09:30:00")], CET, "abc"),
        ]
        for args, tz, wanted in cases:
            with self.subTest(args=args, tz=tz):
                self.assertEqual(self.decoded_events(capture, *args, tz=tz),
                                 list(wanted))

    @needs_pcap
    def test_relative_times_count_from_now(self):
        capture = os.path.join(self.dir, "recent.pcap")
        now = int(time.time())
        capture_of(capture, [(now - 3 * 3600, 0, packet(b"hours ago")),
                             (now - 600, 0, packet(b"minutes ago"))])
        cases = [
            (["--since", "-2h"], ["minutes ago"]),
            (["--since", "2 hours ago"], ["minutes ago"]),
            (["--until", "-1h30min"], ["hours ago"]),
            (["--since", "-4h", "--until", "now"],
             ["hours ago", "minutes ago"]),
            (["--until", "tomorrow"], ["hours ago", "minutes ago"]),
            (["--since", "tomorrow"], []),
            (["--since", "+1w"], []),
        ]
        for args, wanted in cases:
            with self.subTest(args=args):
                self.assertEqual(self.decoded_events(capture, *args), wanted)

    def test_wrong_values_are_refused_before_anything_starts(self):
        capture = os.path.join(self.dir, "frames.bin")
        with open(capture, "wb") as f:
            f.write(frame(event=b"kept"))
        sock = os.path.join(self.dir, "sock")
        live = ["--socket", sock]
        rotating = live + ["--capture", os.path.join(self.dir, "c.pcap"),
                           "--rotate-count", "2", "--rotate-size"]
        cases = [  # (options, the option named, the value refused)
            (["--decode", capture, "--since", "2026-02-31"], "--since",
             "2026-02-31"),
            (["--decode", capture, "--until", "2026-02-29 10:00"],
             "--until", "2026-02-29 10:00"),
            (["--decode", capture, "--since", "2026-12-24 24:00"],
             "--since", "2026-12-24 24:00"),
            (["--decode", capture, "--since", "2026-12-24 10:00:61"],
             "--since", "2026-12-24 10:00:61"),
            (["--decode", capture, "--since", "@ 5"], "--since", "@ 5"),
            (["--decode", capture, "--until", "@+5"], "--until", "@+5"),
            (["--decode", capture, "--since", "5min"], "--since", "5min"),
            (live + ["--count", "0"], "--count", "0"),
            (["--decode", capture, "--count", "0"], "--count", "0"),
            (rotating + ["10x"], "--rotate-size", "10x"),
            (rotating + ["1.5M"], "--rotate-size", "1.5M"),
            (rotating + ["99999999999G"], "--rotate-size", "99999999999G"),
        ]
        for args, option, value in cases:
            with self.subTest(args=args):
                r = run_daemon(*args)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                first = r.stderr.split("\n", 1)[0]
                self.assertTrue(first.startswith("wifi_logd: %s takes "
                                                 % option), first)
                self.assertTrue(first.endswith(", not '%s'" % value), first)
                self.assertIn("\nusage: ", r.stderr)
                self.assertFalse(os.path.exists(sock))  # never served
        said = run_daemon("--decode", capture, "--since", "x").stderr
        for form in ("YYYY-MM-DD", "HH:MM", "local time", "+01:00", "-5min",
                     "now", "yesterday", "@SECONDS"):
            self.assertIn(form, said)
        self.assertIn("1 or more", run_daemon("--count", "0").stderr)

    @needs_pcap
    def test_rotate_size_counts_in_kib(self):
        """7k is 7168 bytes: nine records a file, where 7000 holds eight."""
        for size, per_file in (("7k", 9), ("7000", 8)):
            with self.subTest(size=size):
                base = os.path.join(self.dir, "rotating-%s.pcap" % size)
                d = Daemon("--capture", base, "--rotate-size", size,
                           "--rotate-count", "3")
                s = raw_client()
                s.sendall(b"".join(frame(event=b"wlan0 EVT-A %d" % i)
                                   for i in range(2 * per_file + 1)))
                s.close()
                _, err = d.stop()
                self.assertEqual(d.status, 0, err)
                whole = PCAP_HEADER + per_file * PCAP_RECORD
                self.assertEqual(
                    [os.path.getsize(base + ext) for ext in (".2", ".1", "")],
                    [whole, whole, PCAP_HEADER + PCAP_RECORD])

    def test_dissector_names_a_nameless_event_by_its_text(self):
        if shutil.which("tshark") is None:
            self.skipTest("tshark is not installed (.ci/run installs it)")
        capture = os.path.join(self.dir, "lines.pcap")
        capture_of(capture, [
            (0, 0, packet(b"wlan0 CTRL-EVENT-SCAN-STARTED ")),
            (1, 0, packet(b"wlan0 EVT-A up", name=b"EVT-A")),
            (2, 0, packet(title=b"Roam", msg=b"48 ms", logtype=2)),
            (3, 0, packet()),
        ])
        # The info column alone (its field's name changed across
        # versions; the column's format did not).
        info = tshark(capture, "-o", 'gui.column.format:"Info","%i"')
        self.assertEqual(info.split("\n"), [
            "wlan0 CTRL-EVENT-SCAN-STARTED ", "EVT-A: wlan0 EVT-A up",
            "blackbox Roam: 48 ms", "", ""])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
