"""The installed units under a real systemd as PID 1 (container.py boots a
Debian 12 root for each scenario; root only, skipped elsewhere with the
reason): the daemon started by its socket, restarted while hosts send, all
of its lines in the journal, its rotation set by a drop-in, a host of
another user, the bridge with a real wpa_supplicant@wlan0 across a crash
and a reboot, and the units' hardening as systemd-analyze rates it.

usage: test_units.py CMAKE BUILD SOURCE  (BUILD: a build of the device's
paths, /system/etc, /data/misc/wifi, /dev/socket, installed into each
root under /usr/local)"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import container  # noqa: E402

CMAKE, BUILD, SOURCE = sys.argv[1:4]
SKIP = 77
UNIT = "wifi_logd.service"
CAPTURE_DIR = "/var/lib/private/wifilog"
PACKAGES = ()  # the Debian packages the installed programs load
# Listed in the sample list (tools/demo/WIFISupplicantEvent.txt).
EVENT = "CTRL-EVENT-CONNECTED"

# The supplicant's bench: a veth pair in the container's network, hostapd
# on one end as an 802.1X authenticator with one EAP-MD5 user, and
# Debian's wpa_supplicant@.service on the other (wlan0), copied without
# its dependency on a udev device and given the wired driver.
IDENTITY, PASSWORD = "bench", "bench-secret"
SUPPLICANT_CONF = """ctrl_interface=/run/wpa_supplicant
ap_scan=0
network={
  key_mgmt=IEEE8021X
  eap=MD5
  identity="%s"
  password="%s"
  eapol_flags=0
}
""" % (IDENTITY, PASSWORD)
HOSTAPD_CONF = """interface=ap0
driver=wired
ieee8021x=1
eap_server=1
eap_user_file=/etc/hostapd/bench.eap_user
"""
BENCH_AP_UNIT = """[Unit]
Description=The bench's authenticator: a veth pair, hostapd on ap0
Before=wpa_supplicant@wlan0.service

[Service]
Type=forking
PIDFile=/run/bench-ap.pid
ExecStartPre=-/usr/sbin/ip link del wlan0
ExecStartPre=/usr/sbin/ip link add wlan0 type veth peer name ap0
ExecStartPre=/usr/sbin/ip link set ap0 up
ExecStartPre=/usr/sbin/ip link set wlan0 up
ExecStart=/usr/sbin/hostapd -B -P /run/bench-ap.pid /etc/hostapd/bench.conf

[Install]
WantedBy=multi-user.target
"""
SUPPLICANT_WIRED = """[Unit]
Wants=bench-ap.service
After=bench-ap.service

[Service]
ExecStart=
ExecStart=/sbin/wpa_supplicant -c/etc/wpa_supplicant/wpa_supplicant-%I.conf -Dwired -i%I
"""


STAGED = None  # the build installed once, copied into each root


def stage_install(into):
    """The build installed under into's /usr/local (DESTDIR), once."""
    env = dict(os.environ, DESTDIR=into)
    r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/usr/local"],
                       env=env, capture_output=True, text=True, timeout=300,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("cannot install the build: " + r.stderr)
    return [os.path.join(into, "usr/local/bin", p)
            for p in ("wifi_logd", "wifi_log_send")]


def install_project(root):
    """The build as installed under root's /usr/local, and the sample
    default list at the build's /system/etc."""
    subprocess.run(["cp", "-a", os.path.join(STAGED, "usr/local/."),
                    os.path.join(root, "usr/local")], check=True)
    os.makedirs(os.path.join(root, "system/etc"), exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "tools/demo/WIFISupplicantEvent.txt"),
                os.path.join(root, "system/etc/WIFISupplicantEvent.txt"))


def write(root, path, text, mode=0o644):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
    os.chmod(full, mode)


