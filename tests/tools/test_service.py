"""wifi_logd and the bridge as services: the installed systemd units, checked
by systemd's own verifier, and the daemon serving a socket its service
manager made and holds (systemd's LISTEN_FDS, Android's init's
ANDROID_SOCKET_wifi_log), against the real programs."""

import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from tool_test import contents, fresh_root, wait_for

DAEMON, HOST, ROOT, CMAKE, BUILD = sys.argv[1:6]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
UNITS = ("wifi_logd.socket", "wifi_logd.service", "wifi-log-attach@.service")

# Run as python3 -c PLACE_FDS MODE N FD... PROGRAM ARGS...: execs PROGRAM
# with the N descriptors FD... moved to 3, 4, ..., as systemd passes them;
# MODE "ours" sets LISTEN_PID to the program's own process id (the exec
# keeps it).
PLACE_FDS = r"""
import fcntl, os, sys
n = int(sys.argv[2])
moved = [fcntl.fcntl(int(fd), fcntl.F_DUPFD, 100) for fd in sys.argv[3:3 + n]]
for i, fd in enumerate(moved):
    os.dup2(fd, 3 + i)
    os.close(fd)
for fd in sys.argv[3:3 + n]:
    if not 3 <= int(fd) < 3 + n:
        os.close(int(fd))
if sys.argv[1] == "ours":
    os.environ["LISTEN_PID"] = str(os.getpid())
os.execv(sys.argv[3 + n], sys.argv[3 + n:])
"""


def listening(path, kind=socket.SOCK_STREAM, listen=True):
    """A socket bound at path, listening unless told otherwise."""
    if os.path.lexists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, kind)
    s.bind(path)
    if listen:
        s.listen(64)
    return s


def host(*args):
    return subprocess.run([HOST, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)


def deliver(title):
    """A black-box report through the library, which must arrive whole."""
    r = host("blackbox", title, "2", "through the service's socket")
    assert r.returncode == 0, r.stderr


class Daemon:
    """wifi_logd (argv), its outputs kept in files."""

    def __init__(self, argv, env=None, pass_fds=()):
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err,
                                     env=env, pass_fds=pass_fds)

    def stderr(self):
        return contents(self.err).decode(errors="replace")

    def titles(self):
        text = contents(self.out).decode(errors="replace")
        return [json.loads(l)["title"] for l in text.split("\n")[:-1]]

    def serving(self):
        return wait_for(lambda: "listening on" in self.stderr() or
                        self.proc.poll() is not None) and \
            self.proc.poll() is None

    def ended(self, timeout=10):
        """(status, stderr) of a daemon that should end by itself: one
        still serving after timeout is stopped (status 0, as after a
        stop)."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=20)
        said = self.stderr()
        self.out.close()
        self.err.close()
        return status, said

    def holds_socket(self, sock):
        """Whether any of the daemon's descriptors leads to sock."""
        inode = "socket:[%d]" % os.fstat(sock.fileno()).st_ino
        fds = "/proc/%d/fd" % self.proc.pid
        return any(os.readlink(os.path.join(fds, fd)) == inode
                   for fd in os.listdir(fds))

    def fd_flags(self, fd):
        """The open flags of the daemon's descriptor fd, or None when closed."""
        try:
            with open("/proc/%d/fdinfo/%d" % (self.proc.pid, fd)) as f:
                return int(re.search(r"^flags:\s+([0-7]+)$", f.read(),
                                     re.M).group(1), 8)
        except FileNotFoundError:
            return None


def env_with(**variables):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LISTEN_", "ANDROID_SOCKET_"))}
    env.update(variables)
    return env


def with_fds(sockets, args, ours=True, **variables):
    """The daemon with sockets passed as systemd passes them."""
    fds = [s.fileno() for s in sockets]
    if fds:
        variables.setdefault("LISTEN_FDS", str(len(fds)))
    argv = [sys.executable, "-c", PLACE_FDS, "ours" if ours else "not",
            str(len(fds)), *map(str, fds), DAEMON, *args]
    return Daemon(argv, env_with(**variables), pass_fds=fds)


def installed_units(prefix):
    """Installs the build into prefix; the directory of its units, or None
    when this build installs none."""
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix],
                   check=True, capture_output=True, timeout=120)
    units = os.path.join(prefix, "lib/systemd/system")
    return units if os.path.isdir(units) else None


