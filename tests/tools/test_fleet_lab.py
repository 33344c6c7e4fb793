"""A lab of devices from real sessions, and what the fleet decode says of
it. Six devices run at once, each a wpa_supplicant on an interface named
wlan0 in a network namespace of its own, with its own bridge
(`wifi_log_send attach`) and its own wifi_logd writing LAB/<device>/
frames.pcap: the library's socket path is fixed at build time, so each
device's daemon and bridge share a mount namespace in which a directory
of the device's own is bound over the socket's directory (and over the
working copy of the filter list, which every bridge writes at its start).

Three authenticators, each a namespace where hostapd (driver=wired,
802.1X, its internal EAP server) serves one veth port per visit:
"north" and "south" accept the devices' identity, "closed" knows no one.
One device has the wrong password. Each visit is a fresh port, hostapd
and supplicant run: after an EAP failure hostapd holds the port (it
answers nothing for a minute), and the supplicant backs off, so a retry
on the same run would measure those, not the authenticator.

Wired 802.1X names no authenticator in the supplicant's events: it reports
the PAE group address as the BSSID of every one of them, and no SSID
(only the back-off line carries the network's, and these networks have
none). Both faults are EAP rejections, one class; the fleet summary
cannot tell the refusing authenticator from the others, and its verdict
for the class follows from the device counts alone.

Needs root, iproute2, wpasupplicant and hostapd: without them it says so
and exits 77 (skipped). WIFILOG_LAB_KEEP=DIR copies the lab to DIR.

usage: test_fleet_lab.py DAEMON HOST ROOT [unittest arguments]"""

import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tool_test import (CleansUpWhenInterrupted, alive, contents, end_process,
                       fresh_root,
                       main_with_clean_up, read_pid, stop_pid, wait_for,
                       why_no_supplicant_bench)

DAEMON, HOST, ROOT = (os.path.abspath(p) for p in sys.argv[1:4])
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
# The directories each device binds a copy of its own over.
PRIVATE_DIRS = ("dev/socket", "data/misc/wifi")
# The names the attempts are read from. "Associated with" begins a wired
# try; the supplicant is started with its network disabled and enabled
# once the bridge has attached, so that the bridge hears it.
LISTED = ["Associated", "CTRL-EVENT-EAP-STARTED", "CTRL-EVENT-EAP-METHOD",
          "CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-EAP-FAILURE",
          "CTRL-EVENT-EAP-STATUS", "CTRL-EVENT-SSID-TEMP-DISABLED",
          "CTRL-EVENT-CONNECTED", "CTRL-EVENT-DISCONNECTED",
          "CTRL-EVENT-TERMINATING"]
TAG_PREFIX = "wlab"
TAG = TAG_PREFIX + str(os.getpid())
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
KEEP = os.environ.get("WIFILOG_LAB_KEEP")
# What the supplicant reports as the BSSID of any wired authenticator.
PAE_GROUP = "01:80:c2:00:00:03"
RIGHT, WRONG = "right password", "wrong password"
USERS = {
    "north": '"tester" MD5 "%s"\n' % RIGHT,
    "south": '"tester" MD5 "%s"\n' % RIGHT,
    # Knows one identity, not the devices': EAP failure at the identity.
    "closed": '"staff" MD5 "%s"\n' % RIGHT,
}
# Each authenticator's ports: their own MAC prefix, so that a frame
# shows where it went even though the supplicant does not say it.
AP_MAC = {"north": "02:00:00:0a:01:%02x", "south": "02:00:00:0a:02:%02x",
          "closed": "02:00:00:0a:03:%02x"}


def plan():
    """Each device's password and visits: (authenticator, connections
    made in one supplicant run). A visit to an authenticator that rejects
    the device is one failed attempt; one that accepts it connects that
    many times (a disconnect and a reconnect through wpa_cli between)."""
    good = [("north", 2), ("south", 1), ("closed", 1)]
    devices = collections.OrderedDict()
    devices["dev-1"] = (WRONG, [("north", 1), ("north", 1), ("south", 1),
                                ("closed", 1)])
    for n in range(2, 7):
        devices["dev-%d" % n] = (RIGHT, good)
    return devices


