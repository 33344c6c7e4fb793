"""wifi_log_send supplicant --pace and --speed through the real daemon: a
log with -t times is filed as its lines' times come, the gaps checked on
the times the daemon received the frames. Gaps are checked from below
(a paced line never goes before its time), with room for a loaded
machine; the comparisons between runs only tell paced from unpaced.

usage: test_supplicant_replay.py DAEMON HOST ROOT [unittest arguments]"""

import os
import signal
import subprocess
import sys
import unittest

from datetime import datetime, timezone

from tool_test import JsonDaemon, fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
EVENT = "CTRL-EVENT-SCAN-STARTED"


def timed(seconds, tag):
    """A line as a supplicant run with -t prints it."""
    return "%.6f: wlan0: %s %s\n" % (seconds, EVENT, tag)


def untimed(tag):
    return "wlan0: %s %s\n" % (EVENT, tag)


# Gaps of 0.2 s and 0.4 s, and a line without a time in the second.
LOG = (timed(1766534400.0, "a") + timed(1766534400.2, "b") + untimed("c") +
       timed(1766534400.6, "d"))


class Daemon(JsonDaemon):
    def __init__(self):
        super().__init__(DAEMON, SOCKET)

    def received(self):
        """Each frame's tag (the event's last word) and the time the daemon
        read it, in seconds."""
        frames = []
        for record in self.records():
            when = datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
            frames.append((record["event"].rsplit(" ", 1)[1],
                           when.replace(tzinfo=timezone.utc).timestamp()))
        return frames


