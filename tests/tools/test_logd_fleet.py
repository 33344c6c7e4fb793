"""wifi_logd --decode of many captures: directories walked whole, a list
on standard input, each attempt line naming its device and capture, a
device's captures read in the order of their times as one, and what goes
wrong across a fleet (cut and corrupt captures, overlapping copies,
clocks apart) said and counted; the same answer on one thread or many."""

import json
import os
import resource
import subprocess
import sys
import tempfile
import unittest

import test_logd_attempts as pcapng

DAEMON = sys.argv[1]
T0 = 1798192800  # 2026-12-25T10:00:00Z
DAY = 86400


def connects(bssid, ssid):
    return ["Trying to associate with %s (SSID='%s' freq=5180 MHz)"
            % (bssid, ssid), "Associated with " + bssid,
            "CTRL-EVENT-CONNECTED - Connection to %s completed [id=0 id_str=]"
            % bssid]


def rejected(bssid, ssid):
    return ["Trying to associate with %s (SSID='%s' freq=5180 MHz)"
            % (bssid, ssid),
            "CTRL-EVENT-ASSOC-REJECT bssid=%s status_code=17" % bssid]


def log(sessions, start=T0):
    """A supplicant's -t log: each session's lines 10 ms apart, sessions a
    second apart."""
    lines = []
    for k, session in enumerate(sessions):
        for j, text in enumerate(session):
            t = start + k + j * 0.01
            lines.append("%.6f: wlan0: %s\n" % (t, text))
    return "".join(lines)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w" if isinstance(text, str) else "wb") as f:
        f.write(text)


def jsons(out):
    return [json.loads(l) for l in out.splitlines()]