def enable_offline(root, *units):
    """systemctl enable on the root before its boot, as an installer does."""
    r = subprocess.run(["systemctl", "--root=" + root, "enable", *units],
                       capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr


def host_lines(host, n, event=EVENT):
    return "".join("wlan0 %s - h%d s%d\n" % (event, host, i) for i in range(n))


def wait_for(what, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        got = what()
        if got:
            return got
        if time.monotonic() > deadline:
            return got
        time.sleep(step)


class Bench(unittest.TestCase):
    """Each test boots a fresh copy of the root; whatever happens, it is
    powered off, its cgroup and its files removed."""

    def boot(self, prepare=None, enable=("wifi_logd.socket",)):
        root = container.fresh_root(PACKAGES)
        self.addCleanup(container.remove_root, root)
        install_project(root)
        if prepare:
            prepare(root)
        if enable:
            enable_offline(root, *enable)
        return self.boot_root(root)

    def boot_root(self, root):
        c = container.Container(root)
        self.addCleanup(c.close)
        state = c.boot()
        failed = c.failed_units()
        self.assertEqual(state, "running", "failed units: %s\n%s" % (
            failed, "".join(c.run(["journalctl", "--no-pager", "-n", "30", "-u",
                                   u.split()[0]], check=False).stdout
                            for u in failed)))
        return c

    # -- what the daemon got -------------------------------------------------
    # Each root has a journal of its own. Its boots all have the host
    # kernel's boot id, so the journal's -b cannot tell them apart: a time
    # (the host's clock, which the container shares) marks where a part of
    # a test begins.
    def journal_records(self, c, unit=UNIT, after=None):
        """The JSON lines of unit in the journal (those received after the
        time after, in microseconds), parsed."""
        if after is None:
            r = c.run(["journalctl", "-u", unit, "-o", "cat", "--no-pager"],
                      timeout=300)
            return [json.loads(l) for l in r.stdout.split("\n")
                    if l.startswith("{")]
        r = c.run(["journalctl", "-u", unit, "-o", "json", "--no-pager",
                   "--output-fields=MESSAGE"], timeout=300)
        entries = [json.loads(l) for l in r.stdout.split("\n") if l]
        return [json.loads(e["MESSAGE"]) for e in entries
                if int(e["__REALTIME_TIMESTAMP"]) > after and
                isinstance(e.get("MESSAGE"), str) and
                e["MESSAGE"].startswith("{")]

    def journal_text(self, c, unit=UNIT):
        return c.run(["journalctl", "-u", unit, "--no-pager"],
                     timeout=120).stdout

    @staticmethod
    def now():
        return int(time.time() * 1e6)

    def capture_files(self, c):
        """The capture's files, oldest first: previous/ (the run before the
        last start) then the current set, each set from FILE.N to FILE."""
        def one_set(d):
            names = [n for n in os.listdir(d) if re.fullmatch(
                r"frames\.pcap(\.\d+)?", n)] if os.path.isdir(d) else []
            names.sort(key=lambda n: -int(n.rsplit(".", 1)[1])
                       if n[-1].isdigit() else 0)
            return [os.path.join(d, n) for n in names]
        top = c.path(CAPTURE_DIR)
        return one_set(os.path.join(top, "previous")) + one_set(top)

    def decoded(self, c, files):
        """Every frame of files (host paths in the root), as one capture,
        through the installed wifi_logd --decode --json."""
        args = []
        for f in files:
            args += ["--decode", "/" + os.path.relpath(f, c.root)]
        if not args:
            return []
        r = c.run(["wifi_logd", *args, "--json"], timeout=300)
        return [json.loads(l) for l in r.stdout.split("\n") if l]

    def stop_daemon(self, c):
        """Stops the daemon: it reads all that hosts sent and writes its
        outputs out first."""
        c.run(["systemctl", "stop", UNIT], timeout=60)

    def host(self, c, *args, **kw):
        return c.run(["wifi_log_send", *args], timeout=60, **kw)


class OnDemand(Bench):
    def test_a_host_starts_the_daemon(self):
        """Socket enabled, service inactive: the first host's connect
        starts the daemon, and the record reaches the journal and the
        capture."""
        c = self.boot()
        self.assertEqual(c.active("wifi_logd.socket"), "active")
        self.assertEqual(c.active(UNIT), "inactive")
        # /dev is the container's own tmpfs: looked at from inside.
        self.assertEqual(c.run(["stat", "-c", "%F %a %U",
                                "/dev/socket/wifi_log"]).stdout,
                         "socket 666 root\n")

        r = self.host(c, "blackbox", "OnDemand", "2", "started by its socket")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: c.active(UNIT) == "active", 20),
                        c.active(UNIT))
        said = wait_for(lambda: [j for j in self.journal_records(c)
                                 if j.get("title") == "OnDemand"], 20)
        self.assertEqual([j["msg"] for j in said], ["started by its socket"])
        self.assertIn("listening on the socket systemd passed",
                      self.journal_text(c))
        self.stop_daemon(c)
        frames = self.decoded(c, self.capture_files(c))
        self.assertEqual([(f.get("title"), f.get("msg")) for f in frames],
                         [("OnDemand", "started by its socket")])


