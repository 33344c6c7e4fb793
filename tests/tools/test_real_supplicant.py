"""The trial host attached to a real wpa_supplicant: an 802.1X session over
a wired link between two network namespaces the test makes (and always
removes), hostapd with its internal EAP server in one, wpa_supplicant on an
interface named wlan0 in the other, its control socket attached by
`wifi_log_send attach`, wifi_logd --json serving the library's socket.
Needs root, iproute2, wpasupplicant and hostapd: without them it says so
and exits 77 (skipped).

usage: test_real_supplicant.py DAEMON HOST ROOT [unittest arguments]"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from tool_test import fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
SKIP = 77
LISTED = ["CTRL-EVENT-SUBNET-STATUS-UPDATE", "CTRL-EVENT-EAP-STARTED",
          "CTRL-EVENT-EAP-METHOD", "CTRL-EVENT-EAP-SUCCESS",
          "CTRL-EVENT-EAP-FAILURE", "CTRL-EVENT-CONNECTED",
          "CTRL-EVENT-DISCONNECTED", "CTRL-EVENT-TERMINATING"]
TAG = "wlt%d" % os.getpid()
AP_NS, STA_NS = TAG + "-ap", TAG + "-sta"
AP_IF, STA_IF = TAG + "a", TAG + "s"


def run(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True,
                          timeout=30, check=check)


def why_not_here():
    """Why the test cannot run here, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces cannot be made"
    for tool in ("ip", "wpa_supplicant", "hostapd"):
        if shutil.which(tool) is None:
            return "%s is missing (packages iproute2, wpasupplicant, hostapd)" % tool
    probe = TAG + "-probe"
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        return "network namespaces cannot be made here"
    run("ip", "netns", "del", probe, check=False)
    return None


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def stop_pid(path, sig=signal.SIGTERM):
    pid = read_pid(path)
    if pid is None:
        return
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    wait_for(lambda: not os.path.exists("/proc/%d" % pid), 10)