def unit_settings(path):
    """Each key of a unit file and its values, in order."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", "[")):
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def service_command(line, variables, state):
    """An ExecStart= line as systemd runs it: its ${NAME} taken from the
    unit's Environment=, %S as the state directory's parent, $$ as $."""
    line = line.replace("%S", state)
    line = re.sub(r"\$\{(\w+)\}", lambda m: variables[m.group(1)], line)
    return [w.replace("$$", "$") for w in shlex.split(line)]


def unit_environment(settings):
    return dict(v.split("=", 1) for v in settings.get("Environment", []))


class InstalledUnits(unittest.TestCase):
    """The units as cmake --install lays them out."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp()
        cls.units = installed_units(cls.prefix)
        if cls.units is None:
            shutil.rmtree(cls.prefix)
            raise unittest.SkipTest("this build installs no systemd units "
                                    "(WIFILOG_SYSTEMD_UNITS or WIFILOG_INSTALL off)")
        cls.service = unit_settings(os.path.join(cls.units, "wifi_logd.service"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def test_systemd_verifies_every_unit(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is missing (Debian: systemd)")
        # The template as an instance: a template alone is not loaded.
        for unit in UNITS:
            with self.subTest(unit=unit):
                path = os.path.join(self.units, unit.replace("@.", "@wlan0."))
                r = subprocess.run(["systemd-analyze", "verify", path],
                                   capture_output=True, text=True, timeout=60)
                # It warns of settings it ignores, and still succeeds.
                self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_units_carry_the_builds_socket_and_installed_tools(self):
        said = subprocess.run([DAEMON, "--help"], capture_output=True,
                              text=True, check=True).stdout
        build_socket = re.search(r"This build's socket is\n(\S+) ", said).group(1)
        socket_unit = unit_settings(os.path.join(self.units, "wifi_logd.socket"))
        self.assertEqual(socket_unit["ListenStream"], [build_socket])
        self.assertEqual(socket_unit["SocketMode"], ["0666"])
        bridge = unit_settings(os.path.join(self.units, "wifi-log-attach@.service"))
        bin_dir = os.path.join(self.prefix, "bin")
        for unit, tool in ((self.service, "wifi_logd"), (bridge, "wifi_log_send")):
            with self.subTest(tool=tool):
                program = unit["ExecStart"][0].split()[0]
                self.assertEqual(program, os.path.join(bin_dir, tool))
                self.assertTrue(os.access(program, os.X_OK))
        self.assertIn("/run/wpa_supplicant/%i", bridge["ExecStart"][0])

    def test_a_start_keeps_the_last_capture_in_previous(self):
        """The service's ExecStartPre, run as systemd would, in a state
        directory holding what earlier runs left."""
        pre = service_command(self.service["ExecStartPre"][0], {}, "/unused")
        header = b"\xd4\xc3\xb2\xa1" + b"\0" * 20  # a capture with no frame
        frames = header + b"r" * 100
        cases = [
            # (name, files there, files expected after it)
            ("first start", {}, {}),
            ("a run with frames, rotated",
             {"frames.pcap": frames, "frames.pcap.1": frames,
              "previous/frames.pcap": frames, "previous/frames.pcap.2": frames},
             {"previous/frames.pcap": frames, "previous/frames.pcap.1": frames}),
            ("a start that failed at once",
             {"frames.pcap": header, "previous/frames.pcap": frames},
             {"frames.pcap": header, "previous/frames.pcap": frames}),
        ]
        for name, before, after in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as state:
                for rel, data in before.items():
                    os.makedirs(os.path.dirname(os.path.join(state, rel)),
                                exist_ok=True)
                    with open(os.path.join(state, rel), "wb") as f:
                        f.write(data)
                subprocess.run(pre, check=True, timeout=20,
                               env=dict(os.environ, STATE_DIRECTORY=state))
                found = {}
                for d, _, files in os.walk(state):
                    for n in files:
                        with open(os.path.join(d, n), "rb") as f:
                            found[os.path.relpath(os.path.join(d, n), state)] = f.read()
                self.assertEqual(found, after)

    def test_the_service_command_serves_an_activated_socket(self):
        """The daemon run as the unit says, on a socket made by
        systemd-socket-activate: a host delivers, the capture keeps it,
        a daemon started by hand cannot take the name, and the name
        outlives the daemon."""
        if shutil.which("systemd-socket-activate") is None:
            self.skipTest("systemd-socket-activate is missing (Debian: systemd)")
        if not PCAP:
            self.skipTest("wifi_logd built without libpcap: the unit captures")
        fresh_root(ROOT, "^CTRL-EVENT-CONNECTED^\n")
        with tempfile.TemporaryDirectory() as lib:
            os.mkdir(os.path.join(lib, "wifilog"))
            command = service_command(self.service["ExecStart"][0],
                                      unit_environment(self.service), lib)
            command[0] = DAEMON  # the build's, its socket given
            d = Daemon(["systemd-socket-activate", "-l", SOCKET, *command,
                        "--socket", SOCKET])
            try:
                # It starts the daemon at the first connect.
                self.assertTrue(wait_for(lambda: os.path.exists(SOCKET)))
                bound = os.lstat(SOCKET)
                deliver("Before")
                self.assertTrue(d.serving(), d.stderr())
                self.assertIn("wifi_logd: listening on the socket systemd "
                              "passed (fd 3, %s)\n" % SOCKET, d.stderr())
                second = Daemon([DAEMON, "--socket", SOCKET])
                status, said = second.ended()
                self.assertEqual(status, 1, said)
                self.assertIn("a daemon already listens on " + SOCKET, said)
                deliver("After")
                self.assertTrue(wait_for(lambda: d.titles() == ["Before", "After"]),
                                d.titles())
            finally:
                status, said = d.stop()
            self.assertEqual(status, 0, said)
            now = os.lstat(SOCKET)
            self.assertEqual((now.st_dev, now.st_ino), (bound.st_dev, bound.st_ino))
            self.assertFalse(os.path.exists(SOCKET + ".lock"))
            capture = os.path.join(lib, "wifilog/frames.pcap")
            r = subprocess.run([DAEMON, "--decode", capture, "--json"],
                               capture_output=True, text=True, timeout=20)
            self.assertEqual([json.loads(l)["title"] for l in r.stdout.splitlines()],
                             ["Before", "After"], r.stderr)


class PassedSockets(unittest.TestCase):
    """The daemon on sockets the test makes and passes, as a service
    manager would, and keeps."""

    def setUp(self):
        fresh_root(ROOT, "^CTRL-EVENT-CONNECTED^\n")
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()

    def made(self, path=SOCKET, **how):
        s = listening(path, **how)
        self.sockets.append(s)
        return s

    def test_the_queue_outlives_the_daemon(self):
        """What a host sends between two daemons waits in the socket's
        queue for the second; neither daemon removes the name or shuts
        the socket."""
        s = self.made()
        first = with_fds([s], ["--json", "--socket", SOCKET])
        self.assertTrue(first.serving(), first.stderr())
        deliver("First")
        self.assertTrue(wait_for(lambda: first.titles() == ["First"]))
        self.assertEqual(first.stop()[0], 0)
        self.assertTrue(os.path.exists(SOCKET))
        deliver("Between")  # connects: the queue is still there
        second = with_fds([s], ["--json", "--socket", SOCKET])
        try:
            self.assertTrue(second.serving(), second.stderr())
            self.assertTrue(wait_for(lambda: second.titles() == ["Between"]),
                            second.titles())
        finally:
            self.assertEqual(second.stop()[0], 0)
        self.assertFalse(os.path.exists(SOCKET + ".lock"))

    def test_the_served_socket_is_non_blocking_and_close_on_exec(self):
        cases = [
            # (how it is passed, sockets passed, which of them is SOCKET
            #  and must be served, variables)
            ("systemd, one socket", "systemd", 1, 0, {}),
            ("systemd, picked by name", "systemd", 2, 1,
             {"LISTEN_FDNAMES": "other:wifi_log"}),
            ("systemd, by the socket unit's name", "systemd", 3, 0,
             {"LISTEN_FDNAMES": "wifi_logd.socket:x:"}),
            ("Android's init", "android", 1, 0, {}),
        ]
        for name, manager, count, mine, variables in cases:
            with self.subTest(name):
                socks = [self.made(SOCKET if i == mine else
                                   os.path.join(ROOT, "other%d" % i))
                         for i in range(count)]
                served = 3 + mine
                if manager == "systemd":
                    d = with_fds(socks, ["--json", "--socket", SOCKET],
                                 LISTEN_FDS=str(count), **variables)
                else:
                    served = socks[0].fileno()
                    d = Daemon([DAEMON, "--json", "--socket", SOCKET],
                               env_with(ANDROID_SOCKET_wifi_log=str(served)),
                               pass_fds=[served])
                try:
                    self.assertTrue(d.serving(), d.stderr())
                    self.assertIn("passed (fd %d, %s)" % (served, SOCKET),
                                  d.stderr())
                    flags = d.fd_flags(served)
                    self.assertEqual(flags & (os.O_NONBLOCK | os.O_CLOEXEC),
                                     os.O_NONBLOCK | os.O_CLOEXEC)
                    # Those passed and not served are closed (their
                    # numbers may serve the daemon for something else).
                    for i, sock in enumerate(socks):
                        self.assertEqual(d.holds_socket(sock), i == mine)
                    deliver(name[:20])
                    self.assertTrue(wait_for(lambda: d.titles() == [name[:20]]))
                finally:
                    self.assertEqual(d.stop()[0], 0)

    def test_a_socket_where_hosts_do_not_connect_is_said(self):
        """Served, but hosts of this build connect to the socket path."""
        elsewhere = os.path.join(ROOT, "elsewhere")
        d = with_fds([self.made(elsewhere)], ["--socket", SOCKET])
        try:
            self.assertTrue(d.serving(), d.stderr())
        finally:
            status, said = d.stop()
        self.assertEqual(status, 0, said)
        self.assertIn("passed (fd 3, %s)\nwifi_logd: hosts of this build "
                      "connect to %s, not to this socket\n" % (elsewhere, SOCKET),
                      said)

    def test_another_process_sockets_are_ignored(self):
        """LISTEN_FDS for another process: the daemon binds its own name."""
        passed = self.made(os.path.join(ROOT, "not_ours"))
        d = with_fds([passed], ["--json", "--socket", SOCKET], ours=False,
                     LISTEN_PID="1", LISTEN_FDS="1")
        try:
            self.assertTrue(d.serving(), d.stderr())
            self.assertIn("wifi_logd: listening on %s\n" % SOCKET, d.stderr())
            deliver("Own")
            self.assertTrue(wait_for(lambda: d.titles() == ["Own"]))
        finally:
            self.assertEqual(d.stop()[0], 0)
        self.assertFalse(os.path.exists(SOCKET))  # its own, removed

    def test_what_cannot_be_served_is_refused(self):
        other = os.path.join(ROOT, "other")
        cases = [
            # (name, sockets to make (path, type, listening), variables,
            #  the reason said)
            ("a count that is no number", [(other, socket.SOCK_STREAM, True)],
             {"LISTEN_FDS": "abc"}, "LISTEN_FDS=abc"),
            ("names that do not match the count",
             [(other, socket.SOCK_STREAM, True)],
             {"LISTEN_FDS": "1", "LISTEN_FDNAMES": "a:b"}, "LISTEN_FDNAMES=a:b"),
            ("a datagram socket", [(other, socket.SOCK_DGRAM, False)],
             {"LISTEN_FDS": "1"}, "(fd 3, %s): a datagram socket" % other),
            ("a socket not listening", [(other, socket.SOCK_STREAM, False)],
             {"LISTEN_FDS": "1"}, "(fd 3, %s): not listening" % other),
            ("two sockets without names",
             [(other, socket.SOCK_STREAM, True),
              (other + "2", socket.SOCK_STREAM, True)],
             {"LISTEN_FDS": "2"},
             "systemd passed 2 sockets (named unknown, unknown) and none "
             "named wifi_log"),
            ("two sockets of the chosen name",
             [(other, socket.SOCK_STREAM, True),
              (other + "2", socket.SOCK_STREAM, True)],
             {"LISTEN_FDS": "2", "LISTEN_FDNAMES": "wifi_log:wifi_log"},
             "2 sockets named wifi_log"),
            ("Android's init: no number", [],
             {"ANDROID_SOCKET_wifi_log": "x3"}, "ANDROID_SOCKET_wifi_log=x3"),
            ("both managers at once", [(other, socket.SOCK_STREAM, True)],
             {"LISTEN_FDS": "1", "ANDROID_SOCKET_wifi_log": "3"},
             "both systemd (LISTEN_FDS) and Android's init"),
            ("a process id that is no number",
             [(other, socket.SOCK_STREAM, True)],
             {"LISTEN_PID": "me", "LISTEN_FDS": "1"}, "LISTEN_PID=me"),
        ]
        for name, made, variables, reason in cases:
            with self.subTest(name):
                socks = [self.made(path, kind=kind, listen=listen)
                         for path, kind, listen in made]
                d = with_fds(socks, ["--socket", SOCKET],
                             ours="LISTEN_PID" not in variables, **variables)
                status, said = d.ended()
                self.assertEqual(status, 1, said)
                self.assertIn(reason, said)
                self.assertFalse(os.path.lexists(SOCKET))
                self.assertFalse(os.path.lexists(SOCKET + ".lock"))
                for s in socks:
                    s.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
