"""The bench (tools/bench/bench) as an engineer runs it: each case started
through the command itself, switched to, stopped, the attempt lines its
wifi_logd --attempts printed read back, and nothing it made left after
stop, whatever part of it crashed. Needs root, iproute2, hostapd,
wpasupplicant and openssl, and a daemon that keeps a capture: without
them it says so and exits 77 (skipped).

usage: test_bench.py DAEMON HOST ROOT [unittest arguments]"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from tool_test import (CleansUpWhenInterrupted, fresh_root,
                       main_with_clean_up, wait_for, why_no_supplicant_bench)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools"))
import readme_output  # noqa: E402  (the README's shown output, checked)

DAEMON, HOST, ROOT = (os.path.abspath(a) for a in sys.argv[1:4])
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "tools", "bench", "bench")
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
STATE_PREFIX = "/tmp/wifilog-bench-test."
TAG = "wlbt%d" % os.getpid()
STATE = STATE_PREFIX + str(os.getpid())

ATTEMPT = re.compile(r'^\S+Z (?P<iface>\S+) attempt (?P<outcome>\S+)'
                     r'(?: in [0-9.]+ ms| \(begun before the log\))?'
                     r' class="(?P<klass>[^"]*)"(?: cause="(?P<cause>[^"]*)")?'
                     r'(?:.* method="(?P<method>[^"]*)")?')

# Each case, and the attempt it must give: outcome, class, the start of
# its cause ("" for none), method.
CASES = {
    "right-password": ("connected", "none", "", "PEAP"),
    "md5": ("connected", "none", "", "MD5"),
    "tls": ("connected", "none", "", "TLS"),
    "wrong-password": ("failed", "authentication failure",
                       "EAP failure: credentials rejected", "PEAP"),
    "untrusted-cert": ("failed", "authentication failure",
                       "EAP failure: server certificate rejected (", "PEAP"),
    # The silent server: EAP starts and nothing answers; the attempt is
    # open until the supplicant stops, and says EAP had no answer.
    "no-answer": ("ended", "unknown", "supplicant stopped (EAP had no answer: ",
                  None),
}


def run(*args, check=True, timeout=60):
    return subprocess.run(list(args), capture_output=True, text=True,
                          timeout=timeout, check=check)


def bench(*args, timeout=120):
    return subprocess.run([sys.executable, BENCH, "--state", STATE, *args],
                          capture_output=True, text=True, timeout=timeout)


def why_not_here():
    if not PCAP:
        return "wifi_logd built without libpcap keeps no capture, which the bench keeps"
    return why_no_supplicant_bench(TAG)


def start_time(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]


def remove_orphans():
    """What an earlier run killed outright (a CTest timeout sends SIGKILL)
    left: a state directory named after a process that is gone."""
    for state in glob.glob(STATE_PREFIX + "*"):
        pid = state[len(STATE_PREFIX):]
        if pid.isdigit() and start_time(int(pid)) is None:
            subprocess.run([sys.executable, BENCH, "--state", state, "stop",
                            "--tag", "wlbt" + pid], capture_output=True, timeout=120)


def attempts(lines):
    """The attempt lines among lines, as dicts."""
    return [m.groupdict() for m in map(ATTEMPT.match, lines) if m]


class Bench(CleansUpWhenInterrupted):
    def setUp(self):
        fresh_root(ROOT, "^CTRL-EVENT-CONNECTED^\n")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(bench, "stop", "--tag", TAG)

    def start(self, case):
        r = bench("start", "--logd", DAEMON, "--send", HOST, "--tag", TAG, case)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(STATE, "bench.json")) as f:
            self.made = json.load(f)
        return r.stdout

    def stop(self):
        """Stops the bench, keeping its attempt lines; checks that nothing
        it made is left, and returns those lines."""
        keep = os.path.join(self.dir, "kept")
        shutil.rmtree(keep, ignore_errors=True)
        r = bench("stop", "--keep", keep)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.check_nothing_left()
        with open(os.path.join(keep, "attempts.log")) as f:
            return f.read().splitlines()

    def check_nothing_left(self):
        names = run("ip", "netns", "list").stdout.split()
        links = run("ip", "-o", "link", "show").stdout
        n = self.made["names"]
        self.assertEqual([ns for ns in (n["ap_ns"], n["sta_ns"]) if ns in names], [])
        self.assertEqual([l for l in (n["ap_if"], n["sta_if"])
                          if re.search(r": %s[@:]" % l, links)], [])
        running = [name for name, p in self.made["procs"].items()
                   if start_time(p["pid"]) == p["start"]]
        self.assertEqual(running, [])
        self.assertFalse(os.path.exists(STATE))
        for d in self.made.get("bridge_dirs", []):
            self.assertFalse(os.path.exists(d), d)
        socket = self.made["tools"]["socket"]
        self.assertEqual([f for f in (socket, socket + ".lock") if os.path.exists(f)], [])

    def check_attempt(self, case, attempt, lines):
        outcome, klass, cause, method = CASES[case]
        self.assertEqual((attempt["outcome"], attempt["klass"], attempt["iface"]),
                         (outcome, klass, "wlan0"), "%s: %s" % (case, lines))
        self.assertTrue((attempt["cause"] or "").startswith(cause),
                        "%s: %s" % (case, lines))
        if cause == "":
            self.assertIsNone(attempt["cause"], lines)
        if method:
            self.assertEqual(attempt["method"], method, lines)

    def test_each_case_gives_its_attempt(self):
        for case in CASES:
            with self.subTest(case):
                said = self.start(case)
                lines = self.stop()
                print("\n%s:\n  %s" % (case, "\n  ".join(lines)), file=sys.stderr)
                got = attempts(lines)
                self.assertEqual(len(got), 1, lines)
                self.check_attempt(case, got[0], lines)
                if CASES[case][0] == "connected":
                    # start waits for a connection's line and prints it.
                    self.assertIn(lines[0], said)

    def test_switching_cases_on_one_bench(self):
        """A fresh hostapd each time: the right password connects again
        after failures (a hostapd that failed a session holds its port).
        The README shows this run's first four attempts."""
        order = ["right-password", "wrong-password", "untrusted-cert",
                 "no-answer", "right-password", "md5"]
        printed = self.start(order[0])
        for case in order[1:]:
            r = bench("case", case)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            printed += r.stdout
        lines = self.stop()
        print("\nswitched %s:\n  %s" % (" ".join(order), "\n  ".join(lines)),
              file=sys.stderr)
        got = attempts(lines)
        self.assertEqual(len(got), len(order), lines)
        for case, attempt in zip(order, got):
            self.check_attempt(case, attempt, lines)
        # Each switch printed the attempts that came by then.
        for line in lines:
            if ATTEMPT.match(line):
                self.assertIn(line, printed)
        stale = readme_output.missing_line(
            readme_output.shown_lines("bench"), lines)
        self.assertIsNone(stale, "the README shows a line this run did not "
                          "print (times aside): %s" % stale)

    def test_a_second_start_is_refused(self):
        self.start("md5")
        r = bench("start", "--logd", DAEMON, "--send", HOST, "--tag", TAG + "x")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("stop", r.stderr)
        r = bench("status")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.stop()

    def test_stop_after_a_part_crashed_then_again(self):
        """Each part killed outright (SIGKILL leaves the supplicant's socket,
        the daemon's socket and lock, the bridge's directory), and the
        start itself killed as it runs: stop removes everything, and a
        second stop finds nothing."""
        for parts in (["wpa_supplicant"], ["hostapd", "wifi_log_send"],
                      ["wifi_logd"], ["wifi_logd", "wifi_log_send",
                                      "hostapd", "wpa_supplicant"]):
            with self.subTest(" and ".join(parts)):
                self.start("md5")
                for part in parts:
                    os.kill(self.made["procs"][part]["pid"], signal.SIGKILL)
                self.assertTrue(wait_for(lambda: all(
                    start_time(self.made["procs"][p]["pid"]) is None for p in parts), 10))
                self.assertEqual(bench("status").returncode, 1)
                self.stop()
                r = bench("stop")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("nothing to stop", r.stdout)
        with self.subTest("the start itself"):
            starting = subprocess.Popen(
                [sys.executable, BENCH, "--state", STATE, "start", "--logd", DAEMON,
                 "--send", HOST, "--tag", TAG, "md5"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def recorded():
                try:
                    with open(os.path.join(STATE, "bench.json")) as f:
                        return "wifi_log_send" in json.load(f)["procs"]
                except (OSError, ValueError, KeyError):
                    return False
            self.assertTrue(wait_for(recorded, 30))
            starting.kill()
            starting.wait()
            with open(os.path.join(STATE, "bench.json")) as f:
                self.made = json.load(f)
            r = bench("stop")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.check_nothing_left()


if __name__ == "__main__":
    main_with_clean_up(why_not_here, remove_orphans, lambda: bench("stop", "--tag", TAG),
                       sys.argv[:1] + sys.argv[4:])
