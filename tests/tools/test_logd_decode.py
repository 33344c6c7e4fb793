"""wifi_logd --decode end to end: every form a capture takes, read from a
file, from a pipe through /dev/stdin and from "-"; a capture merged with a
radio capture by mergecap; captures cut short, corrupt, or holding times
that cannot be; and the summary's counts."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

from datetime import datetime, timezone

from tool_test import contents, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
# Whether this daemon was built with libpcap, which reads classic pcap.
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
needs_pcap = unittest.skipUnless(PCAP, "wifi_logd built without libpcap")
LINKTYPE = 147  # LINKTYPE_USER0, the daemon's
RADIO = 105  # LINKTYPE_IEEE802_11
STAMPS = ("time", "pid", "uid", "gid", "comm")


def frame(event=b"", name=b"", force=0, title=b"", msg=b"", logtype=0):
    """A frame laid out as the library builds it."""
    return (event.ljust(257, b"\0") + name.ljust(100, b"\0") + b"\0" * 3 +
            struct.pack("<i", force) + title.ljust(101, b"\0") +
            msg.ljust(257, b"\0") + b"\0" * 2 + struct.pack("<i", logtype))


class Rec:
    """One record of a capture: its sender, the time it was read, its
    frame, and the JSON line that decoding it prints."""

    def __init__(self, conn, pid, comm, sec, ns, **fields):
        self.conn, self.pid, self.comm = conn, pid, comm
        self.sec, self.ns = sec, ns
        self.frame = frame(**fields)
        self.fields = fields

    def packet(self):
        """The daemon's 40-byte header (sender known), then the frame."""
        return struct.pack("<BBHIIIQ16s", 1, 40, 1, self.pid, 1000 + self.pid,
                           2000 + self.pid, self.conn,
                           self.comm.encode()) + self.frame

    def json(self, timed=True):
        f = self.fields
        line = {"conn": self.conn, "logtype": f.get("logtype", 0),
                "event": f.get("event", b"").decode(),
                "name": f.get("name", b"").decode(),
                "force": f.get("force", 0),
                "title": f.get("title", b"").decode(),
                "msg": f.get("msg", b"").decode()}
        if not timed:  # bare frames: no time, no sender
            return dict(line, conn=0, **{k: None for k in STAMPS})
        return dict(line, time=rfc3339(self.sec, self.ns), pid=self.pid,
                    uid=1000 + self.pid, gid=2000 + self.pid, comm=self.comm)


def rfc3339(sec, ns):
    """A time as the daemon prints it: UTC, to the microsecond."""
    whole = datetime.fromtimestamp(sec, timezone.utc)
    return whole.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (ns // 1000)


T0 = 1798192800  # 2026-12-25T10:00:00Z
# Five records of four connections, their times apart by less than a
# microsecond and by more.
RECORDS = [
    Rec(1, 101, "host_a", T0, 123456789, event=b"wlan0 EVT-A one",
        name=b"EVT-A"),
    Rec(2, 102, "host_b", T0, 123457001, title=b"Roam", msg=b"48 ms",
        logtype=2),
    Rec(1, 101, "host_a", T0 + 1, 5, event=b"wlan0 EVT-B two",
        name=b"EVT-B", force=1),
    Rec(3, 103, "", T0 + 1, 999999999, title=b"Scan", msg=b"3 APs",
        logtype=1),
    Rec(4, 104, "host_d", T0 + 60, 0, event=b"wlan0 EVT-A three"),
]


def pcap(packets, order="<", nano=True, linktype=LINKTYPE):
    """A classic pcap file of (seconds, fraction, bytes) packets, the
    fraction in nanoseconds or microseconds."""
    magic = 0xa1b23c4d if nano else 0xa1b2c3d4
    out = struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 65535, linktype)
    for sec, frac, data in packets:
        out += struct.pack(order + "IIII", sec, frac, len(data),
                           len(data)) + data
    return out