class Link:
    """The two namespaces and the veth pair between them."""

    def make(self):
        run("ip", "netns", "add", AP_NS)
        run("ip", "netns", "add", STA_NS)
        run("ip", "link", "add", AP_IF, "type", "veth", "peer", "name", STA_IF)
        run("ip", "link", "set", AP_IF, "netns", AP_NS)
        run("ip", "link", "set", STA_IF, "netns", STA_NS)
        run("ip", "-n", STA_NS, "link", "set", STA_IF, "name", "wlan0")
        run("ip", "-n", AP_NS, "link", "set", AP_IF, "up")
        run("ip", "-n", STA_NS, "link", "set", "wlan0", "up")

    @staticmethod
    def remove():
        """Ends every process in the namespaces, then the namespaces (and
        with them the veth pair), whatever was made of them."""
        for ns in (AP_NS, STA_NS):
            pids = run("ip", "netns", "pids", ns, check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run("ip", "netns", "del", ns, check=False)
        run("ip", "link", "del", AP_IF, check=False)

    @staticmethod
    def leftovers():
        names = run("ip", "netns", "list", check=False).stdout
        links = run("ip", "-o", "link", "show", check=False).stdout
        return [n for n in (AP_NS, STA_NS) if n in names] + \
            [l for l in (AP_IF, STA_IF) if l in links]


def session(names):
    """A session's events without CTRL-EVENT-SUBNET-STATUS-UPDATE, which
    the supplicant sends as it starts, about when its control socket
    appears: a bridge attached at once may get it or not."""
    return [n for n in names if n != "CTRL-EVENT-SUBNET-STATUS-UPDATE"]


class RealSupplicant(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^" + "^".join(LISTED) + "^")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ctrl_dir = os.path.join(self.dir, "ctrl")
        self.ctrl = os.path.join(self.ctrl_dir, "wlan0")
        self.addCleanup(self.check_nothing_left)
        self.addCleanup(Link.remove)
        Link().make()

        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.bridge_err = tempfile.TemporaryFile()
        for f in (self.out, self.err, self.bridge_err):
            self.addCleanup(f.close)
        self.daemon = subprocess.Popen([DAEMON, "--json", "--socket", SOCKET],
                                       stdin=subprocess.DEVNULL, stdout=self.out,
                                       stderr=self.err)
        self.addCleanup(self.end, self.daemon)
        self.assertTrue(wait_for(lambda: b"listening on" in self.read(self.err), 10))

        self.bridge = subprocess.Popen([HOST, "attach", self.ctrl],
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL,
                                       stderr=self.bridge_err)
        self.addCleanup(self.end, self.bridge)

    def check_nothing_left(self):
        self.assertEqual(Link.leftovers(), [])
        for name in ("hostapd", "wpa_supplicant"):
            pid = read_pid(os.path.join(self.dir, name + ".pid"))
            self.assertFalse(pid and os.path.exists("/proc/%d" % pid),
                             name + " still runs")

    @staticmethod
    def read(f):
        f.seek(0)
        return f.read()

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def events(self):
        return [json.loads(l)["event"]
                for l in self.read(self.out).decode().splitlines()]

    def names(self):
        return [e.split()[1] for e in self.events()]

    def bridge_said(self):
        return self.read(self.bridge_err).decode()

    def start_hostapd(self):
        users = os.path.join(self.dir, "eap_users")
        with open(users, "w") as f:
            f.write('"tester" MD5 "right password"\n')
        conf = os.path.join(self.dir, "hostapd.conf")
        with open(conf, "w") as f:
            f.write("interface=%s\ndriver=wired\nieee8021x=1\neap_server=1\n"
                    "eap_user_file=%s\n" % (AP_IF, users))
        pidfile = os.path.join(self.dir, "hostapd.pid")
        run("ip", "netns", "exec", AP_NS, "hostapd", "-B", "-P", pidfile,
            "-f", os.path.join(self.dir, "hostapd.log"), conf)
        self.addCleanup(stop_pid, pidfile, signal.SIGKILL)

    def start_supplicant(self, password):
        conf = os.path.join(self.dir, "wpa_supplicant.conf")
        with open(conf, "w") as f:
            f.write('ctrl_interface=%s\nap_scan=0\nnetwork={\n'
                    '  key_mgmt=IEEE8021X\n  eap=MD5\n  identity="tester"\n'
                    '  password="%s"\n  eapol_flags=0\n}\n' % (self.ctrl_dir, password))
        pidfile = os.path.join(self.dir, "wpa_supplicant.pid")
        if os.path.exists(pidfile):
            os.unlink(pidfile)
        started = time.monotonic()
        run("ip", "netns", "exec", STA_NS, "wpa_supplicant", "-B", "-Dwired",
            "-iwlan0", "-c", conf, "-P", pidfile,
            "-f", os.path.join(self.dir, "wpa_supplicant.log"))
        self.addCleanup(stop_pid, pidfile, signal.SIGKILL)
        return started

    def stop_supplicant(self):
        stop_pid(os.path.join(self.dir, "wpa_supplicant.pid"))

    def arrived(self, name, count=1, timeout=20):
        return wait_for(lambda: self.names().count(name) >= count, timeout)

    def test_right_password_then_the_supplicant_restarts(self):
        self.start_hostapd()
        self.assertTrue(wait_for(lambda: "no supplicant yet" in self.bridge_said(), 5))
        self.start_supplicant("right password")
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED"),
                        (self.events(), self.bridge_said()))
        first = self.names()
        self.assertLess(first.index("CTRL-EVENT-EAP-SUCCESS"),
                        first.index("CTRL-EVENT-CONNECTED"))
        connected = [e for e in self.events() if " CTRL-EVENT-CONNECTED " in e]
        self.assertRegex(connected[0], r"^wlan0 CTRL-EVENT-CONNECTED - Connection to "
                         r"[0-9a-f:]{17} completed \[id=0 id_str=\]$")
        self.assertFalse(any(" CTRL-EVENT-EAP-STATUS " in e for e in self.events()),
                         "an unlisted event was delivered")

        self.stop_supplicant()
        self.assertTrue(self.arrived("CTRL-EVENT-TERMINATING"), self.events())
        self.assertTrue(wait_for(lambda: "terminated" in self.bridge_said(), 5))
        self.assertEqual(self.names().count("CTRL-EVENT-DISCONNECTED"), 1)

        started = self.start_supplicant("right password")
        self.assertTrue(wait_for(lambda: "supplicant back" in self.bridge_said(), 10),
                        self.bridge_said())
        back = time.monotonic() - started
        opening = session(first)[0]
        self.assertTrue(self.arrived(opening, count=2), self.events())
        first_event = time.monotonic() - started
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED", count=2), self.events())
        names = self.names()
        second = names[names.index("CTRL-EVENT-TERMINATING") + 1:]
        self.assertEqual(session(second)[0] if session(second) else None,
                         opening, "the second session's first event")
        self.assertLess(second.index("CTRL-EVENT-EAP-SUCCESS"),
                        second.index("CTRL-EVENT-CONNECTED"))
        print("\nfirst session: %s\nsecond session: %s\nafter the restart: "
              "attached again at %.2f s, its first event at %.2f s" %
              (" ".join(first), " ".join(second), back, first_event),
              file=sys.stderr)
        self.assertIsNone(self.bridge.poll())

    def test_wrong_password_fails_and_says_so(self):
        self.start_hostapd()
        self.start_supplicant("wrong password")
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-FAILURE"),
                        (self.events(), self.bridge_said()))
        self.assertNotIn("CTRL-EVENT-CONNECTED", self.names())
        print("\nwrong password: %s" % " ".join(self.names()), file=sys.stderr)


if __name__ == "__main__":
    reason = why_not_here()
    if reason:
        print("SKIPPED: " + reason)
        sys.exit(SKIP)
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
    finally:
        Link.remove()