PLAN = plan()


def accepts(ap, password):
    return ap != "closed" and password == RIGHT


def expected_attempts(password, visits):
    """The attempts a device's visits make, as (outcome, class, cause)."""
    made = []
    for ap, connections in visits:
        if accepts(ap, password):
            made += [("connected", "none", None)] * connections
        else:
            made.append(("failed", "authentication failure",
                         "EAP failure: credentials rejected"))
    return made


def expected_row(password, visits):
    """A device's scope row's counts: every connection ends in a
    disconnect (wpa_cli's, or the stop's)."""
    outcomes = [a[0] for a in expected_attempts(password, visits)]
    return {"attempts": len(outcomes),
            "connected": outcomes.count("connected"),
            "failed": outcomes.count("failed"),
            "ended": outcomes.count("ended"),
            "disconnections": outcomes.count("connected")}


def verdict_of(failures_by_key_per_dimension, keys_per_dimension):
    """The fleet's verdict for a class, by the rule: per dimension in
    order, skipped with fewer than 2 keys in the fleet's attempts (null
    one of them); the named key (not null) with the most of the class's
    failures, the smaller of those tied, is the verdict when it holds at
    least 9 in 10 of them; otherwise everywhere."""
    total = sum(failures_by_key_per_dimension["device"].values())
    for dim in ("device", "bssid", "ssid"):
        if keys_per_dimension[dim] < 2:
            continue
        named = [(-n, k) for k, n in
                 failures_by_key_per_dimension[dim].items() if k is not None]
        if not named:
            continue
        count, key = min(named)
        count = -count
        if 10 * count >= 9 * total:
            return dim, key, count
    return "everywhere", None, total


def run(*args, check=True, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True,
                          timeout=timeout, check=check)


def why_not_here():
    reason = why_no_supplicant_bench(TAG)
    if reason is None and shutil.which("wpa_cli") is None:
        reason = "wpa_cli is missing (package wpasupplicant)"
    if reason is None and shutil.which("nsenter") is None:
        reason = "nsenter is missing (package util-linux)"
    return reason


