"""The trial host attached to a real wpa_supplicant: an 802.1X session over
a wired link between two network namespaces the test makes (and always
removes, as it removes those of an earlier run killed outright), hostapd with its internal EAP server in one, wpa_supplicant on an
interface named wlan0 in the other, its control socket attached by
`wifi_log_send attach`, wifi_logd --json serving the library's socket.
Needs root, iproute2, wpasupplicant, hostapd and openssl: without them it
says so and exits 77 (skipped).

usage: test_real_supplicant.py DAEMON HOST ROOT [unittest arguments]"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from tool_test import (CleansUpWhenInterrupted, alive, contents, end_process,
                       fresh_root,
                       main_with_clean_up, read_pid, stop_pid, wait_for,
                       why_no_supplicant_bench)

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
LISTED = ["CTRL-EVENT-SUBNET-STATUS-UPDATE", "CTRL-EVENT-EAP-STARTED",
          "CTRL-EVENT-EAP-METHOD", "CTRL-EVENT-EAP-PEER-CERT",
          "CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-EAP-FAILURE",
          "CTRL-EVENT-EAP-TLS-CERT-ERROR", "CTRL-EVENT-SSID-TEMP-DISABLED",
          "CTRL-EVENT-CONNECTED", "CTRL-EVENT-DISCONNECTED",
          "CTRL-EVENT-TERMINATING"]
# A session with the right password, as filed: LISTED's events of it in
# the supplicant's order.
CONNECTING = ["CTRL-EVENT-EAP-STARTED", "CTRL-EVENT-EAP-METHOD",
              "CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-CONNECTED"]
# The supplicant reports the server certificate's subject, which the
# server's owner chooses, inside an event of its own.
HOSTILE_SUBJECT = "/CN=radius CTRL-EVENT-TERMINATING x"
TAG_PREFIX = "wlt"
TAG = TAG_PREFIX + str(os.getpid())
AP_NS, STA_NS = TAG + "-ap", TAG + "-sta"
# Whether this daemon was built with libpcap (the cross builds are not).
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
AP_IF, STA_IF = TAG + "a", TAG + "s"
# How long the bridge may take to file an event the supplicant has sent.
FILING_GRACE = 5


def run(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True,
                          timeout=30, check=check)


def why_not_here():
    """Why the test cannot run here, or None."""
    return why_no_supplicant_bench(TAG)


def socket_identity(path):
    """What tells one socket file at path from the next one made there (an
    inode number alone may be reused at once), or None when there is none."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_dev, st.st_ino, st.st_ctime_ns)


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
    def remove(tag=TAG):
        """Ends every process in the namespaces, then the namespaces (and
        with them the veth pair), whatever was made of them."""
        for ns in (tag + "-ap", tag + "-sta"):
            pids = run("ip", "netns", "pids", ns, check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run("ip", "netns", "del", ns, check=False)
        run("ip", "link", "del", tag + "a", check=False)

    @staticmethod
    def remove_orphans():
        """Removes what an earlier run killed outright (a CTest timeout
        sends SIGKILL) had to leave: its tag names a process that is gone."""
        names = run("ip", "netns", "list", check=False).stdout + \
            run("ip", "-o", "link", "show", check=False).stdout
        for pid in set(re.findall(r"\b%s(\d+)(?:-ap|-sta|a|s)\b" % TAG_PREFIX, names)):
            if not alive(int(pid)):
                Link.remove(TAG_PREFIX + pid)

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


def interval(seen, since, what):
    """From one moment of seen to another, for a figure."""
    if since not in seen or what not in seen:
        return "never"
    return "%.3f s" % (seen[what] - seen[since])


def md5_network(password):
    return 'eap=MD5\n  identity="tester"\n  password="%s"\n' % password


def peap_network(ca_cert):
    return ('eap=PEAP\n  identity="tester"\n  password="password"\n'
            '  phase2="auth=MSCHAPV2"\n  ca_cert="%s"\n' % ca_cert)


MD5_USERS = '"tester" MD5 "right password"\n'
# Phase 1 takes anyone into PEAP; phase 2 ([2]) checks the password.
PEAP_USERS = '"tester" PEAP\n"tester" MSCHAPV2 "password" [2]\n'


class RealSupplicant(CleansUpWhenInterrupted):
    def setUp(self):
        fresh_root(ROOT, "^" + "^".join(LISTED) + "^")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ctrl_dir = os.path.join(self.dir, "ctrl")
        self.ctrl = os.path.join(self.ctrl_dir, "wlan0")
        self.supplicant_runs = 0
        self.addCleanup(self.check_nothing_left)
        self.addCleanup(Link.remove)
        Link().make()

        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        for f in (self.out, self.err):
            self.addCleanup(f.close)
        self.capture = os.path.join(self.dir, "capture.pcap")
        keep = ["--capture", self.capture] if PCAP else []
        self.daemon = subprocess.Popen([DAEMON, "--json", "--socket", SOCKET,
                                        *keep],
                                       stdin=subprocess.DEVNULL, stdout=self.out,
                                       stderr=self.err)
        self.addCleanup(self.end, self.daemon)
        self.assertTrue(wait_for(lambda: b"listening on" in self.read(self.err), 10))

        self.start_bridge()

    def start_bridge(self, *options):
        """The bridge on the control socket, its lines in a file of its own."""
        self.bridge_err = tempfile.TemporaryFile()
        self.addCleanup(self.bridge_err.close)
        self.bridge = subprocess.Popen([HOST, "attach", *options, self.ctrl],
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL,
                                       stderr=self.bridge_err)
        self.addCleanup(self.end, self.bridge)

    def check_nothing_left(self):
        self.assertEqual(Link.leftovers(), [])
        for name in ("hostapd", "wpa_supplicant"):
            pid = read_pid(os.path.join(self.dir, name + ".pid"))
            self.assertFalse(pid and alive(pid), name + " still runs")

    @staticmethod
    def read(f):
        return contents(f)

    end = staticmethod(end_process)

    def records(self):
        # Whole lines only: the daemon may be writing the last one.
        return [json.loads(l) for l in self.read(self.out).decode(errors="replace").split("\n")[:-1]]

    def events(self):
        """The supplicant's events filed (the bridge's own reports left out)."""
        return [r["event"] for r in self.records() if r["logtype"] == 0]

    def names(self):
        return [e.split()[1] for e in self.events()]

    def attempts(self, what):
        """The connection attempts of the capture, as --attempts --json
        gives them: the daemon is stopped first, so that the capture holds
        every frame. They are printed, under what, for the test's log.
        A daemon built without libpcap keeps no capture: the part of the
        test that reads them is skipped (it runs in a subTest)."""
        if not PCAP:
            self.skipTest("wifi_logd built without libpcap keeps no capture")
        self.end(self.daemon)
        r = subprocess.run([DAEMON, "--decode", self.capture, "--attempts",
                            "--json"], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        print("%s, its attempts:\n%s" % (what, r.stdout), file=sys.stderr)
        return [json.loads(l) for l in r.stdout.splitlines()
                if json.loads(l)["kind"] == "attempt"]

    def check_connected(self, attempt):
        """An MD5 session's attempt: connected, its stages in time order."""
        self.assertEqual(attempt["outcome"], "connected", attempt)
        self.assertEqual(attempt["method"], "MD5", attempt)
        self.assertEqual([s["stage"] for s in attempt["stages"]],
                         ["EAP started", "EAP method", "EAP success",
                          "connected"], attempt)
        ms = [s["ms"] for s in attempt["stages"]]
        self.assertEqual(ms, sorted(ms), attempt)
        self.assertEqual(ms[-1], attempt["duration_ms"], attempt)

    def bridge_said(self):
        return self.read(self.bridge_err).decode()

    def times_attached(self):
        return sum("attached" in l for l in self.bridge_said().splitlines())

    def what_happened(self):
        """For a failure's message: what was filed, what the bridge said,
        and the events the supplicant itself logged."""
        return "\nfiled: %s\nthe bridge said:\n%sthe supplicant logged:\n%s" % (
            "\n  ".join([""] + self.events()), self.bridge_said(),
            "".join(l for l in self.supplicant_log().splitlines(True)
                    if "CTRL-" in l))

    def start_hostapd(self, users=MD5_USERS, extra=""):
        users_file = os.path.join(self.dir, "eap_users")
        with open(users_file, "w") as f:
            f.write(users)
        conf = os.path.join(self.dir, "hostapd.conf")
        with open(conf, "w") as f:
            f.write("interface=%s\ndriver=wired\nieee8021x=1\neap_server=1\n"
                    "eap_user_file=%s\n%s" % (AP_IF, users_file, extra))
        pidfile = os.path.join(self.dir, "hostapd.pid")
        run("ip", "netns", "exec", AP_NS, "hostapd", "-B", "-P", pidfile,
            "-f", os.path.join(self.dir, "hostapd.log"), conf)
        self.addCleanup(stop_pid, pidfile, signal.SIGKILL)

    def supplicant_pidfile(self):
        return os.path.join(self.dir, "wpa_supplicant.pid")

    def supplicant_log(self):
        """The output of the supplicant's last run."""
        path = os.path.join(self.dir, "wpa_supplicant.%d.log" % self.supplicant_runs)
        try:
            with open(path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def launch_supplicant(self, network):
        """Starts a supplicant with network and returns at once, the process
        that puts it in the background still running."""
        conf = os.path.join(self.dir, "wpa_supplicant.conf")
        with open(conf, "w") as f:
            f.write("ctrl_interface=%s\nap_scan=0\nnetwork={\n"
                    "  key_mgmt=IEEE8021X\n  %s  eapol_flags=0\n}\n" %
                    (self.ctrl_dir, network))
        if os.path.exists(self.supplicant_pidfile()):
            os.unlink(self.supplicant_pidfile())
        self.supplicant_runs += 1
        log = os.path.join(self.dir, "wpa_supplicant.%d.log" % self.supplicant_runs)
        launcher = subprocess.Popen(
            ["ip", "netns", "exec", STA_NS, "wpa_supplicant", "-B", "-Dwired",
             "-iwlan0", "-c", conf, "-P", self.supplicant_pidfile(), "-f", log],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.addCleanup(stop_pid, self.supplicant_pidfile(), signal.SIGKILL)
        return launcher

    def started(self, launcher):
        output = launcher.communicate(timeout=30)[0].decode()
        self.assertEqual(launcher.returncode, 0, "wpa_supplicant: " + output)

    def start_supplicant(self, network):
        self.started(self.launch_supplicant(network))

    def supplicant_connected(self, timeout=20):
        return wait_for(lambda: "CTRL-EVENT-CONNECTED" in self.supplicant_log(),
                        timeout)

    def arrived(self, name, count=1, timeout=20):
        return wait_for(lambda: self.names().count(name) >= count, timeout)

    def connect_first(self):
        """The first session, with the right password, filed whole."""
        self.start_hostapd()
        self.assertTrue(wait_for(lambda: "no supplicant yet" in self.bridge_said(), 5))
        self.start_supplicant(md5_network("right password"))
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED"), self.what_happened())
        self.assertEqual(session(self.names()), CONNECTING, self.what_happened())
        connected = [e for e in self.events() if " CTRL-EVENT-CONNECTED " in e]
        self.assertRegex(connected[0], r"^wlan0 CTRL-EVENT-CONNECTED - Connection to "
                         r"[0-9a-f:]{17} completed \[id=0 id_str=\]$")
        self.assertFalse(any(" CTRL-EVENT-EAP-STATUS " in e for e in self.events()),
                         "an unlisted event was delivered")

    def stop_cleanly(self):
        """SIGTERM: the supplicant says it terminates, and removes its
        control socket and the directory holding it."""
        self.stop_supplicant(signal.SIGTERM)
        self.assertTrue(self.arrived("CTRL-EVENT-TERMINATING"), self.what_happened())
        self.assertTrue(wait_for(lambda: "terminated" in self.bridge_said(), 5),
                        self.what_happened())
        self.assertEqual(self.names().count("CTRL-EVENT-DISCONNECTED"), 1)
        self.assertFalse(os.path.exists(self.ctrl_dir))

    def kill(self):
        """SIGKILL: the supplicant says nothing, and its socket stays."""
        self.stop_supplicant(signal.SIGKILL)
        self.assertTrue(os.path.exists(self.ctrl))

    def stop_supplicant(self, sig):
        pid = read_pid(self.supplicant_pidfile())
        stop_pid(self.supplicant_pidfile(), sig)
        self.assertFalse(alive(pid), "wpa_supplicant outlived signal %d" % sig)

    def watch_restart(self, old_socket, attached, filed, timeout=10):
        """Times (time.monotonic(), polled every 2 ms) at which, after a
        restart, a new socket was at the control socket's name ("socket"),
        the bridge said it attached ("attached") and the first event was
        filed ("filed"); each missing if it did not happen in timeout s."""
        probes = {
            "socket": lambda: socket_identity(self.ctrl) not in (None, old_socket),
            "attached": lambda: self.times_attached() > attached,
            "filed": lambda: len(self.events()) > filed,
        }
        seen = {}
        deadline = time.monotonic() + timeout
        while len(seen) < len(probes) and time.monotonic() < deadline:
            now = time.monotonic()
            for what, probe in probes.items():
                if what not in seen and probe():
                    seen[what] = now
            time.sleep(0.002)
        return seen

    def check_restart(self, row, stop):
        """The supplicant stopped by stop and started again at once: the
        bridge attaches to the new one and files its session whole."""
        self.connect_first()
        old_socket = socket_identity(self.ctrl)
        stop(self)
        attached, filed = self.times_attached(), len(self.events())
        seen = {"restart": time.monotonic()}
        launcher = self.launch_supplicant(md5_network("right password"))
        seen.update(self.watch_restart(old_socket, attached, filed))
        self.started(launcher)
        first = self.names()[filed] if len(self.events()) > filed else "none"
        print("\n%s: the new socket %s after the restart; from it the bridge "
              "attached in %s, filed the first event (%s) in %s" %
              (row, interval(seen, "restart", "socket"),
               interval(seen, "socket", "attached"), first,
               interval(seen, "socket", "filed")), file=sys.stderr)

        self.assertTrue(self.supplicant_connected(), self.what_happened())
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED", count=2,
                                     timeout=FILING_GRACE),
                        "the new session was not filed (the old one's events "
                        "are the first %d):%s" % (filed, self.what_happened()))
        second = self.names()[filed:]
        print("new session: %s" % " ".join(second), file=sys.stderr)
        self.assertEqual(session(second), CONNECTING, self.what_happened())
        self.assertIsNone(self.bridge.poll(), self.what_happened())
        # The restarted session is an attempt of its own, after the first.
        with self.subTest("its attempts"):
            first_attempt, new_attempt = self.attempts(row)
            self.check_connected(first_attempt)
            self.check_connected(new_attempt)
            self.assertGreater(new_attempt["start"], first_attempt["end"])

    def make_certificate(self, subject):
        """A self-signed server certificate and its key."""
        cert = os.path.join(self.dir, "server.pem")
        key = os.path.join(self.dir, "server.key")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
            "-subj", subject, "-keyout", key, "-out", cert)
        return cert, key

    def test_wrong_password_fails_and_says_so(self):
        self.start_hostapd()
        self.start_supplicant(md5_network("wrong password"))
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-FAILURE"), self.what_happened())
        self.assertNotIn("CTRL-EVENT-CONNECTED", self.names())
        print("\nwrong password: %s" % " ".join(self.names()), file=sys.stderr)
        with self.subTest("its attempts"):
            attempts = self.attempts("wrong password")
            self.assertEqual(attempts[0]["outcome"], "failed", attempts)
            self.assertEqual(attempts[0]["cause"],
                             "EAP failure: credentials rejected", attempts)
            # The back-off after it is no attempt of its own.
            self.assertEqual(len(attempts), 1, attempts)
            self.assertEqual(attempts[0]["class"], "authentication failure")
            self.assertEqual(attempts[0]["method"], "MD5", attempts)
            self.assertNotIn("connected", [a["outcome"] for a in attempts])

    def test_a_wrong_password_inside_peap(self):
        cert, key = self.make_certificate("/CN=radius")
        self.start_hostapd(PEAP_USERS, "server_cert=%s\nprivate_key=%s\n" %
                           (cert, key))
        self.start_supplicant(peap_network(cert).replace(
            'password="password"', 'password="wrong"'))
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-FAILURE"), self.what_happened())
        with self.subTest("its attempts"):
            attempts = self.attempts("PEAP, wrong password")
            self.assertEqual(len(attempts), 1, attempts)
            self.assertEqual(attempts[0]["method"], "PEAP", attempts)
            self.assertEqual(attempts[0]["cause"],
                             "EAP failure: credentials rejected", attempts)

    def test_reauthenticated_then_killed_and_restarted(self):
        """hostapd re-authenticates every second; the supplicant killed and
        started again at once: two connected attempts, neither glued onto
        a re-authentication, and the first connection ended."""
        self.start_hostapd(MD5_USERS, "eap_reauth_period=1\n")
        self.start_supplicant(md5_network("right password"))
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED"), self.what_happened())
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-STARTED", count=3,
                                     timeout=FILING_GRACE),
                        "no re-authentication:" + self.what_happened())
        self.kill()
        self.start_supplicant(md5_network("right password"))
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED", count=2,
                                     timeout=FILING_GRACE), self.what_happened())
        with self.subTest("its attempts"):
            self.end(self.daemon)
            r = subprocess.run([DAEMON, "--decode", self.capture,
                                "--attempts", "--json"], capture_output=True,
                               text=True, timeout=30) if PCAP else None
            if r is None:
                self.skipTest("wifi_logd built without libpcap keeps no capture")
            got = [json.loads(l) for l in r.stdout.splitlines()]
            attempts = [a for a in got if a["kind"] == "attempt"]
            ends = [a for a in got if a["kind"] == "disconnection"]
            self.assertEqual([a["outcome"] for a in attempts],
                             ["connected", "connected"], got)
            for a in attempts:
                self.assertLess(a["duration_ms"], 3000, a)
            self.assertEqual(len(ends), 1, got)
            self.assertIn(ends[0]["cause"], (
                "supplicant gone",
                "no disconnect seen: the supplicant restarted"), got)

    def test_a_killed_bridges_client_socket_is_taken_over_by_the_next(self):
        """--client-dir: a bridge killed with SIGKILL leaves its client
        socket; the next one, given the same directory, removes it, binds
        the same name, and the supplicant's events reach it."""
        client_dir = os.path.join(self.dir, "clients")
        os.mkdir(client_dir)
        self.end(self.bridge)
        self.start_bridge("--client-dir", client_dir)
        self.connect_first()
        self.bridge.kill()
        self.bridge.wait()
        self.assertEqual(os.listdir(client_dir), ["wlan0"], "SIGKILL leaves it")
        self.start_bridge("--client-dir", client_dir)
        self.assertTrue(wait_for(lambda: "attached" in self.bridge_said(), 10),
                        self.what_happened())
        self.assertIn("removed a client socket that nobody serves", self.bridge_said())
        self.stop_cleanly()  # its DISCONNECTED and TERMINATING reach the new bridge
        self.end(self.bridge)
        self.assertEqual(self.bridge.returncode, 0, self.bridge_said())
        self.assertEqual(os.listdir(client_dir), [])

    def test_an_untrusted_server_certificate_is_the_cause(self):
        cert, key = self.make_certificate("/CN=radius")
        other_dir = os.path.join(self.dir, "other")
        os.mkdir(other_dir)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
            "/CN=another CA", "-keyout", os.path.join(other_dir, "ca.key"),
            "-out", os.path.join(other_dir, "ca.pem"))
        self.start_hostapd(PEAP_USERS, "server_cert=%s\nprivate_key=%s\n" %
                           (cert, key))
        self.start_supplicant(peap_network(os.path.join(other_dir, "ca.pem")))
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-FAILURE"), self.what_happened())
        print("\nuntrusted certificate: %s" % " ".join(self.names()),
              file=sys.stderr)
        with self.subTest("its attempts"):
            attempts = self.attempts("untrusted certificate")
            self.assertEqual(len(attempts), 1, attempts)
            self.assertEqual(attempts[0]["class"], "authentication failure")
            self.assertTrue(attempts[0]["cause"].startswith(
                "EAP failure: server certificate rejected ("), attempts)

    def test_a_server_that_never_answers_then_a_clean_stop(self):
        # The authenticator asks for an identity and forwards it to a RADIUS
        # server that is not there.
        run("ip", "-n", AP_NS, "link", "set", "lo", "up")
        self.start_hostapd("", "eap_server=0\nown_ip_addr=127.0.0.1\n"
                           "auth_server_addr=127.0.0.1\n"
                           "auth_server_port=18120\n"
                           "auth_server_shared_secret=x\n")
        self.start_supplicant(md5_network("right password"))
        self.assertTrue(self.arrived("CTRL-EVENT-EAP-STARTED"), self.what_happened())
        self.stop_supplicant(signal.SIGTERM)
        self.assertTrue(self.arrived("CTRL-EVENT-TERMINATING"), self.what_happened())
        print("\nno answer, then stopped: %s" % " ".join(self.names()),
              file=sys.stderr)
        with self.subTest("its attempts"):
            attempts = self.attempts("no answer, then stopped")
            self.assertEqual(len(attempts), 1, attempts)
            self.assertEqual(attempts[0]["outcome"], "ended", attempts)
            self.assertTrue(attempts[0]["cause"].startswith(
                "supplicant stopped (EAP had no answer: "), attempts)

    def test_a_server_certificate_naming_termination_ends_nothing(self):
        cert, key = self.make_certificate(HOSTILE_SUBJECT)
        self.start_hostapd(PEAP_USERS, "server_cert=%s\nprivate_key=%s\n" % (cert, key))
        self.start_supplicant(peap_network(cert))
        self.assertTrue(self.supplicant_connected(), self.what_happened())
        peer_cert = "CTRL-EVENT-EAP-PEER-CERT depth=0 subject='%s' " % HOSTILE_SUBJECT
        self.assertTrue(wait_for(lambda: any(peer_cert in e for e in self.events()),
                                 FILING_GRACE), self.what_happened())
        self.assertTrue(self.arrived("CTRL-EVENT-CONNECTED", timeout=FILING_GRACE),
                        "the session after the certificate was not filed:" +
                        self.what_happened())
        events, names = self.events(), self.names()
        self.assertIn("wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 method 25 (PEAP) "
                      "selected", events)
        certificate = next(i for i, e in enumerate(events) if peer_cert in e)
        self.assertLess(certificate, names.index("CTRL-EVENT-EAP-SUCCESS"))
        self.assertLess(names.index("CTRL-EVENT-EAP-SUCCESS"),
                        names.index("CTRL-EVENT-CONNECTED"))
        self.assertNotIn("terminated", self.bridge_said())
        print("\nPEAP: %s" % " ".join(names), file=sys.stderr)


# The supplicant restarted as a service manager would, at once: each row's
# name, and how the old one is stopped.
RESTARTS = {
    "stopped_cleanly": RealSupplicant.stop_cleanly,
    "killed": RealSupplicant.kill,
}
for _row, _stop in RESTARTS.items():
    setattr(RealSupplicant,
            "test_right_password_then_the_supplicant_%s_and_restarted" % _row,
            lambda self, row=_row, stop=_stop: self.check_restart(row, stop))


if __name__ == "__main__":
    main_with_clean_up(why_not_here, Link.remove_orphans, Link.remove,
                       sys.argv[:1] + sys.argv[4:])
