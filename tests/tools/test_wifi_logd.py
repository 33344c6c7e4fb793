"""End-to-end checks of the development daemon, with real processes: the
daemon, trial hosts that report through the library, and raw clients that
write bytes the library never would."""

import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
DEFAULT_LIST = os.path.join(ROOT, "system/etc/WIFISupplicantEvent.txt")
FRAME = 728


def frame(event=b"", name=b"", force=0, title=b"", msg=b"", logtype=0):
    """A frame laid out as the library builds it."""
    return (event.ljust(257, b"\0") + name.ljust(100, b"\0") + b"\0" * 3 +
            struct.pack("<i", force) + title.ljust(101, b"\0") +
            msg.ljust(257, b"\0") + b"\0" * 2 + struct.pack("<i", logtype))


def as_bytes(text):
    """A JSON text back to the frame's bytes (each escaped byte is one
    code point below 256)."""
    return text.encode("latin-1")


class Daemon:
    def __init__(self, *args, path=SOCKET):
        self.path = path
        # Files, not pipes: a daemon blocked on a full pipe would stop
        # reading its hosts.
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [DAEMON, "--socket", path, *args], stdin=subprocess.DEVNULL,
            stdout=self.out, stderr=self.err)
        # Ready once it says so: the name may already stand, stale.
        deadline = time.monotonic() + 10
        while b"listening on" not in self._err_so_far():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("daemon did not start: %r" % (self.wait(),))
            time.sleep(0.01)

    def _err_so_far(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        """Ends the daemon as an operator would; returns (stdout lines,
        stderr text)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait()

    def wait(self):
        """Waits for the daemon to end; returns (stdout lines, stderr)."""
        self.status = self.proc.wait(timeout=20)
        self.out.seek(0)
        self.err.seek(0)
        result = (self.out.read().decode("latin-1").splitlines(),
                  self.err.read().decode("latin-1"))
        self.out.close()
        self.err.close()
        return result

    def json_lines(self):
        lines, err = self.stop()
        return [json.loads(l) for l in lines], err


def host(*args, stdin=None):
    """Runs the trial host; its standard input is never left closed."""
    return subprocess.run([HOST, *args], input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          capture_output=True, timeout=20, check=True)


def raw_client():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    return s


def event_json(conn, event, name, force=0):
    return {"conn": conn, "logtype": 0, "event": event, "name": name,
            "force": force, "title": "", "msg": ""}


def blackbox_json(conn, title, msg, logtype):
    return {"conn": conn, "logtype": logtype, "event": "", "name": "",
            "force": 0, "title": title, "msg": msg}


class WifiLogd(unittest.TestCase):
    def setUp(self):
        subprocess.run(["rm", "-rf", ROOT], check=True)
        for d in ("system/etc", "data/misc/wifi", "dev/socket"):
            os.makedirs(os.path.join(ROOT, d))
        with open(DEFAULT_LIST, "w") as f:
            f.write("^EVT-A^\n^WPA-EVENT-BLACKBOX^\n")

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
        self.assertEqual(lines, [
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
        def with_byte(data, offset, value):
            data = bytearray(data)
            data[offset] = value
            return bytes(data)

        cases = [
            (with_byte(frame(event=b"x"), 256, 1), "event not terminated (byte 256)"),
            (frame(event=b"e", title=b"t"), "title or msg set in a supplicant event"),
            (frame(title=b"t", force=1, logtype=2),
             "event, name or force set in a black-box report"),
            (frame(msg=b"m" * 101, logtype=1), "msg longer than 100 bytes"),
            (with_byte(frame(name=b"n" * 100), 357, 1), "name not terminated"),
            (with_byte(frame(title=b"t", logtype=1), 464, 1), "title not terminated"),
            (with_byte(frame(logtype=1), 722, 1), "reserved bytes 722-723 not zero"),
        ]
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
        wellformed = [x for x in decoded if len(x) == 7]
        self.assertEqual(len(decoded), len(wellformed))
        self.assertGreaterEqual(len(decoded), len(expected))
        got = [(k, as_bytes(x[k])) for x in decoded for k in ("event", "title")
               if x[k] and (k == "event") == (x["logtype"] == 0)]
        for item in expected:
            if item[1]:
                self.assertIn(item, got)

    def test_capture_decodes_to_the_same_lines(self):
        capture = os.path.join(tempfile.mkdtemp(), "frames.bin")
        d = Daemon("--json", "--capture", capture)
        host("event", "wlan0 EVT-A captured")
        host("blackbox", "Cap", "1", "ture \x02")
        s = raw_client()
        s.sendall(frame(event=b"x" * 257))  # malformed: captured as received
        s.close()
        live, _ = d.json_lines()
        self.assertEqual(os.path.getsize(capture), 3 * FRAME)
        out = subprocess.run([DAEMON, "--decode", capture, "--json"],
                             capture_output=True, check=True, timeout=20)
        decoded = [json.loads(l) for l in out.stdout.decode().splitlines()]
        self.assertEqual(decoded, [dict(l, conn=0) for l in live])
        self.assertIn("malformed frame: event not terminated",
                      out.stderr.decode())
        readable = subprocess.run([DAEMON, "--decode", capture],
                                  capture_output=True, check=True, timeout=20)
        self.assertEqual(readable.stdout.decode().splitlines()[0],
                         'event conn=0 logtype=0 force=0 name="EVT-A" '
                         'event="wlan0 EVT-A captured"')

    def test_capture_ending_inside_a_frame_is_torn(self):
        capture = os.path.join(tempfile.mkdtemp(), "frames.bin")
        with open(capture, "wb") as f:
            f.write(frame(event=b"whole") + frame(event=b"cut")[:500])
        out = subprocess.run([DAEMON, "--decode", capture, "--json"],
                             capture_output=True, check=True, timeout=20)
        self.assertEqual(len(out.stdout.splitlines()), 1)
        self.assertIn("conn 0: torn frame: 500 bytes", out.stderr.decode())

    def test_count_ends_the_daemon_by_itself(self):
        d = Daemon("--json", "--count", "2")
        s = raw_client()
        s.sendall(frame(event=b"one") + frame(event=b"two" * 90))  # 2nd malformed
        out, err = d.wait()
        self.assertEqual(d.status, 0)
        self.assertEqual(len(out), 1)
        self.assertIn("frames 2, malformed 1", err)
        self.assertFalse(os.path.exists(SOCKET))
        s.close()

    def test_stale_name_is_replaced_and_a_live_daemon_kept(self):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(SOCKET)
        stale.close()  # bound, never listening: nothing answers
        first = Daemon("--json")
        second = subprocess.run([DAEMON, "--socket", SOCKET],
                                capture_output=True, timeout=20)
        self.assertNotEqual(second.returncode, 0)
        self.assertIn(b"already listens", second.stderr)
        host("event", "wlan0 EVT-A still served")
        lines, _ = first.json_lines()
        self.assertEqual([l["event"] for l in lines],
                         ["wlan0 EVT-A still served"])

    def test_name_that_is_not_a_socket_is_left_alone(self):
        with open(SOCKET, "w") as f:
            f.write("not a socket")
        r = subprocess.run([DAEMON, "--socket", SOCKET], capture_output=True,
                           timeout=20)
        self.assertNotEqual(r.returncode, 0)
        with open(SOCKET) as f:
            self.assertEqual(f.read(), "not a socket")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