class Lab:
    """The namespaces: one per authenticator, one per device. Every process
    the lab starts runs in one of them, so ending what runs in them ends
    all of it."""

    @staticmethod
    def namespaces(tag=TAG):
        return [tag + "-" + ap for ap in USERS] + \
            ["%s-d%d" % (tag, i) for i in range(1, len(PLAN) + 1)]

    @staticmethod
    def directory(tag=TAG):
        """Where the lab's files are: named by the tag, so that what a
        killed run left goes with its namespaces."""
        return os.path.join(tempfile.gettempdir(), "wifilog-lab-" + tag)

    @staticmethod
    def remove(tag=TAG):
        Lab.end(tag)
        shutil.rmtree(Lab.directory(tag), ignore_errors=True)

    @staticmethod
    def end(tag=TAG):
        """Ends what runs in the lab and removes its namespaces and links,
        leaving its files."""
        for ns in Lab.namespaces(tag):
            for pid in run("ip", "netns", "pids", ns, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
        for ns in Lab.namespaces(tag):
            run("ip", "netns", "del", ns, check=False)
        # A pair made but not yet moved stands in this namespace.
        for name in re.findall(r"^\d+: (%s[as]\d+)[@:]" % tag,
                               run("ip", "-o", "link", "show",
                                   check=False).stdout, re.M):
            run("ip", "link", "del", name, check=False)

    @staticmethod
    def remove_orphans():
        """What an earlier run killed outright left: its tag names a
        process that is gone."""
        names = run("ip", "netns", "list", check=False).stdout + \
            run("ip", "-o", "link", "show", check=False).stdout + \
            " ".join(os.listdir(tempfile.gettempdir()))
        for pid in set(re.findall(r"\b%s(\d+)(?:-\w+|[as]\d+)?\b" % TAG_PREFIX,
                                  names)):
            if not alive(int(pid)):
                Lab.remove(TAG_PREFIX + pid)

    @staticmethod
    def leftovers(tag=TAG):
        names = run("ip", "netns", "list", check=False).stdout
        links = run("ip", "-o", "link", "show", check=False).stdout
        return [n for n in Lab.namespaces(tag) if re.search(r"\b%s\b" % n, names)] + \
            re.findall(r"\b%s[as]\d+\b" % tag, links)


class Device:
    """One device: its namespace, daemon, bridge, and its visits, made one
    after another on a thread of its own."""

    def __init__(self, test, number, name, password, visits):
        self.test, self.number, self.name = test, number, name
        self.password, self.visits = password, visits
        self.ns = "%s-d%d" % (TAG, number)
        self.work = os.path.join(test.work, name)
        self.capture = os.path.join(test.lab, name, "frames.pcap")
        self.ctrl_dir = os.path.join(self.work, "ctrl")
        self.ctrl = os.path.join(self.ctrl_dir, "wlan0")
        self.runs = 0
        self.error = None
        self.said = []  # what went on, for a failure's message
        os.makedirs(os.path.dirname(self.capture))
        os.makedirs(self.work)

    def log(self, what):
        self.said.append("%.3f %s" % (time.monotonic() - self.test.t0, what))

    def start(self):
        """The daemon in the device's namespace, its mount namespace with
        the device's own directories at the library's paths; the bridge
        in the same namespaces."""
        run("ip", "netns", "add", self.ns)
        binds = []
        for d in PRIVATE_DIRS:
            own = os.path.join(self.work, d.replace("/", "_"))
            os.makedirs(own)
            binds.append("mount --bind %s %s" % (own, os.path.join(ROOT, d)))
        self.out = open(os.path.join(self.work, "daemon.json"), "w+b")
        self.err = open(os.path.join(self.work, "daemon.err"), "w+b")
        keep = ["--capture", self.capture] if PCAP else []
        self.daemon = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, "sh", "-c",
             " && ".join(binds) + ' && exec "$@"', "sh", DAEMON, "--json",
             "--socket", SOCKET, *keep],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
        self.test.addCleanup(end_process, self.daemon)
        if not wait_for(lambda: b"listening on" in contents(self.err), 10):
            raise AssertionError("%s: the daemon did not start: %s" %
                                 (self.name, contents(self.err)))
        self.bridge_err = open(os.path.join(self.work, "bridge.err"), "w+b")
        self.bridge = subprocess.Popen(
            ["nsenter", "-t", str(self.daemon.pid), "-m", "-n", HOST,
             "attach", self.ctrl],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.bridge_err)
        self.test.addCleanup(end_process, self.bridge)

    def bridge_said(self):
        return contents(self.bridge_err).decode(errors="replace")

    def events(self):
        text = contents(self.out).decode(errors="replace")
        return [json.loads(l)["event"] for l in text.split("\n")[:-1]
                if json.loads(l)["logtype"] == 0]

    def filed(self, name):
        return sum(e.split()[1:2] == [name] for e in self.events())

    def supplicant_log(self):
        try:
            with open(os.path.join(self.work, "supplicant.%d.log" % self.runs)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def said_in_run(self, name):
        return self.supplicant_log().count(name)

    def expect(self, what, timeout=15):
        if not wait_for(what, timeout, 0.05):
            raise AssertionError("%s: timed out in %s" % (self.name, what.__doc__))

    def link(self, ap, visit):
        """A fresh port on ap, wired to this device's wlan0."""
        a, s = "%sa%d%d" % (TAG, self.number, visit), "%ss%d%d" % (TAG, self.number, visit)
        ap_ns = TAG + "-" + ap
        run("ip", "link", "add", a, "type", "veth", "peer", "name", s)
        run("ip", "link", "set", a, "address", AP_MAC[ap] % (self.number * 16 + visit))
        run("ip", "link", "set", a, "netns", ap_ns)
        run("ip", "link", "set", s, "netns", self.ns)
        run("ip", "-n", self.ns, "link", "set", s, "name", "wlan0")
        run("ip", "-n", ap_ns, "link", "set", a, "up")
        run("ip", "-n", self.ns, "link", "set", "wlan0", "up")
        return a, ap_ns

    def start_hostapd(self, ap, port, ap_ns, visit):
        conf = os.path.join(self.work, "hostapd.%d.conf" % visit)
        with open(conf, "w") as f:
            f.write("interface=%s\ndriver=wired\nieee8021x=1\neap_server=1\n"
                    "eap_user_file=%s\n" % (port, self.test.users[ap]))
        pidfile = os.path.join(self.work, "hostapd.%d.pid" % visit)
        run("ip", "netns", "exec", ap_ns, "hostapd", "-B", "-P", pidfile,
            "-f", os.path.join(self.work, "hostapd.%d.log" % visit), conf)
        return pidfile

    def start_supplicant(self):
        """A supplicant run whose network is enabled once the bridge has
        attached to it: what it says first is then heard."""
        conf = os.path.join(self.work, "supplicant.conf")
        with open(conf, "w") as f:
            f.write('ctrl_interface=%s\nap_scan=0\nnetwork={\n'
                    '  key_mgmt=IEEE8021X\n  eap=MD5\n  identity="tester"\n'
                    '  password="%s"\n  eapol_flags=0\n  disabled=1\n}\n' %
                    (self.ctrl_dir, self.password))
        attached = self.bridge_said().count("attached")
        # All the last run filed is in (its TERMINATING was waited for):
        # this run's events are those past these counts.
        self.base = collections.Counter(e.split()[1] for e in self.events())
        self.runs += 1
        pidfile = os.path.join(self.work, "supplicant.pid")
        run("ip", "netns", "exec", self.ns, "wpa_supplicant", "-B", "-Dwired",
            "-iwlan0", "-c", conf, "-P", pidfile, "-t", "-f",
            os.path.join(self.work, "supplicant.%d.log" % self.runs))

        def bridge_attached():
            """the bridge attaching to the supplicant"""
            return self.bridge_said().count("attached") > attached
        self.expect(bridge_attached)
        self.cli("enable_network", "0")
        return pidfile

    def cli(self, *command):
        r = run("wpa_cli", "-p", self.ctrl_dir, "-i", "wlan0", *command)
        if r.stdout.strip() != "OK":
            raise AssertionError("%s: wpa_cli %s: %s" % (self.name, command, r.stdout))

    def wait_said_and_filed(self, name, count):
        """Until the supplicant has said name count times in this run, and
        the bridge has filed all of them."""
        def said_and_filed():
            return (self.said_in_run(name) >= count and
                    self.filed(name) - self.base[name] >= count)
        said_and_filed.__doc__ = "%s (%d)" % (name, count)
        self.expect(said_and_filed)

    def visit(self, number, ap, connections):
        port, ap_ns = self.link(ap, number)
        hostapd = self.start_hostapd(ap, port, ap_ns, number)
        self.log("visits %s on %s" % (ap, port))
        supplicant = self.start_supplicant()
        if accepts(ap, self.password):
            for n in range(1, connections + 1):
                if n > 1:
                    self.cli("disconnect")
                    self.wait_said_and_filed("CTRL-EVENT-DISCONNECTED", n - 1)
                    self.cli("reconnect")
                self.wait_said_and_filed("CTRL-EVENT-CONNECTED", n)
        else:
            self.wait_said_and_filed("CTRL-EVENT-EAP-FAILURE", 1)
        terminating = self.filed("CTRL-EVENT-TERMINATING")
        stop_pid(supplicant)

        def stop_filed():
            """the stop's TERMINATING filed"""
            return self.filed("CTRL-EVENT-TERMINATING") > terminating
        self.expect(stop_filed)
        stop_pid(hostapd, signal.SIGKILL)
        run("ip", "-n", self.ns, "link", "del", "wlan0")
        self.log("left %s" % ap)

    def make_visits(self):
        try:
            for number, (ap, connections) in enumerate(self.visits):
                self.visit(number, ap, connections)
        except BaseException as e:  # said by the test's thread
            self.error = e

    def stop(self):
        end_process(self.bridge)
        end_process(self.daemon)

    def what_happened(self):
        return "\n%s:\n  %s\nfiled:\n  %s\nthe bridge said:\n%s" % (
            self.name, "\n  ".join(self.said), "\n  ".join(self.events()),
            self.bridge_said())


class FleetLab(CleansUpWhenInterrupted):
    """The lab is made once; each test reads it."""

    @classmethod
    def setUpClass(cls):
        cls.maker = cls.Maker("make_lab")
        result = unittest.TestResult()
        cls.maker.run(result)
        cls.maker_result = result
        cls.made = cls.maker if result.wasSuccessful() else None

    class Maker(CleansUpWhenInterrupted):
        def make_lab(self):
            fresh_root(ROOT, "^" + "^".join(LISTED) + "^")
            self.t0 = time.monotonic()
            self.dir = Lab.directory()
            os.mkdir(self.dir)
            self.lab = os.path.join(self.dir, "LAB")
            self.work = os.path.join(self.dir, "work")
            self.addCleanup(Lab.end)
            self.users = {}
            for ap, users in USERS.items():
                self.users[ap] = os.path.join(self.dir, ap + ".users")
                with open(self.users[ap], "w") as f:
                    f.write(users)
                run("ip", "netns", "add", TAG + "-" + ap)
            self.devices = [Device(self, i, name, password, visits)
                            for i, (name, (password, visits))
                            in enumerate(PLAN.items(), 1)]
            for d in self.devices:
                d.start()
            # Daemon threads: an interrupted lab does not wait for them
            # (its cleanup ends what they wait on).
            threads = [threading.Thread(target=d.make_visits, daemon=True)
                       for d in self.devices]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for d in self.devices:
                d.stop()
            self.seconds = time.monotonic() - self.t0
            print("\nthe lab took %.1f s" % self.seconds, file=sys.stderr)
            for d in self.devices:
                if d.error is not None:
                    raise AssertionError("%s: %s%s" % (d.name, d.error,
                                                       d.what_happened()))
            if KEEP:
                shutil.copytree(self.lab, os.path.join(KEEP), dirs_exist_ok=True)
                print("the lab is kept in %s" % KEEP, file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(Lab.directory(), ignore_errors=True)
        if Lab.leftovers():
            raise AssertionError("left behind: %s" % Lab.leftovers())

    def setUp(self):
        if self.made is None:
            problems = self.maker_result.failures + self.maker_result.errors
            self.fail("the lab was not made:\n" +
                      "\n".join(text for _, text in problems))
        if not PCAP:
            self.skipTest("wifi_logd built without libpcap keeps no capture")

    def decode(self, *args):
        r = subprocess.run([DAEMON, "--decode", *args, "--json"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [json.loads(l) for l in r.stdout.splitlines()]

    def test_each_devices_capture_holds_its_attempts(self):
        """Each device's capture, decoded alone: its attempts' outcomes,
        classes and causes in the order its visits made them, and the
        wired authenticator's address as the BSSID of every one."""
        for d in self.made.devices:
            with self.subTest(d.name):
                lines = self.decode(d.capture, "--attempts")
                print("%s:\n  %s" % (d.name, "\n  ".join(
                    "%s %s %s (%s; %s) method %s" % (
                        l["start"], l["kind"], l["outcome"], l["class"],
                        l["cause"], l["method"]) for l in lines)),
                    file=sys.stderr)
                attempts = [l for l in lines if l["kind"] == "attempt"]
                self.assertEqual(
                    [(a["outcome"], a["class"], a["cause"]) for a in attempts],
                    expected_attempts(d.password, d.visits), d.what_happened())
                for a in attempts:
                    self.assertEqual(a["iface"], "wlan0", a)
                    self.assertEqual(a["bssid"], PAE_GROUP, a)
                    self.assertIsNone(a["ssid"], a)
                # The visits are one after another: so are the attempts.
                starts = [a["start"] for a in attempts]
                self.assertEqual(starts, sorted(starts), attempts)
                ends = [l for l in lines if l["kind"] == "disconnection"]
                self.assertEqual(len(ends), expected_row(d.password, d.visits)
                                 ["disconnections"], lines)

    def test_a_refusal_fails_before_any_method_and_a_wrong_password_after(self):
        """The two faults in one class, still told apart by how far EAP
        went: the closed authenticator fails the identity, so no method
        was chosen; the wrong password fails MD5."""
        for d in self.made.devices:
            attempts = [l for l in self.decode(d.capture, "--attempts")
                        if l["kind"] == "attempt"]
            visits = [ap for ap, n in d.visits
                      for _ in range(n if accepts(ap, d.password) else 1)]
            for ap, a in zip(visits, attempts):
                with self.subTest(d.name, ap=ap, start=a["start"]):
                    self.assertEqual(a["method"],
                                     None if ap == "closed" else "MD5", a)

    def summary(self):
        help_text = subprocess.run([DAEMON, "--help"], capture_output=True,
                                   text=True).stdout
        if "--summary" not in help_text:
            self.skipTest("this wifi_logd has no --summary yet (wifi_logd "
                          "--help names none): the fleet decode of the lab "
                          "is checked once it has")
        return self.decode(self.made.lab, "--summary")

    def test_the_fleet_summarys_rows(self):
        """A scope row per device with the counts its visits made, the
        fleet's row their sum, and one BSSID and no SSID for all: wired
        802.1X names neither authenticator nor network."""
        lines = self.summary()
        rows = {(l["scope"], l["key"]): l for l in lines if l["kind"] == "scope"}
        total = collections.Counter()
        for name, (password, visits) in PLAN.items():
            want = expected_row(password, visits)
            total.update(want)
            with self.subTest(name):
                row = rows.get(("device", name))
                self.assertIsNotNone(row, lines)
                self.assertEqual({k: row[k] for k in want}, want, row)
                self.assertEqual(row["share_connected"],
                                 want["connected"] / want["attempts"], row)
                self.assertEqual(row["ttc_count"], want["connected"], row)
                if want["connected"] == 0:
                    self.assertIsNone(row["ttc_median_ms"], row)
        fleet = [l for l in lines if l["kind"] == "scope" and l["scope"] == "fleet"]
        self.assertEqual(len(fleet), 1, lines)
        self.assertEqual({k: fleet[0][k] for k in total}, dict(total), fleet)
        self.assertEqual(sorted(k for s, k in rows if s == "device"),
                         sorted(PLAN), lines)
        bssids = [r for (s, _), r in rows.items() if s == "bssid"]
        self.assertEqual([r["key"] for r in bssids], [PAE_GROUP], lines)
        self.assertEqual(bssids[0]["attempts"], total["attempts"], bssids)
        self.assertTrue(all(k is None for s, k in rows if s == "ssid"), lines)

    def test_the_fleet_summarys_verdict(self):
        """The rule's verdict for the lab's one failing class, worked out
        from the plan: the wrong-password device's failures and everyone's
        at the closed authenticator."""
        lines = self.summary()
        failures = collections.Counter()
        for name, (password, visits) in PLAN.items():
            failures[name] += expected_row(password, visits)["failed"]
        by_dim = {"device": failures,
                  "bssid": {PAE_GROUP: sum(failures.values())},
                  "ssid": {None: sum(failures.values())}}
        scope, key, in_scope = verdict_of(by_dim, {"device": len(PLAN),
                                                   "bssid": 1, "ssid": 1})
        verdicts = [l for l in lines if l["kind"] == "verdict"]
        self.assertEqual([v["class"] for v in verdicts],
                         ["authentication failure"], lines)
        v = verdicts[0]
        self.assertEqual((v["scope"], v["key"], v["failures"]),
                         (scope, key, sum(failures.values())), v)
        if scope != "everywhere":
            self.assertEqual(v["in_scope"], in_scope, v)
        self.assertEqual(v["devices"], len([n for n in failures if failures[n]]), v)
        # A null SSID is a key of its own: one, as there is one BSSID.
        self.assertEqual((v["bssids"], v["ssids"]), (1, 1), v)
        causes = [(l["scope"], l["key"], l["cause"], l["count"]) for l in lines
                  if l["kind"] == "cause" and l["scope"] == "fleet"
                  and l["class"] == "authentication failure"]
        self.assertEqual([c[2:] for c in causes],
                         [("EAP failure: credentials rejected",
                           sum(failures.values()))], lines)


if __name__ == "__main__":
    main_with_clean_up(why_not_here, Lab.remove_orphans, Lab.remove,
                       sys.argv[:1] + sys.argv[4:])