class Fleet(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.lab = d.name

    def at(self, *names):
        return os.path.join(self.lab, *names)

    def decode(self, *args, status=0, stdin=None):
        r = subprocess.run([DAEMON, *args], capture_output=True, text=True,
                           input=stdin, timeout=300)
        self.assertEqual(r.returncode, status, r.stderr)
        return r

    def test_directories_and_lists_give_each_attempt_its_origin(self):
        good = log([connects("02:00:00:00:01:00", "lab")])
        write(self.at("dev-a", "frames.log"), good)
        write(self.at("row", "dev-b", "frames.log"), good)
        write(self.at("row", "dev-b", ".hidden.log"), good)  # not read
        # A link back up would make a loop if it were walked.
        os.symlink(self.lab, self.at("row", "loop"))
        r = self.decode("--decode", self.lab, "--attempts", "--json")
        got = {(a["device"], a["capture"]) for a in jsons(r.stdout)}
        self.assertEqual(got, {("dev-a", self.at("dev-a", "frames.log")),
                               ("dev-b", self.at("row", "dev-b",
                                                 "frames.log"))})
        self.assertIn("captures 2 of 2 devices, not read in full 0",
                      r.stderr)
        listed = self.decode("--files-from", "-", "--attempts", "--json",
                             stdin=self.at("dev-a", "frames.log") + "\n")
        got, = jsons(listed.stdout)
        self.assertEqual((got["device"], got["schema"]), ("dev-a", 1))
        readable = self.decode("--decode", self.at("dev-a"), "--attempts")
        self.assertIn(' device="dev-a" capture="%s"\n'
                      % self.at("dev-a", "frames.log"), readable.stdout)

    def test_captures_that_cannot_be_read_are_named_and_the_rest_read(self):
        write(self.at("dev-a", "frames.log"),
              log([connects("02:00:00:00:01:00", "lab")]))
        cut = pcapng.capture([pcapng.ev(0, pcapng.TRY_A),
                              pcapng.ev(5, pcapng.ASSOC_A)])[:-10]
        write(self.at("dev-b", "frames.pcapng"), cut)
        write(self.at("dev-c", "frames.pcap"), b"\xd4\xc3\xb2\xa1 no more")
        r = self.decode("--decode", self.lab, "--attempts", "--json",
                        status=1)
        by_device = {a["device"]: a["outcome"] for a in jsons(r.stdout)}
        # The cut capture's open attempt ends with the device.
        self.assertEqual(by_device, {"dev-a": "connected", "dev-b": "ended"})
        for name in ("dev-b/frames.pcapng", "dev-c/frames.pcap"):
            self.assertIn(self.at(name), r.stderr)
        self.assertIn("captures 3 of 3 devices, not read in full 2",
                      r.stderr)

    def test_a_devices_captures_are_one_stream_in_the_order_of_their_times(
            self):
        """A rotation's pieces named in any order give the attempt that
        spans them once; a copy of a capture beside it adds nothing and
        says what it skipped."""
        lines = log([connects("02:00:00:00:01:00", "lab"),
                     rejected("02:00:00:00:05:00", "lab")]).splitlines(True)
        write(self.at("dev-a", "frames.log.1"), "".join(lines[:2]))
        write(self.at("dev-a", "frames.log"), "".join(lines[2:]))
        write(self.at("dev-a", "copy.log"), "".join(lines[2:]))
        r = self.decode("--decode", self.at("dev-a", "frames.log"),
                        "--decode", self.at("dev-a"), "--attempts", "--json")
        got = [(a["outcome"], a["duration_ms"], a["capture"])
               for a in jsons(r.stdout)]
        # frames.log and its copy begin at the same time: the one named
        # first is read, the other skipped whole.
        self.assertEqual(got, [
            ("connected", 20.0, self.at("dev-a", "frames.log")),
            ("failed", 10.0, self.at("dev-a", "frames.log"))])
        self.assertIn("copy.log overlaps the device's earlier captures: "
                      "3 of its frames", r.stderr)
        # Named, and found again below the directory named: read once.
        self.assertIn("reached twice 1, not taken 0 (and 0 hidden), frames "
                      "overlapping skipped 3", r.stderr)

    def test_a_rotations_next_file_may_begin_at_the_last_ones_time(self):
        """Frames filed in one burst share their times: the next file's
        first frames at the time of the last one's end are read, not taken
        for an overlap."""
        first, second = connects("02:00:00:00:01:00", "lab")[:2], \
            connects("02:00:00:00:01:00", "lab")[2:]
        at = "%.6f: wlan0: %s\n"
        write(self.at("dev-a", "frames.log.1"),
              "".join(at % (T0, text) for text in first))
        write(self.at("dev-a", "frames.log"),
              "".join(at % (T0, text) for text in second))
        r = self.decode("--decode", self.at("dev-a"), "--attempts", "--json")
        got, = jsons(r.stdout)
        self.assertEqual(got["outcome"], "connected")
        self.assertIn("frames overlapping skipped 0", r.stderr)

    def test_another_interfaces_log_of_the_same_time_is_no_copy(self):
        """Two interfaces' logs of one device over the same minutes are
        both read; only frames of an interface already read overlap."""
        for iface in ("wlan0", "wlan1"):
            write(self.at("dev-a", iface + ".log"),
                  log([connects("02:00:00:00:01:00", "lab")])
                  .replace("wlan0", iface))
        r = self.decode("--decode", self.lab, "--attempts", "--json")
        self.assertEqual(sorted(a["iface"] for a in jsons(r.stdout)),
                         ["wlan0", "wlan1"])
        self.assertIn("frames overlapping skipped 0", r.stderr)

    def test_what_is_no_capture_is_said_and_counted(self):
        good = log([connects("02:00:00:00:01:00", "lab")])
        write(self.at("top", "dev-a", "frames.log"), good)
        write(self.at("top", "dev-a", ".partial"), good)  # counted only
        write(self.at("top", "dev-b", "frames.log"), "")
        os.mkfifo(self.at("top", "dev-a", "fifo"))
        # A name's line breaks and a terminal's escapes reach no terminal.
        os.mkfifo(self.at("top", "dev-a", "new\nline\x1b[2J"))
        os.symlink(self.at("nowhere"), self.at("top", "dev-a", "dangling"))
        os.symlink(self.at("top", "dev-a"), self.at("top", "linked"))
        r = self.decode("--decode", self.at("top"), "--decode",
                        self.at("missing"), "--summary", "--json", status=1)
        for path, why in (("dev-a/fifo", "not a file"),
                          ("dev-a/dangling", "a link to nothing"),
                          ("linked", "a link to a directory")):
            self.assertIn("%s is not read: %s" % (self.at("top", path), why),
                          r.stderr)
        self.assertIn("%s is not read: not a file"
                      % self.at("top", "dev-a", "new\\x0aline\\x1b[2J"),
                      r.stderr)
        self.assertIn("%s holds no frame" % self.at("top", "dev-b",
                                                    "frames.log"), r.stderr)
        self.assertIn("cannot read %s: No such file" % self.at("missing"),
                      r.stderr)
        # The missing path is no capture of a device named after it.
        self.assertIn("captures 2 of 2 devices, not read in full 0, empty 1, "
                      "paths unreadable 1, reached twice 0, not taken 4 "
                      "(and 1 hidden)", r.stderr)

    def test_paths_after_the_options_and_lists_ended_by_nul(self):
        """A shell's glob gives paths after the options; find -print0
        gives names that hold a line break."""
        good = log([connects("02:00:00:00:01:00", "lab")])
        odd = self.at("new\nline", "frames.log")
        write(odd, good)
        write(self.at("dev-a", "frames.log.1"), good)
        write(self.at("dev-a", "frames.log"),
              log([rejected("02:00:00:00:05:00", "lab")], T0 + 60))
        r = self.decode("--decode", self.at("dev-a", "frames.log"),
                        self.at("dev-a", "frames.log.1"), "--attempts",
                        "--json")
        self.assertEqual([a["outcome"] for a in jsons(r.stdout)],
                         ["connected", "failed"])
        listed = self.decode("--files-from", "-", "--null", "--attempts",
                             "--json", stdin=odd + "\0")
        got, = jsons(listed.stdout)
        self.assertEqual(got["device"], "new\nline")

    def test_a_deep_tree_and_a_path_too_long(self):
        # Deeper than Python's own removal of a tree goes: rm first.
        self.addCleanup(subprocess.run, ["rm", "-rf", self.at("d")],
                        check=True)
        deep = self.lab
        for _ in range(1000):
            deep = os.path.join(deep, "d")
            os.mkdir(deep)
        with open(os.path.join(deep, "frames.log"), "w") as f:
            f.write(log([connects("02:00:00:00:01:00", "lab")]))
        r = self.decode("--decode", self.lab, "--attempts", "--json")
        got, = jsons(r.stdout)
        self.assertEqual(got["device"], "d")
        # Past the system's longest path, a directory cannot be opened:
        # said with the reason, its path shortened to fit the line. Made
        # a step at a time, as no call takes the whole path.
        at = os.open(self.lab, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(22):
            os.mkdir("x" * 200, dir_fd=at)
            below = os.open("x" * 200, os.O_RDONLY | os.O_DIRECTORY,
                            dir_fd=at)
            os.close(at)
            at = below
        os.close(at)
        r = self.decode("--decode", self.lab, "--attempts", "--json",
                        status=1)
        self.assertRegex(r.stderr, r"cannot read [^\n]{100,200}\.\.\.x+: "
                         r"File name too long")

    def test_a_malformed_frame_names_its_capture(self):
        capture = bytearray(pcapng.capture([pcapng.ev(0, pcapng.TRY_A)]))
        capture[-30:-20] = b"\xff" * 10  # the logtype's bytes, past its msg
        write(self.at("dev-a", "frames.pcapng"), bytes(capture))
        write(self.at("dev-b", "frames.log"),
              log([connects("02:00:00:00:01:00", "lab")]))
        r = self.decode("--decode", self.lab, "--attempts")
        self.assertIn("wifi_logd: %s: conn 1: malformed frame"
                      % self.at("dev-a", "frames.pcapng"), r.stderr)

    def test_a_device_whose_clock_is_days_off_is_said_and_still_counted(
            self):
        for k in range(3):
            write(self.at("dev-%d" % k, "frames.log"),
                  log([connects("02:00:00:00:01:00", "lab")]))
        write(self.at("dev-late", "frames.log"),
              log([rejected("02:00:00:00:05:00", "lab")], T0 + 3 * DAY))
        r = self.decode("--decode", self.lab, "--attempts", "--json")
        self.assertEqual(len(jsons(r.stdout)), 4)
        self.assertIn('device "dev-late": its times (2026-12-28T10:00:00',
                      r.stderr)
        self.assertIn("devices with clocks apart 1", r.stderr)

    def test_many_threads_give_what_one_gives(self):
        bssids = ["02:00:00:00:%02x:00" % k for k in range(1, 6)]
        for d in range(40):
            sessions = []
            for k in range(d % 7 + 1):
                bssid = bssids[(d + k) % len(bssids)]
                sessions.append(rejected(bssid, "lab") if bssid == bssids[0]
                                else connects(bssid, "lab%d" % (d % 2)))
            write(self.at("dev-%02d" % d, "frames.log"), log(sessions))
        write(self.at("dev-07", "frames.pcap"), b"not a capture")
        one = self.decode("--decode", self.lab, "--summary", "--json",
                          "--jobs", "1", status=1)
        many = self.decode("--decode", self.lab, "--summary", "--json",
                           "--jobs", "8", status=1)
        self.assertEqual(one.stdout, many.stdout)
        self.assertEqual(one.stderr, many.stderr)
        fleet = jsons(one.stdout)[0]
        self.assertEqual((fleet["scope"], fleet["attempts"]),
                         ("fleet", sum(d % 7 + 1 for d in range(40))))
        # And what the attempt lines say, summed up here by hand.
        lines = jsons(self.decode("--decode", self.lab, "--attempts",
                                  "--json", status=1).stdout)
        self.assertEqual(fleet["connected"],
                         sum(a["outcome"] == "connected" for a in lines))

    def test_a_directory_of_many_captures(self):
        """More devices than the summary keeps apart, a file each: every
        capture read with few descriptors, those past the bound summed
        under (others), the same ones whatever the threads."""
        for d in range(100005):
            write(self.at("dev-%06d" % d, "frames.log"),
                  log([rejected("02:00:00:00:01:00", "lab") if d % 3 else
                       connects("02:00:00:00:01:00", "lab")], T0 + d))
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        outs = []
        for jobs in ("1", "16"):
            r = subprocess.run([DAEMON, "--decode", self.lab, "--summary",
                                "--json", "--jobs", jobs],
                               capture_output=True, text=True, timeout=300,
                               preexec_fn=few)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            self.assertIn("captures 100005 of 100005 devices, not read in "
                          "full 0", r.stderr)
            outs.append(r.stdout)
        self.assertEqual(outs[0], outs[1])
        rows = jsons(outs[0])
        self.assertEqual(rows[0]["attempts"], 100005)
        lumped, = [r for r in rows if r["kind"] == "lumped"]
        self.assertEqual((lumped["scope"], lumped["attempts"]), ("device", 5))
        others, = [r for r in rows if r["kind"] == "scope" and
                   r["key"] == "(others)"]
        # The last five by name, dev-100000 to dev-100004: of them only
        # dev-100002 connects.
        self.assertEqual((others["attempts"], others["connected"]), (5, 1))

    def test_options_that_take_a_decode(self):
        for args in (["--summary"], ["--grid", "x.svg"], ["--jobs", "2"],
                     ["--decode", "x", "--summary", "--count", "1"],
                     ["--decode", "x", "--grid-by", "device"],
                     ["--decode", "x", "--jobs", "0"]):
            r = subprocess.run([DAEMON, *args], capture_output=True,
                               timeout=30)
            self.assertEqual(r.returncode, 2, (args, r.stderr))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