def pcap_of(records, order="<", nano=True):
    return pcap([(r.sec, r.ns if nano else r.ns // 1000, r.packet())
                 for r in records], order, nano)


def block(order, kind, body):
    """A pcapng block: type, length, body padded to 4 bytes, length."""
    body += bytes(-len(body) % 4)
    length = 12 + len(body)
    return struct.pack(order + "II", kind, length) + body + struct.pack(
        order + "I", length)


def section(order):
    return block(order, 0x0a0d0d0a,
                 struct.pack(order + "IHHq", 0x1a2b3c4d, 1, 0, -1))


def option(order, code, value):
    return struct.pack(order + "HH", code, len(value)) + value + bytes(
        -len(value) % 4)


def interface(order, linktype=LINKTYPE, options=b""):
    end = option(order, 0, b"") if options else b""
    return block(order, 1, struct.pack(order + "HHI", linktype, 0, 0) +
                 options + end)


def packet_block(order, ticks, data, interface_id=0, caplen=None):
    caplen = len(data) if caplen is None else caplen
    return block(order, 6, struct.pack(
        order + "IIIII", interface_id, ticks >> 32, ticks & 0xffffffff,
        caplen, len(data)) + data)


def pcapng_of(records, order="<"):
    """A pcapng file of one section, nanosecond times."""
    return (section(order) + interface(order, options=option(
        order, 9, b"\x09")) + b"".join(
            packet_block(order, r.sec * 10**9 + r.ns, r.packet())
            for r in records))


def bare(records):
    return b"".join(r.frame for r in records)


def mergecap_or_skip(test):
    if shutil.which("mergecap") is None:
        test.skipTest("mergecap is not installed (.ci/run installs it)")


class Decode(unittest.TestCase):
    def tmp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        return d.name

    def decode(self, data, way, *args):
        """wifi_logd --decode on data, given as a file or on a pipe."""
        if way == "file":
            path = os.path.join(self.tmp(), "capture")
            with open(path, "wb") as f:
                f.write(data)
            argv, stdin, name = [path], None, path
        else:
            argv, stdin, name = [way], data, "standard input"
        r = subprocess.run([DAEMON, "--decode", *argv, *args], input=stdin,
                           capture_output=True, timeout=30)
        r.stdout, r.stderr = (r.stdout.decode(errors="surrogateescape"),
                              r.stderr.decode(errors="surrogateescape"))
        return r, name

    def json_lines(self, r):
        return [json.loads(line) for line in r.stdout.splitlines()]

    def test_every_form_decodes_from_a_file_and_from_a_pipe(self):
        half = len(RECORDS) // 2
        forms = [  # name, bytes, classic pcap, timed
            ("pcap, microseconds, little-endian",
             pcap_of(RECORDS, "<", nano=False), True, True),
            ("pcap, microseconds, big-endian",
             pcap_of(RECORDS, ">", nano=False), True, True),
            ("pcap, nanoseconds, little-endian", pcap_of(RECORDS, "<"), True,
             True),
            ("pcap, nanoseconds, big-endian", pcap_of(RECORDS, ">"), True,
             True),
            ("pcapng, little-endian", pcapng_of(RECORDS, "<"), False, True),
            ("pcapng, big-endian", pcapng_of(RECORDS, ">"), False, True),
            ("pcapng, two sections of either byte order",
             pcapng_of(RECORDS[:half], ">") + pcapng_of(RECORDS[half:], "<"),
             False, True),
            ("bare frames", bare(RECORDS), False, False),
        ]
        for name, data, classic, timed in forms:
            for way in ("file", "/dev/stdin", "-"):
                with self.subTest(form=name, way=way):
                    r, path = self.decode(data, way, "--json")
                    if classic and not PCAP:
                        self.assertEqual(r.returncode, 1)
                        self.assertIn("built without libpcap", r.stderr)
                        continue
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(self.json_lines(r),
                                     [x.json(timed) for x in RECORDS])
                    self.assertIn("wifi_logd: connections %s, frames 5, "
                                  "malformed 0, torn 0\n"
                                  % ("4" if timed else "unknown"), r.stderr)

    def test_pcapng_times_in_any_resolution(self):
        """Each interface's if_tsresol (10^-n or 2^-n of a second) and
        if_tsoffset (seconds added) give the time of its packets."""
        cases = [  # options, ticks, seconds and nanoseconds meant
            (b"", T0 * 10**6 + 654321, T0, 654321000),  # microseconds
            (option("<", 9, b"\x09"), T0 * 10**9 + 7, T0, 7),
            # 64 bits of picoseconds hold some 200 days.
            (option("<", 9, b"\x0c"), 1000 * 10**12 + 5678999, 1000, 5678),
            (option("<", 9, b"\x00"), T0, T0, 0),
            (option("<", 9, b"\x94"), T0 << 20 | 1 << 19, T0, 500000000),
            (option("<", 9, b"\xa8"), 1000 << 40 | 3 << 38, 1000, 750000000),
            (option("<", 9, b"\x06") +
             option("<", 14, struct.pack("<q", 3600)), 250, 3600, 250000),
            (option("<", 14, struct.pack("<q", -T0)),
             (T0 + 5) * 10**6, 5, 0),
        ]
        for options, ticks, sec, ns in cases:
            with self.subTest(options=options, ticks=ticks):
                data = (section("<") + interface("<", options=options) +
                        packet_block("<", ticks, RECORDS[0].packet()))
                r, _ = self.decode(data, "file", "--json")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([x["time"] for x in self.json_lines(r)],
                                 [rfc3339(sec, ns)])

    @needs_pcap
    def test_a_capture_merged_with_a_radio_capture_decodes(self):
        """mergecap puts the daemon's capture and an 802.11 one in one
        pcapng file, interfaces of two link types, which libpcap refuses:
        the daemon's records come out, the radio's are skipped and
        counted."""
        mergecap_or_skip(self)
        tmp = self.tmp()
        capture = os.path.join(tmp, "ours.pcap")
        live = self.daemon_capture(capture, tmp)
        first, second = (datetime.fromisoformat(r["time"]).timestamp()
                         for r in live[:2])
        beacon = bytes([0x80, 0]) + bytes(22)
        radio = os.path.join(tmp, "radio.pcap")
        with open(radio, "wb") as f:  # one before all, one amid ours
            f.write(pcap([(int(t), int(t % 1 * 1e6), beacon) for t in
                          (first - 1, (first + second) / 2)], nano=False,
                         linktype=RADIO))
        merged = os.path.join(tmp, "merged.pcapng")
        subprocess.run(["mergecap", "-w", merged, capture, radio],
                       check=True, timeout=60)
        with open(merged, "rb") as f:
            data = f.read()
        for way in ("file", "-"):
            with self.subTest(way=way):
                r, _ = self.decode(data, way, "--json")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.json_lines(r), live)
                self.assertIn("wifi_logd: connections 3, frames %d, "
                              "malformed 0, torn 0, skipped 2 packets of "
                              "other link types\n" % len(live), r.stderr)

    def daemon_capture(self, capture, tmp):
        """A capture the daemon makes of three connections, and the JSON
        lines it printed live."""
        path = os.path.join(tmp, "socket")
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        d = subprocess.Popen([DAEMON, "--json", "--socket", path,
                              "--capture", capture], stdin=subprocess.DEVNULL,
                             stdout=out, stderr=err)
        try:
            self.assertTrue(wait_for(lambda: b"listening on" in contents(err)))
            for n, count in enumerate((2, 1, 3)):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.connect(path)
                    s.sendall(b"".join(frame(event=b"wlan0 EVT-A %d.%d" %
                                             (n, i), name=b"EVT-A")
                                       for i in range(count)))
            self.assertTrue(wait_for(
                lambda: contents(out).count(b"\n") == 6))
        finally:
            d.send_signal(signal.SIGTERM)
            d.wait(timeout=20)
        self.assertEqual(d.returncode, 0, contents(err))
        return [json.loads(line) for line in contents(out).splitlines()]

    def test_captures_cut_or_corrupt_end_in_error_after_the_whole_records(self):
        whole = pcapng_of(RECORDS[:2])  # section, interface, two packets
        first = section("<") + interface("<", options=option("<", 9, b"\x09"))
        third = packet_block("<", 0, RECORDS[2].packet())
        at = len(whole)  # where the third block starts
        # What the daemon says of a pcapng file it cannot read on from a
        # block (%s: the file).
        def unread(packets, block, where, why):
            return "cannot read %%s after %d packets: block %d (at byte %d): %s" % (
                packets, block, where, why)

        def fifth(why):
            return unread(2, 5, at, why)

        cases = [  # name, bytes, lines printed, what it says
            ("bare frames cut in a frame",
             bare(RECORDS) + RECORDS[0].frame[:300], 5,
             "%s ends inside a frame, after 5 whole frames"),
            ("pcapng cut in a block", whole + third[:100], 2,
             fifth("truncated: the block's length is %d bytes" % len(third))),
            ("pcapng cut in a block's length", whole + third[:6], 2,
             fifth("truncated in its header")),
            ("pcapng block of an impossible length",
             whole + struct.pack("<II", 6, 13) + bytes(20), 2,
             fifth("impossible block length 13")),
            ("pcapng block shorter than its frame",
             whole + struct.pack("<II", 6, 8) + bytes(20), 2,
             fifth("impossible block length 8")),
            ("pcapng block longer than any capture's",
             whole + struct.pack("<II", 6, 1 << 30) + bytes(20), 2,
             fifth("impossible block length 1073741824")),
            ("pcapng block of two lengths",
             whole + third[:-4] + struct.pack("<I", len(third) + 4), 2,
             fifth("the block's length is %d at its start and %d at its end"
                   % (len(third), len(third) + 4))),
            ("pcapng packet of an interface not described",
             whole + packet_block("<", 0, RECORDS[2].packet(), 1), 2,
             fifth("a packet of interface 1, and its section describes 1")),
            ("pcapng packet longer than its block",
             whole + packet_block("<", 0, RECORDS[2].packet(), caplen=1000),
             2, fifth("a packet of 1000 bytes in a block of %d" % len(third))),
            ("pcapng section of neither byte order",
             whole + section("<").replace(b"\x4d\x3c\x2b\x1a", b"abcd"), 2,
             fifth("byte-order magic 0x61626364 of neither byte order")),
            ("pcapng section of another version",
             whole + section("<")[:12] + struct.pack("<HHq", 2, 0, -1) +
             section("<")[-4:], 2,
             fifth("a section of version 2.0, which this reader does not "
                   "know")),
            ("pcapng option past its block",
             section("<") + interface("<", options=struct.pack(
                 "<HH", 9, 200)), 0,
             unread(0, 2, 28, "option 9 of 200 bytes runs past its block")),
            ("pcapng section header alone, cut", first[:20], 0,
             unread(0, 1, 0, "truncated: the block's length is 28 bytes")),
        ]
        for name, data, printed, says in cases:
            for way in ("file", "-"):
                with self.subTest(name, way=way):
                    r, path = self.decode(data, way, "--json")
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[-1],
                                     "wifi_logd: " + says % path)
                    self.assertEqual(len(r.stdout.splitlines()), printed)
        # The frame cut short is reported as torn, as the live daemon
        # reports a connection that ends inside a frame.
        r, _ = self.decode(cases[0][1], "file")
        self.assertIn("conn 0: torn frame: 300 bytes", r.stderr)

    @needs_pcap
    def test_impossible_times_are_refused_and_named(self):
        """A pcap time's fraction of a second is 1 s or more: that record
        is malformed, named by its packet number, and the rest decode."""
        for nano, frac in ((True, 10**9), (True, 0xffffffff), (False, 10**6)):
            packets = [(r.sec, r.ns if nano else r.ns // 1000, r.packet())
                       for r in RECORDS]
            packets[1] = (packets[1][0], frac, packets[1][2])
            for way in ("file", "-"):
                with self.subTest(nano=nano, frac=frac, way=way):
                    r, _ = self.decode(pcap(packets, nano=nano), way, "--json")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(self.json_lines(r),
                                     [x.json() for x in RECORDS
                                      if x is not RECORDS[1]])
                    self.assertIn("wifi_logd: packet 2: an impossible time",
                                  r.stderr)
                    self.assertIn("frames 4, malformed 1, torn 0", r.stderr)

    def test_count_stops_reading_alike_in_every_form(self):
        """--count N: N lines printed and the rest not read, whatever the
        form, so each summary counts the same frames."""
        forms = [("pcap", pcap_of(RECORDS), True),
                 ("pcapng", pcapng_of(RECORDS), False),
                 ("bare frames", bare(RECORDS), False)]
        for name, data, classic in forms:
            if classic and not PCAP:
                continue  # refused: the forms test checks that it says so
            for count, tail in ((2, ", the rest not read (--count)"),
                                (9, ", left out 0")):
                with self.subTest(name, count=count):
                    r, _ = self.decode(data, "-", "--count", str(count))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    printed = min(count, len(RECORDS))
                    self.assertEqual(len(r.stdout.splitlines()), printed)
                    summary = r.stderr.splitlines()[-1]
                    self.assertRegex(summary, "^wifi_logd: connections ")
                    self.assertTrue(summary.endswith(
                        ", frames %d, malformed 0, torn 0%s" % (printed, tail)),
                        summary)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