class Restart(Bench):
    HOSTS, RECORDS = 3, 20000

    def test_restart_while_hosts_send(self):
        """systemctl restart while three hosts send: the capture (the run
        before the restart in previous/, the run after it) holds every
        record exactly once."""
        c = self.boot()
        hosts = [c.popen(["wifi_log_send"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for _ in range(self.HOSTS)]
        feeds = [host_lines(h, self.RECORDS).encode() for h in range(self.HOSTS)]
        third = [len(f) // 3 for f in feeds]
        third = [f.rfind(b"\n", 0, t) + 1 for f, t in zip(feeds, third)]

        def send(i, start, end):
            hosts[i].stdin.write(feeds[i][start:end])
            hosts[i].stdin.flush()

        def in_threads(start, end):
            # A host that blocks (no daemon reads) fails the test; the
            # container's end then unblocks the thread.
            ts = [threading.Thread(target=send, args=(i, start(i), end(i)),
                                   daemon=True) for i in range(self.HOSTS)]
            for t in ts:
                t.start()
            return ts

        def joined(ts):
            for t in ts:
                t.join(timeout=120)
                self.assertFalse(t.is_alive(), "a host blocked: %s" %
                                 self.journal_text(c)[-3000:])

        try:
            joined(in_threads(lambda i: 0, lambda i: third[i]))
            # The first run has filed records before the restart.
            self.assertTrue(wait_for(lambda: c.active(UNIT) == "active", 20))
            first_pid = c.main_pid(UNIT)
            restart = c.popen(["systemctl", "restart", UNIT],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ts = in_threads(lambda i: third[i], lambda i: 2 * third[i])
            restart.wait(timeout=60)
            joined(ts)
            self.assertEqual(restart.returncode, 0, restart.stderr.read())
            joined(in_threads(lambda i: 2 * third[i], lambda i: None))
        finally:
            for h in hosts:
                with contextlib.suppress(OSError, ValueError):
                    h.stdin.close()
        for h in hosts:
            h.wait(timeout=120)
            err = h.stderr.read()
            h.stderr.close()
            self.assertEqual(h.returncode, 0, err)
        restart.stdout.close()
        restart.stderr.close()
        self.assertNotEqual(c.main_pid(UNIT), first_pid)
        self.stop_daemon(c)

        files = self.capture_files(c)
        self.assertTrue(any("/previous/" in f for f in files),
                        "the restart kept no files of the first run: %s" % files)
        frames = self.decoded(c, files)
        got = {}
        for f in frames:
            key = f["event"]
            got[key] = got.get(key, 0) + 1
        want = {l for h in range(self.HOSTS)
                for l in host_lines(h, self.RECORDS).split("\n") if l}
        twice = sorted(k for k, n in got.items() if n > 1)
        lost = sorted(want - set(got))
        print("restart: %d records sent, %d frames in %d files (%s), "
              "%d lost, %d twice" % (len(want), len(frames), len(files),
                                     ", ".join(os.path.relpath(
                                         f, c.path(CAPTURE_DIR)) for f in files),
                                     len(lost), len(twice)))
        self.assertEqual(lost, [])
        self.assertEqual(twice, [])
        self.assertEqual(set(got), want)
        # The two runs each captured a part of the stream.
        before = self.decoded(c, [f for f in files if "/previous/" in f])
        print("restart: %d frames before it, %d after" % (
            len(before), len(frames) - len(before)))
        self.assertTrue(0 < len(before) < len(want), len(before))


class Journal(Bench):
    HOSTS, RECORDS = 3, 40000

    def test_every_line_reaches_the_journal(self):
        """3 hosts x 40 000 events: the journal keeps all 120 000 JSON
        lines of the unit (its rate limit is the unit's, and high)."""
        c = self.boot()
        for h in range(self.HOSTS):
            write(c.root, "/tmp/h%d.txt" % h, host_lines(h, self.RECORDS))
        hosts = [c.popen(["sh", "-c", "exec wifi_log_send </tmp/h%d.txt" % h],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for h in range(self.HOSTS)]
        for h in hosts:
            _, err = h.communicate(timeout=300)
            self.assertEqual(h.returncode, 0, err)
        self.stop_daemon(c)
        want = self.HOSTS * self.RECORDS

        def count():
            return len(self.journal_records(c))
        # journald may still be reading the stream the daemon left.
        wait_for(lambda: count() >= want, 60, step=1)
        records = self.journal_records(c)
        events = {j["event"] for j in records}
        # journald's own word on the lines it dropped (said when the unit's
        # next line comes after the interval, so perhaps never).
        suppressed = c.sh("journalctl -o cat --no-pager | grep -F "
                          "'Suppressed' || true", timeout=300).stdout.splitlines()
        limit = c.run(["systemctl", "show", "-P", "LogRateLimitIntervalUSec",
                       UNIT]).stdout.strip()
        print("journal: %d JSON lines of %d (distinct %d), rate limit "
              "interval %s, %s" % (len(records), want, len(events), limit,
                                   suppressed or "nothing suppressed"))
        self.assertEqual(suppressed, [])
        self.assertEqual(len(records), want)
        self.assertEqual(events, {l for h in range(self.HOSTS) for l in
                                  host_lines(h, self.RECORDS).split("\n") if l})


class Rotation(Bench):
    SIZE, COUNT = 65536, 3

    def test_a_drop_in_sets_the_rotation(self):
        """A drop-in with WIFILOG_ROTATE_SIZE/COUNT, daemon-reload, restart:
        the capture rotates at that size and keeps that many files."""
        c = self.boot()
        write(c.root, "/etc/systemd/system/%s.d/rotation.conf" % UNIT,
              "[Service]\nEnvironment=WIFILOG_ROTATE_SIZE=%d "
              "WIFILOG_ROTATE_COUNT=%d\n" % (self.SIZE, self.COUNT))
        c.run(["systemctl", "daemon-reload"])
        c.run(["systemctl", "restart", UNIT], timeout=60)
        argv = c.sh("tr '\\0' ' ' </proc/%d/cmdline" % c.main_pid(UNIT)).stdout
        self.assertIn("--rotate-size %d --rotate-count %d" % (self.SIZE,
                                                              self.COUNT), argv)
        # About 100 bytes a record: some 8 files' worth.
        n = 8 * self.SIZE // 100
        write(c.root, "/tmp/h.txt", host_lines(0, n))
        c.sh("wifi_log_send </tmp/h.txt", timeout=120)
        self.stop_daemon(c)
        top = c.path(CAPTURE_DIR)
        names = sorted(x for x in os.listdir(top) if x.startswith("frames"))
        sizes = {x: os.path.getsize(os.path.join(top, x)) for x in names}
        print("rotation: %d records, files %s" % (n, sizes))
        self.assertEqual(names, ["frames.pcap"] + ["frames.pcap.%d" % i for i in
                                                   range(1, self.COUNT)])
        for name, size in sizes.items():
            self.assertLessEqual(size, self.SIZE, name)
        # The older files are full: each was left for the next one when
        # one more record (of their mean size) would not have fitted.
        for i in range(1, self.COUNT):
            name = "frames.pcap.%d" % i
            held = len(self.decoded(c, [os.path.join(top, name)]))
            record = (sizes[name] - 24) / held
            self.assertGreater(sizes[name] + 2 * record, self.SIZE, name)
        # What the set holds is the newest records, in order, to the last.
        frames = self.decoded(c, self.capture_files(c))
        seq = [int(f["event"].rsplit(" s", 1)[1]) for f in frames]
        self.assertEqual(seq, list(range(n - len(seq), n)))


class OtherUser(Bench):
    def test_a_host_of_another_user_delivers(self):
        """Boot's systemd-tmpfiles lays out the working copy from the
        installed lib/tmpfiles.d/wifilog.conf; a host running as nobody
        (uid 65534) rewrites it and delivers."""
        c = self.boot()
        d = os.stat(c.path("/data/misc/wifi"))
        f = os.stat(c.path("/data/misc/wifi/WIFISupplicantEvent.txt"))
        self.assertEqual((oct(d.st_mode & 0o7777), d.st_uid), (oct(0o755), 0))
        self.assertEqual((oct(f.st_mode & 0o7777), f.st_uid), (oct(0o666), 0))
        r = c.run(["setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups", "wifi_log_send", "blackbox", "Nobody",
                   "2", "from another user"], check=False, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        said = wait_for(lambda: [j for j in self.journal_records(c)
                                 if j.get("title") == "Nobody"], 20)
        self.assertEqual([(j["msg"], j["uid"], j["gid"]) for j in said],
                         [("from another user", 65534, 65534)])
        # The copy is the default list, rewritten by that host.
        with open(c.path("/system/etc/WIFISupplicantEvent.txt")) as a, \
                open(c.path("/data/misc/wifi/WIFISupplicantEvent.txt")) as b:
            self.assertEqual(a.read(), b.read())


def prepare_supplicant(root):
    """The supplicant's bench in root: hostapd's unit, the supplicant's
    configuration, Debian's unit copied without its udev device and given
    the wired driver, and the project's optional restart drop-in."""
    write(root, "/etc/hostapd/bench.conf", HOSTAPD_CONF)
    write(root, "/etc/hostapd/bench.eap_user",
          '"%s" MD5 "%s"\n' % (IDENTITY, PASSWORD), 0o600)
    write(root, "/etc/systemd/system/bench-ap.service", BENCH_AP_UNIT)
    write(root, "/etc/wpa_supplicant/wpa_supplicant-wlan0.conf",
          SUPPLICANT_CONF, 0o600)
    with open(os.path.join(root, "usr/lib/systemd/system/"
                           "wpa_supplicant@.service")) as f:
        debian = f.read()
    kept = [l for l in debian.split("\n")
            if "sys-subsystem-net-devices" not in l]
    write(root, "/etc/systemd/system/wpa_supplicant@.service", "\n".join(kept))
    drop_ins = "/etc/systemd/system/wpa_supplicant@.service.d"
    write(root, drop_ins + "/wired.conf", SUPPLICANT_WIRED)
    shutil.copy(os.path.join(root, "usr/local/share/wifilog/"
                             "wpa_supplicant-restart.conf"),
                os.path.join(root, drop_ins.lstrip("/")))


BRIDGE = "wifi-log-attach@wlan0.service"
SUPPLICANT = "wpa_supplicant@wlan0.service"
SESSION = ["CTRL-EVENT-EAP-STARTED", "CTRL-EVENT-EAP-METHOD",
           "CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-CONNECTED"]


class Bridge(Bench):
    def events(self, c, after=None):
        """The supplicant's events the daemon printed, by name."""
        return [j["event"].split()[1] for j in self.journal_records(c, after=after)
                if j.get("logtype") == 0]

    def reports(self, c, after=None):
        return [j["msg"] for j in self.journal_records(c, after=after)
                if j.get("title") == "attach"]

    def sessions(self, c, after=None):
        """How many whole sessions (EAP started .. connected) arrived."""
        names = [e for e in self.events(c, after) if e in SESSION]
        n = 0
        for i in range(len(names) - len(SESSION) + 1):
            n += names[i:i + len(SESSION)] == SESSION
        return n

    def up(self, c):
        return all(c.active(u) == "active" for u in (SUPPLICANT, BRIDGE, UNIT))

    def explain(self, c, after=None):
        return "\n".join([
            "units: %s" % {u: c.active(u) for u in (SUPPLICANT, BRIDGE, UNIT,
                                                     "bench-ap.service")},
            "events: %s" % self.events(c, after),
            "bridge: %s" % self.reports(c, after),
            c.run(["journalctl", "--no-pager", "-n", "60", "-u", SUPPLICANT,
                   "-u", BRIDGE, "-u", "bench-ap.service"],
                  check=False).stdout])

    def invocation(self, c, unit):
        return c.run(["systemctl", "show", "-P", "InvocationID",
                      unit]).stdout.strip()

    def test_the_bridge_across_a_crash_and_a_reboot(self):
        """Enabled with its supplicant: events reach the daemon from boot
        on; a supplicant killed comes back (the restart drop-in) and with it
        the bridge and its events; after a reboot all are up again, and the
        bridge's last report of the boot before reached the daemon."""
        c = self.boot(prepare_supplicant,
                      ("wifi_logd.socket", SUPPLICANT, BRIDGE,
                       "bench-ap.service"))
        self.assertTrue(wait_for(lambda: self.sessions(c) >= 1, 30),
                        self.explain(c))
        self.assertTrue(self.up(c), self.explain(c))

        # A crash: SIGKILL, which the supplicant's drop-in restarts.
        supplicant, bridge = c.main_pid(SUPPLICANT), c.main_pid(BRIDGE)
        bridge_id = self.invocation(c, BRIDGE)
        mark = self.now()
        c.run(["systemctl", "kill", "-s", "KILL", SUPPLICANT])
        self.assertTrue(wait_for(lambda: self.sessions(c, mark) >= 1, 30),
                        self.explain(c, mark))
        self.assertTrue(wait_for(lambda: self.up(c), 10), self.explain(c, mark))
        self.assertNotEqual(c.main_pid(SUPPLICANT), supplicant)
        restarted = self.invocation(c, BRIDGE) != bridge_id
        print("crash: the bridge %s (pid %d -> %d); its reports since: %s" % (
            "was stopped (BindsTo=) and started again with its supplicant"
            if restarted else "stayed up", bridge, c.main_pid(BRIDGE),
            self.reports(c, mark)))

        # A reboot: PID 1 ends, and the same root boots again.
        mark = self.now()
        status = c.reboot()
        print("reboot: the container's end status %s" % status)
        c = self.boot_root(c.root)
        self.assertTrue(wait_for(lambda: self.sessions(c, mark) >= 1, 30),
                        self.explain(c, mark))
        self.assertTrue(self.up(c), self.explain(c, mark))
        # At the shutdown, the bridge stopped before the daemon: its last
        # report reached it (the journal, and the capture that this boot's
        # start kept in previous/).
        reports = self.reports(c, mark)
        self.assertEqual(reports[:1], ["wlan0: detached: the bridge stops"],
                         reports)
        self.assertIn("wlan0: attached", reports[1:])
        before = self.decoded(c, [f for f in self.capture_files(c)
                                  if "/previous/" in f])
        last = [f["msg"] for f in before if f.get("title") == "attach"]
        self.assertEqual(last[-1:], ["wlan0: detached: the bridge stops"])


class Hardening(Bench):
    # The exposure systemd-analyze gives each unit now, at most: a line of
    # the hardening lost raises it past this. What is left is what the
    # units cannot take (the daemon: its hosts' /proc entries, their uids
    # as they are, local sockets; the bridge: root, for the supplicant's
    # socket, and the host's /tmp, where the supplicant answers it).
    CEILINGS = {UNIT: 0.6, BRIDGE: 0.7}

    def test_exposure(self):
        """systemd-analyze security on the installed units, in the booted
        container: the overall exposure of each, and the settings it still
        counts against it."""
        c = self.boot(prepare_supplicant)
        for unit, ceiling in self.CEILINGS.items():
            with self.subTest(unit=unit):
                r = c.run(["systemd-analyze", "security", "--no-pager", unit],
                          check=False)
                m = re.search(r"Overall exposure level for \S+: ([0-9.]+)",
                              r.stdout)
                self.assertIsNotNone(m, r.stdout + r.stderr)
                exposure = float(m.group(1))
                against = [l.split()[1] for l in r.stdout.split("\n")
                           if l.startswith("\u2717")]
                print("security: %s %.1f; still counted: %s" % (
                    unit, exposure, " ".join(against)))
                self.assertLessEqual(exposure, ceiling, r.stdout)


def main():
    global STAGED, PACKAGES
    why = container.why_not_here()
    if why:
        print("SKIPPED: " + why)
        sys.exit(SKIP)
    # A stop (ctest's timeout, a ^C) ends the test in hand, whose cleanups
    # power the container off.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped (SIGTERM)"))
    with tempfile.TemporaryDirectory(prefix="wifilog-systemd-install.") as d:
        STAGED = d
        PACKAGES = container.packages_of(stage_install(d))
        run = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2,
                            exit=False)
    sys.exit(0 if run.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