class Replay(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^" + EVENT + "^")
        self.daemon = Daemon()
        self.addCleanup(self.daemon.stop)

    def replay(self, log, *options, tags=None):
        """Replays log through the daemon; returns the time each frame was
        received, by its tag. tags: those of the lines delivered, by
        default every line's."""
        if tags is None:
            tags = [line.rsplit(" ", 1)[1] for line in log.splitlines()]
        before = len(self.daemon.received())
        r = subprocess.run([HOST, "supplicant", *options], input=log,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: len(self.daemon.received()) ==
                                 before + len(tags)), self.daemon.received())
        frames = self.daemon.received()[before:]
        self.assertEqual([tag for tag, _ in frames], tags)
        return dict(frames)

    def assertPaced(self, got, gap, msg=None):
        """A frame filed gap seconds after the one before it: never earlier,
        though the daemon may have read the one before late."""
        self.assertGreaterEqual(got, gap - min(0.05, gap / 5), msg)

    def test_each_line_is_filed_when_its_time_comes(self):
        t = self.replay(LOG, "--pace")
        self.assertPaced(t["b"] - t["a"], 0.2)
        self.assertPaced(t["d"] - t["b"], 0.4)
        # The line without a time went at once, not at the next one's.
        self.assertLess(t["c"] - t["b"], t["d"] - t["c"])

    def test_speed_divides_the_gaps_and_implies_pace(self):
        spans = {}
        for options, speed in ((["--pace"], 1), (["--speed", "4"], 4),
                               (["--pace", "--speed=0.5"], 0.5)):
            t = self.replay(LOG, *options)
            self.assertPaced(t["b"] - t["a"], 0.2 / speed, options)
            self.assertPaced(t["d"] - t["b"], 0.4 / speed, options)
            spans[speed] = t["d"] - t["a"]
        t = self.replay(LOG)
        # Relative bounds only: faster than the log's pace, and without
        # --pace nothing waits.
        self.assertLess(spans[4], 0.75 * spans[1])
        self.assertLess(t["d"] - t["a"], 0.75 * spans[1])

    def test_times_that_go_back_are_filed_at_once_and_count_on_from_there(self):
        t = self.replay(timed(500.0, "a") + timed(500.3, "b") +
                        timed(100.0, "c") + timed(100.3, "d"), "--pace")
        self.assertPaced(t["b"] - t["a"], 0.3)
        self.assertLess(t["c"] - t["b"], t["d"] - t["c"])
        self.assertPaced(t["d"] - t["c"], 0.3)

    def test_a_log_without_times_goes_at_once(self):
        # Near misses of the -t form, skipped: no form a supplicant prints.
        # Were they times, "e" would wait 6 s.
        log = (untimed("a") + "3.000000 wlan0: %s b\n" % EVENT +
               "3: wlan0: %s c\n" % EVENT + "9.000000:wlan0: %s d\n" % EVENT +
               "9 wlan0: %s e\n" % EVENT + untimed("f"))
        t = self.replay(log, "--pace", tags=["a", "f"])
        self.assertLess(t["f"] - t["a"], 3)

    def test_the_forms_users_paste_are_filed_as_the_library_takes_them(self):
        """Each form (a journal's, syslog's, logread's, logcat's, wpa_cli's,
        indented) is filed as "wlan0 EVENT ..."; other programs' lines and
        a shell's are skipped, and the end says how many of each."""
        forms = [
            "Jan 01 10:00:01 host wpa_supplicant[4242]: wlan0: %s a",
            "2027-01-01T10:00:01+0000 host wpa_supplicant[4242]: wlan0: %s b",
            "Jan 01 10:00:01.123456 host wpa_supplicant[4242]: wlan0: %s c",
            "[  123.456789] host wpa_supplicant[4242]: wlan0: %s d",
            "Jan  1 10:00:01 host wpa_supplicant[4242]: wlan0: %s e",
            "Fri Jan  1 10:00:01 2027 daemon.notice wpa_supplicant[1]: "
            "wlan0: %s f",
            "01-01 10:00:01.123  1234  1250 I wpa_supplicant: wlan0: %s g",
            "<3>%s h", "> <3>IFNAME=wlan0 %s i", "    wlan0: %s j",
        ]
        skipped = ["Jan 01 10:00:01 host NetworkManager[8]: <info> %s x",
                   "root@host:~# journalctl -u wpa_supplicant"]
        log = "\n".join(f % EVENT if "%s" in f else f
                        for f in forms + skipped) + "\n"
        tags = list("abcdefghij")
        before = len(self.daemon.received())
        r = subprocess.run([HOST, "supplicant"], input=log,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: len(self.daemon.received()) ==
                                 before + len(tags)), self.daemon.received())
        self.assertEqual([t for t, _ in self.daemon.received()[before:]], tags)
        self.assertIn("filed 10 lines, skipped 2 (1 of other programs, 1 in "
                      "no form a supplicant prints); the first skipped: "
                      '"Jan 01 10:00:01 host NetworkManager[8]:', r.stderr)
        self.assertIn("wpa_cli's lines name no interface: filed as wlan0's",
                      r.stderr)

    def test_a_paste_with_no_supplicant_line_fails_and_says_why(self):
        r = subprocess.run([HOST, "supplicant"],
                           input="$ sudo systemctl restart wifi\nhello\n",
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("filed 0 lines, skipped 2", r.stderr)
        self.assertIn("no line was a supplicant's", r.stderr)

    def test_an_interface_the_library_never_names_is_said_and_as_files_it(self):
        log = "wlp2s0: %s a\nwlp2s0: %s b\n" % (EVENT, EVENT)
        r = subprocess.run([HOST, "supplicant"], input=log,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("interface wlp2s0: the library takes "
                                        "an event's name only after wlan0"),
                         1, r.stderr)
        # --as files them as wlan0's: listed, so delivered.
        self.replay(log, "--as", "wlan0")

    def test_a_huge_gap_is_waited_for_until_interrupted(self):
        for gap in (1e6, 9e12):
            with self.subTest(gap=gap):
                before = len(self.daemon.received())
                # SIGINT as at a terminal, whatever this test inherited.
                proc = subprocess.Popen(
                    [HOST, "supplicant", "--pace"], stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    text=True, preexec_fn=lambda: signal.signal(
                        signal.SIGINT, signal.SIG_DFL))
                self.addCleanup(proc.wait)
                self.addCleanup(proc.kill)
                proc.stdin.write(timed(0, "a") + timed(gap, "b"))
                proc.stdin.close()
                self.assertTrue(wait_for(lambda: len(self.daemon.received()) ==
                                         before + 1))
                self.assertFalse(wait_for(lambda: proc.poll() is not None,
                                          timeout=0.5), "it must wait")
                proc.send_signal(signal.SIGINT)
                self.assertEqual(proc.wait(timeout=10), -signal.SIGINT)
                self.assertEqual(len(self.daemon.received()), before + 1)

    def test_wrong_command_lines_are_refused_before_anything_is_filed(self):
        for args, named in ((["--speed", "0"], "'0'"),
                            (["--speed", "0.000"], "'0.000'"),
                            (["--speed", "-1"], "'-1'"),
                            (["--pace", "--speed", "abc"], "'abc'"),
                            (["--speed", ""], "''"),
                            (["--speed", "1e3"], "'1e3'"),
                            (["--speed", "inf"], "'inf'"),
                            (["--speed", "nan"], "'nan'"),
                            (["--speed", "."], "'.'"),
                            (["--speed", "1.2.3"], "'1.2.3'"),
                            (["--speed=2x"], "'2x'"),
                            (["--pace", "--speed"], "--speed needs a value"),
                            (["--pace", "--bogus"], "'--bogus'"),
                            (["--pace", "extra"], "takes no argument")):
            with self.subTest(args=args):
                r = subprocess.run([HOST, "supplicant", *args], input=LOG,
                                   capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 2)
                self.assertIn(named, r.stderr)
                self.assertIn("usage:", r.stderr)
        self.assertEqual(self.daemon.received(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
