"""The fields of event lines where the daemon shows them: the names of
802.11 reason and status codes on its readable and JSON lines, live and
on decode, and the same fields in the Wireshark dissector."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

from tool_test import fresh_root
from test_logd_options import capture_of, packet
from test_wifi_logd import (ROOT, STAMP, Daemon, decode, host, needs_pcap,
                            tshark)

# Events in the supplicant's forms, each with the names its line gains.
EVENTS = [
    ("wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3 "
     "locally_generated=1", {"reason_name": "LEAVING_NETWORK_DEAUTH"}),
    ("wlan0 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:01:00 "
     "status_code=17", {"status_name": "DENIED_NO_MORE_STAS"}),
    # A number the standard reserves says so.
    ("p2p0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:02:00 reason=40",
     {"reason_name": "reserved"}),
    ("wlan0 CTRL-EVENT-AUTH-REJECT 02:00:00:00:01:00 auth_type=0 "
     "auth_transaction=2 status_code=1",
     {"status_name": "REFUSED_REASON_UNSPECIFIED"}),
    # No number, or none whole: no names.
    ("wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"lab\" "
     "auth_failures=1 duration=10 reason=WRONG_KEY", {}),
    ("wlan0 CTRL-EVENT-DISCONNECTED reason=3x", {}),
    ("wlan0 CTRL-EVENT-EAP-PEER-CERT depth=0 subject='/CN=x reason=3'", {}),
    ("wlan0 CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 "
     "completed [id=0 id_str=]", {}),
    ("wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) selected",
     {}),
    ("wlan0 Trying to associate with 02:00:00:00:01:00 (SSID='lab' "
     "freq=5180 MHz)", {}),
    # A global control interface's form; a pair inside a quoted value is
    # its text, and a number past 16 bits is none.
    ("IFNAME=wlan1 <3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 "
     "reason=4", {"reason_name": "REASON_INACTIVITY"}),
    ("wlan0 CTRL-EVENT-X note=\"reason=3 \" status_code=2 reason=65536",
     {"status_name": "TDLS_REJECTED_ALTERNATIVE_PROVIDED"}),
]

NAMES = ("reason_name", "status_name")


def name_of(event):
    """The event's name as the trial host files it: the word after the
    interface."""
    return event.split(" ")[1]


def readable_line(test, line):
    """A readable line split into the part every event line has (to its
    event="...") and what follows it."""
    m = re.match(STAMP + r'(event conn=\d+ logtype=0 force=\d name="[^"]*" '
                 r'event="(?:[^"\\]|\\.)*")(.*)$', line)
    test.assertIsNotNone(m, line)
    return m.group(1), m.group(2)


def appended(names):
    """What a readable line gains for those names, in their order."""
    return "".join(" %s=%s" % (k, names[k]) for k in NAMES if k in names)


class Fields(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "".join("^%s" % n for n in
                                 {name_of(e) for e, _ in EVENTS}) + "^\n")
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name

    def check_json(self, records, events=EVENTS):
        self.assertEqual([r["event"] for r in records],
                         [e for e, _ in events])
        for record, (event, names) in zip(records, events):
            self.assertEqual({k: record[k] for k in NAMES if k in record},
                             names, event)

    def check_readable(self, lines, events=EVENTS):
        self.assertEqual(len(lines), len(events))
        for line, (event, names) in zip(lines, events):
            start, rest = readable_line(self, line)
            quoted = event.replace("\\", "\\\\").replace('"', '\\"')
            self.assertTrue(start.endswith(' event="%s"' % quoted), line)
            # The names come after all the line had before them.
            self.assertEqual(rest, appended(names), line)

    def test_live_lines_name_the_codes(self):
        # The trial host's "event" files a line whose name is its second
        # word; a global interface's form is a capture's case here.
        events = [(e, n) for e, n in EVENTS if not e.startswith("IFNAME=")]
        d = Daemon("--json")
        for event, _ in events:
            host("event", event)
        records, _ = d.records()
        self.check_json(records, events)
        d = Daemon()
        for event, _ in events:
            host("event", event)
        lines, _ = d.stop()
        self.check_readable(lines, events)

    def capture(self):
        path = os.path.join(self.dir, "fields.pcap")
        capture_of(path, [(1766570400 + i, 0,
                           packet(event.encode(), name_of(event).encode()))
                          for i, (event, _) in enumerate(EVENTS)])
        return path

    @needs_pcap
    def test_decoded_lines_name_the_codes(self):
        capture = self.capture()
        records = [json.loads(l) for l in
                   decode(capture, "--json").stdout.splitlines()]
        self.check_json(records)
        # The part of each line before the names is exactly the line of
        # an event that holds no code, with its event text put in.
        lines = decode(capture).stdout.splitlines()
        self.check_readable(lines)
        for line, record in zip(lines, records):
            start, _ = readable_line(self, line)
            self.assertTrue(start.startswith(
                'event conn=1 logtype=0 force=0 name="%s" event="' %
                record["name"]), start)

    @needs_pcap
    def test_dissector_shows_the_fields_by_name(self):
        if shutil.which("tshark") is None:
            self.skipTest("tshark is not installed (.ci/run installs it)")
        capture = self.capture()
        fields = ("iface", "bssid", "ssid", "freq", "reason", "reason_name",
                  "status_code", "status_name", "method")
        got = tshark(capture, "-T", "fields", "-E", "separator=\t",
                     *[a for f in fields for a in ("-e", "wifilog." + f)])
        rows = [dict(zip(fields, line.split("\t")))
                for line in got.splitlines()]
        want = [
            {"iface": "wlan0", "bssid": "02:00:00:00:01:00", "reason": "3",
             "reason_name": "LEAVING_NETWORK_DEAUTH"},
            {"iface": "wlan0", "bssid": "02:00:00:00:01:00",
             "status_code": "17", "status_name": "DENIED_NO_MORE_STAS"},
            {"iface": "p2p0", "bssid": "02:00:00:00:02:00", "reason": "40",
             "reason_name": "reserved"},
            {"iface": "wlan0", "bssid": "02:00:00:00:01:00",
             "status_code": "1", "status_name": "REFUSED_REASON_UNSPECIFIED"},
            {"iface": "wlan0", "ssid": "lab"},
            {"iface": "wlan0"},
            {"iface": "wlan0"},
            {"iface": "wlan0", "bssid": "02:00:00:00:01:00"},
            {"iface": "wlan0", "method": "PEAP"},
            {"iface": "wlan0", "bssid": "02:00:00:00:01:00", "ssid": "lab",
             "freq": "5180"},
            {"iface": "wlan1", "bssid": "02:00:00:00:01:00", "reason": "4",
             "reason_name": "REASON_INACTIVITY"},
            {"iface": "wlan0", "status_code": "2",
             "status_name": "TDLS_REJECTED_ALTERNATIVE_PROVIDED"},
        ]
        self.assertEqual(len(rows), len(want))
        for row, expected, (event, _) in zip(rows, want, EVENTS):
            self.assertEqual({k: v for k, v in row.items() if v}, expected,
                             event)
        # The names are the daemon's, number for number.
        records = [json.loads(l) for l in
                   decode(capture, "--json").stdout.splitlines()]
        for row, record in zip(rows, records):
            for name in NAMES:
                self.assertEqual(row[name], record.get(name, ""))
        # The fields are display filters.
        chosen = tshark(capture, "-Y", "wifilog.reason == 3", "-T", "fields",
                        "-e", "wifilog.event")
        self.assertEqual(chosen.splitlines(), [EVENTS[0][0]])
        chosen = tshark(capture, "-Y", 'wifilog.iface == "p2p0"', "-T",
                        "fields", "-e", "wifilog.reason_name")
        self.assertEqual(chosen.splitlines(), ["reserved"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
