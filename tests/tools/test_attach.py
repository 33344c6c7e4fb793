"""wifi_log_send attach and supplicant against a stand-in supplicant: a
datagram control socket that answers as the real one does (OK to ATTACH and
DETACH, PONG to PING) and sends each event to every client attached to it
as the real one does: without waiting, dropping it when the client's queue
is full, and detaching a client after more than 10 drops in a row. The real
programs are tested in test_real_supplicant.py.

usage: test_attach.py DAEMON HOST ROOT [unittest arguments]"""

import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tool_test import JsonDaemon, contents, fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
LISTED = ["CTRL-EVENT-CONNECTED", "CTRL-EVENT-DISCONNECTED", "CTRL-EVENT-TERMINATING",
          "CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-EAP-PEER-CERT",
          "CTRL-EVENT-SSID-TEMP-DISABLED", "P2P-DEVICE-FOUND", "P2P-GROUP-STARTED"]
# What the bridge must do at once takes it well under this; what it would
# do by its fallback retry (2 s) or a keep-alive takes longer.
AT_ONCE = 1.5
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z wifi_log_send: ")


def stopped(pid):
    """Whether the process is stopped by a signal (its state in /proc)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class FakeSupplicant:
    """A control socket at path. answer: the reply to ATTACH ("OK", another
    reply, or None for silence)."""

    def __init__(self, path, answer="OK"):
        self.path, self.answer = path, answer
        self.commands, self.clients = [], {}  # client address: drops in a row
        self.delivered, self.dropped, self.detached = 0, 0, 0
        self.lock = threading.Lock()
        self.dead = False
        self.reading = threading.Event()
        self.reading.set()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            self.reading.wait()
            try:
                data, addr = self.sock.recvfrom(4096)
            except OSError:
                return
            if self.dead:
                return
            self.commands.append(data.decode())
            # The reply goes before any event sent after the command took
            # effect, as from the supplicant's one thread: held under the
            # lock that send() takes.
            with self.lock:
                reply = None
                if data == b"ATTACH":
                    self.clients.setdefault(addr, 0)
                    reply = self.answer
                elif data == b"DETACH":
                    self.clients.pop(addr, None)
                    reply = "OK"
                elif data == b"PING":
                    reply = "PONG"
                if reply is not None and addr:
                    try:
                        self.sock.sendto(reply.encode() + b"\n", addr)
                    except OSError:
                        pass

    def send(self, message):
        """Sends message to every attached client as the supplicant does."""
        with self.lock:
            for addr in list(self.clients):
                try:
                    self.sock.sendto(message, socket.MSG_DONTWAIT, addr)
                    self.clients[addr] = 0
                    self.delivered += 1
                except BlockingIOError:
                    self.dropped += 1
                    self.clients[addr] += 1
                    if self.clients[addr] > 10:
                        del self.clients[addr]
                        self.detached += 1
                except OSError:
                    pass

    def attached(self):
        with self.lock:
            return bool(self.clients)

    def forget(self):
        """Detaches every client without a word."""
        with self.lock:
            self.clients.clear()

    def hang(self):
        """Stops reading and fills its own queue, as a stopped supplicant."""
        self.reading.clear()
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        filler.setblocking(False)
        try:
            while True:
                filler.sendto(b"PING", self.path)
        except OSError:
            pass
        filler.close()

    def resume(self):
        self.reading.set()

    def kill(self):
        """Gone as at SIGKILL: its socket is left behind, and a send to it
        is refused from now on. The thread reading it ends first: a socket
        closed while a thread waits in recvfrom on it stays open until that
        call returns, so a client's next send would still go through."""
        self.dead = True
        self.reading.set()
        try:
            self.sock.shutdown(socket.SHUT_RD)  # wakes the waiting recvfrom
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()

    def stop(self):
        self.kill()
        if os.path.exists(self.path):
            os.unlink(self.path)


class Daemon(JsonDaemon):
    def __init__(self):
        super().__init__(DAEMON, SOCKET)

    def events(self):
        return [r["event"] for r in self.records() if r["logtype"] == 0]

    def timeline(self):
        """Events and the bridge's own reports, in the daemon's order."""
        return [r["event"] if r["logtype"] == 0 else "attach: " + r["msg"]
                for r in self.records() if r["logtype"] == 0 or r["title"] == "attach"]


class Bridge:
    def __init__(self, *args, preexec_fn=None):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [HOST, "attach"] + list(args), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self.err, preexec_fn=preexec_fn)

    def said(self):
        return contents(self.err).decode()

    def says(self, text, timeout=10):
        return wait_for(lambda: text in self.said(), timeout)

    def own_lines(self):
        """Its own lines, without the library's system log lines."""
        return [l for l in self.said().splitlines() if "wifi_log_send: " in l]

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=20)


class Attach(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^" + "^".join(LISTED) + "^")
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)
        self.ctrl_dir = os.path.join(self.dir, "ctrl")
        os.mkdir(self.ctrl_dir)
        self.ctrl = os.path.join(self.ctrl_dir, "wlan0")
        self.daemon = Daemon()
        self.addCleanup(self.daemon.stop)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def bridge(self, *args, **kw):
        b = Bridge(*(args or (self.ctrl,)), **kw)
        self.addCleanup(b.stop)
        return b

    def supplicant(self, path=None, **kw):
        sup = FakeSupplicant(path or self.ctrl, **kw)
        self.addCleanup(sup.stop)
        return sup

    def attached(self, b, sup, text="attached", timeout=10):
        self.assertTrue(b.says(text, timeout), b.said())
        self.assertTrue(wait_for(sup.attached, timeout), sup.commands)

    def filed(self, event, timeout=10):
        return wait_for(lambda: event in self.daemon.events(), timeout)

    def assert_filed_at_once(self, sup, event, b):
        """event, sent now, is filed at once."""
        sup.send(b"<3>" + event.encode())
        self.assertTrue(self.filed("wlan0 " + event, AT_ONCE),
                        (self.daemon.events(), b.said(), sup.commands))

    def test_events_are_filed_replies_are_not_and_hostile_ones_pass(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        for message in (b"<3>CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03",
                        b"OK\n", b"PONG\n", b"no <", b"<", b"<99999999999>",
                        b"<3>" + b"x" * 4093, b"<3>CTRL-EVENT-DISCONNECTED \0hidden",
                        b"<3>\xff\xfe CTRL-EVENT-CONNECTED", b"<3>CTRL-EVENT-SCAN-STARTED ",
                        b"IFNAME=p2p0 <3>P2P-GROUP-STARTED p2p0-0 GO",
                        b"<3>CTRL-EVENT-EAP-SUCCESS done"):
            sup.send(message)
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-EAP-SUCCESS done"),
                        self.daemon.events())
        self.assertEqual(self.daemon.events(), [
            "wlan0 CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03",
            "wlan0 CTRL-EVENT-DISCONNECTED ",
            "p2p0 P2P-GROUP-STARTED p2p0-0 GO",
            "wlan0 CTRL-EVENT-EAP-SUCCESS done"])
        self.assertIsNone(b.proc.poll())
        self.assertEqual(set(sup.commands), {"ATTACH"})

    # Text that only holds the name of the supplicant's end ends nothing.
    LOOKALIKES = [
        "CTRL-EVENT-EAP-PEER-CERT depth=0 subject='/CN=radius CTRL-EVENT-TERMINATING x' "
        "hash=00",
        'CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid="lab CTRL-EVENT-TERMINATING" '
        "auth_failures=1 duration=10 reason=WRONG_KEY",
        "P2P-DEVICE-FOUND 02:00:00:00:00:01 p2p_dev_addr=02:00:00:00:00:01 "
        "name='phone CTRL-EVENT-TERMINATING'",
    ]

    def test_restarts_and_stalls_are_followed_at_once(self):
        """A row per way a supplicant goes, stalls or comes back: after it,
        the next event is filed at once."""
        rows = [
            ("text that only looks like the end", self.row_lookalike_end),
            ("killed, and a new one started at once", self.row_killed_and_restarted),
            ("a new socket moved over the old one", self.row_replaced_at_once),
            ("events while it is attached again", self.row_events_while_reattaching),
            ("its directory removed, then back", self.row_directory_removed),
            ("its directory missing at the start", self.row_directory_missing_at_start),
            ("one supplicant hung, another one's events", self.row_one_hung),
            ("one supplicant hung as the bridge starts", self.row_hung_at_start),
            ("the whole tree removed, round after round", self.row_tree_removed),
            ("--once started before its supplicant", self.row_once_before_supplicant),
            ("detached without a word", self.row_detached_without_a_word),
        ]
        for name, row in rows:
            with self.subTest(row=name):
                self.doCleanups()
                self.setUp()
                row()

    def row_lookalike_end(self):
        sup = self.supplicant()
        b = self.bridge("--once", self.ctrl)
        self.attached(b, sup)
        for text in self.LOOKALIKES:
            sup.send(b"<3>" + text.encode())
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED - after the lookalikes", b)
        self.assertEqual(self.daemon.events()[:3], ["wlan0 " + t for t in self.LOOKALIKES])
        self.assertNotIn("terminated", b.said())
        self.assertIsNone(b.proc.poll(), "--once must not take them for the end")

    def row_killed_and_restarted(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.kill()
        os.unlink(self.ctrl)  # the new supplicant's bind takes the name anew
        new = self.supplicant()
        self.attached(b, new, "supplicant back; attached", AT_ONCE)
        self.assert_filed_at_once(new, "CTRL-EVENT-EAP-SUCCESS new session", b)

    def row_replaced_at_once(self):
        # The name never goes: a new socket is moved over the old one.
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.kill()
        new = self.supplicant(self.ctrl + ".new")
        os.rename(new.path, self.ctrl)
        new.path = self.ctrl
        self.attached(b, new, "supplicant back; attached", AT_ONCE)
        self.assertIn("a new socket at its name", b.said())
        self.assert_filed_at_once(new, "CTRL-EVENT-EAP-SUCCESS new session", b)

    def row_events_while_reattaching(self):
        # The supplicant stops answering (but keeps the client attached):
        # the bridge finds it gone; what it then sends is still filed.
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.answer = None
        self.assertTrue(b.says("no answer to ATTACH", 10), b.said())
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED - while found gone", b)
        sup.answer = "OK"
        self.assertTrue(b.says("supplicant back; attached", 10), b.said())
        self.assert_filed_at_once(sup, "CTRL-EVENT-DISCONNECTED after", b)

    def row_directory_removed(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.send(b"<3>CTRL-EVENT-TERMINATING ")
        self.assertTrue(b.says("supplicant terminated"), b.said())
        sup.stop()
        os.rmdir(self.ctrl_dir)
        for round in range(2):  # the watch must come back each time
            time.sleep(0.3)
            os.mkdir(self.ctrl_dir)
            new = FakeSupplicant(self.ctrl)
            self.assertTrue(wait_for(new.attached, AT_ONCE), (round, b.said()))
            self.assert_filed_at_once(new, "CTRL-EVENT-CONNECTED round %d" % round, b)
            new.send(b"<3>CTRL-EVENT-TERMINATING ")
            self.assertTrue(wait_for(lambda: "\n".join(b.own_lines()).count("terminated")
                                     == round + 2), b.said())
            new.stop()
            os.rmdir(self.ctrl_dir)
        self.assertIsNone(b.proc.poll())

    def row_directory_missing_at_start(self):
        os.rmdir(self.ctrl_dir)
        deep = os.path.join(self.ctrl_dir, "sub", "wlan0")
        b = self.bridge(self.ctrl, deep)
        self.assertTrue(b.says("no supplicant yet"), b.said())
        time.sleep(0.3)
        os.makedirs(os.path.dirname(deep))
        for path in (self.ctrl, deep):
            sup = self.supplicant(path)
            self.attached(b, sup, path + ": attached", AT_ONCE)
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED deep", b)

    def row_one_hung(self):
        other = os.path.join(self.ctrl_dir, "p2p0")
        hung, sup = self.supplicant(), self.supplicant(other)
        b = self.bridge(self.ctrl, other)
        self.attached(b, hung, self.ctrl + ": attached")
        self.attached(b, sup, other + ": attached")
        hung.hang()
        time.sleep(6)  # long enough for keep-alives to go to the hung one
        for i in range(3):
            sup.send(b"<3>CTRL-EVENT-CONNECTED p2p %d" % i)
        self.assertTrue(wait_for(lambda: len([e for e in self.daemon.events()
                                              if " p2p " in e]) == 3, AT_ONCE),
                        (self.daemon.events(), b.said()))
        hung.resume()

    def row_hung_at_start(self):
        other = os.path.join(self.ctrl_dir, "p2p0")
        hung, sup = self.supplicant(answer=None), self.supplicant(other)
        b = self.bridge(self.ctrl, other)
        self.attached(b, sup, other + ": attached")
        self.assertTrue(b.says(self.ctrl + ": no OK to ATTACH within 2 s"), b.said())
        for i in range(3):
            sup.send(b"<3>CTRL-EVENT-CONNECTED p2p %d" % i)
        self.assertTrue(self.filed("p2p0 CTRL-EVENT-CONNECTED p2p 2"), b.said())
        self.assertIsNone(b.proc.poll(), "a stopped supplicant is waited for")
        hung.answer = "OK"  # it resumes
        self.assertTrue(b.says(self.ctrl + ": attached", 10), b.said())
        self.assert_filed_at_once(hung, "CTRL-EVENT-CONNECTED resumed", b)

    def row_tree_removed(self):
        top = os.path.join(self.dir, "top")
        path = os.path.join(top, "a", "b", "run", "wlan0")
        b = self.bridge(path)
        self.assertTrue(b.says("no supplicant yet"), b.said())
        for round in range(10):
            os.makedirs(os.path.dirname(path))
            sup = FakeSupplicant(path)
            self.assertTrue(wait_for(sup.attached, AT_ONCE), (round, b.said()))
            sup.send(b"<3>CTRL-EVENT-TERMINATING ")
            self.assertTrue(wait_for(lambda: "\n".join(b.own_lines()).count(
                "terminated") == round + 1), b.said())
            sup.kill()  # its socket stays bound while the tree goes
            shutil.rmtree(top)

    def crowded_cpu(self):
        """Where there are CPUs to spare: a function that puts a process
        (0: the caller), at the lowest priority, on a CPU kept busy by a
        loop of ours, so that it is often held up between any two of its
        steps, and slow; uncrowd() ends the loop."""
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 3:
            return None
        cpu = {cpus[-1]}
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                preexec_fn=lambda: os.sched_setaffinity(0, cpu))
        self.uncrowd = busy.kill
        self.addCleanup(busy.wait)
        self.addCleanup(busy.kill)

        def crowd(pid=0):
            os.sched_setaffinity(pid, cpu)
            os.setpriority(os.PRIO_PROCESS, pid, 19)
        return crowd

    def test_sockets_made_as_their_directory_comes_are_attached_once(self):
        """Two supplicants' sockets bound one after the other the moment
        their directories are made, round after round: the bridge may find
        a socket by stat before it reads that socket's own creation, which
        must then not pass for a new supplicant (that would attach again,
        and a TERMINATING that follows would go unsaid). Nor may the
        removal, looked at after the bridge last read the socket, be
        taken as the end before the TERMINATING sent just before it. The
        races are narrow: the bridge runs on a crowded CPU, many rounds
        (WIFILOG_ATTACH_ROUNDS takes more)."""
        rounds = int(os.environ.get("WIFILOG_ATTACH_ROUNDS", "40"))
        top = os.path.join(self.dir, "top")
        paths = [os.path.join(top, "a", "run", name) for name in ("p2p0", "wlan0")]
        b = self.bridge(*paths, preexec_fn=self.crowded_cpu())
        self.assertTrue(b.says("no supplicant yet"), b.said())
        for round in range(rounds):
            os.makedirs(os.path.dirname(paths[0]))
            sups = [FakeSupplicant(path) for path in paths]
            for sup in sups:
                self.assertTrue(wait_for(sup.attached, AT_ONCE), (round, b.said()))
                sup.send(b"<3>CTRL-EVENT-TERMINATING ")
                sup.stop()  # its socket goes with it, as the supplicant's does
            said = lambda: "\n".join(b.own_lines()).count("terminated") == 2 * (round + 1)
            self.assertTrue(wait_for(said, 5), (round, b.said()))
            shutil.rmtree(top)
        self.assertNotIn("a new socket at its name", b.said())

    def row_once_before_supplicant(self):
        b = self.bridge("--once", self.ctrl)
        self.assertTrue(b.says("no supplicant yet"), b.said())
        time.sleep(2.5)  # past the fallback retry
        self.assertIsNone(b.proc.poll(), "--once waits for a first attach")
        sup = self.supplicant()
        self.attached(b, sup, "attached", AT_ONCE)
        sup.send(b"<3>CTRL-EVENT-TERMINATING ")
        self.assertEqual(b.proc.wait(timeout=10), 0)
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-TERMINATING "))

    def row_detached_without_a_word(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.forget()
        # One keep-alive interval (1 s) later, it is attached again.
        self.assertTrue(wait_for(sup.attached, 1 + AT_ONCE), sup.commands)
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED after the detach", b)

    def test_a_stalled_daemon_loses_no_event_at_the_supplicant(self):
        """2000 events a second, sent as the supplicant sends them, while the
        daemon stops reading for 500 ms: every one arrives."""
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        total, rate = 2000, 2000.0
        start, stopped = time.monotonic(), None
        for i in range(total):
            if i == 400:
                self.daemon.proc.send_signal(signal.SIGSTOP)
                stopped = time.monotonic()
            if stopped and time.monotonic() - stopped >= 0.5:
                self.daemon.proc.send_signal(signal.SIGCONT)
                stopped = None
            sup.send(b"<3>CTRL-EVENT-CONNECTED %d" % i)
            delay = start + (i + 1) / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        if stopped:
            self.daemon.proc.send_signal(signal.SIGCONT)
        self.assertTrue(wait_for(lambda: len(self.daemon.events()) == total, 20),
                        (len(self.daemon.events()), sup.dropped, b.said()))
        self.assertEqual((sup.dropped, sup.detached), (0, 0))
        self.assertEqual(self.daemon.events(),
                         ["wlan0 CTRL-EVENT-CONNECTED %d" % i for i in range(total)])

    def test_what_its_full_queue_gives_up_is_counted_and_said(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        self.daemon.proc.send_signal(signal.SIGSTOP)
        # A flood, paced so that the bridge reads it all, until its queue
        # (16384 events) is full.
        start, rate, i = time.monotonic(), 20000.0, 0
        while i < 200000 and "the bridge's queue is full" not in b.said():
            sup.send(b"<3>CTRL-EVENT-CONNECTED %d" % i)
            i += 1
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        self.assertTrue(b.says("the bridge's queue is full"), b.said())
        for _ in range(100):  # given up, and counted
            sup.send(b"<3>CTRL-EVENT-CONNECTED %d" % i)
            i += 1
        self.daemon.proc.send_signal(signal.SIGCONT)
        # The queue drains, then takes events again.
        self.assertTrue(wait_for(lambda: len(self.daemon.events()) >= 16384, 30))
        self.assertTrue(wait_for(sup.attached, 5))  # if the flood had it dropped
        sup.send(b"<3>CTRL-EVENT-CONNECTED last")
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-CONNECTED last", 30), b.said())
        said = re.findall(r"gave up (\d+) events", "\n".join(b.own_lines()))
        reported = [r["msg"] for r in self.daemon.records() if r["logtype"] == 1]
        self.assertEqual(len(said), 1, b.said())
        self.assertIn("gave up %s events" % said[0], "\n".join(reported))
        # What reached the bridge was filed or counted as given up.
        self.assertEqual(len(self.daemon.events()) + int(said[0]), sup.delivered,
                         (sup.dropped, said))

    def test_a_queue_full_by_turns_is_said_at_most_once_a_second(self):
        """A flood faster than a daemon held to a crowded CPU takes it: the
        queue drains a little and fills again, over and over. The count of
        what it gives up is said at most once a second (and once more at
        the end), and the counts add up to all that was given up."""
        sup = self.supplicant()
        started = time.monotonic()
        b = self.bridge()
        self.attached(b, sup)
        crowd = self.crowded_cpu()
        if crowd is None:
            self.skipTest("needs 3 CPUs, to crowd the daemon on one of them")
        crowd(self.daemon.proc.pid)
        start, rate, i = time.monotonic(), 20000.0, 0
        while time.monotonic() - start < 4:
            sup.send(b"<3>CTRL-EVENT-CONNECTED %d" % i)
            i += 1
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        self.uncrowd()
        self.assertTrue(wait_for(sup.attached, 5))  # if the flood had it dropped

        def last_filed():  # sent again while the queue is still full
            sup.send(b"<3>CTRL-EVENT-CONNECTED last")
            return self.filed("wlan0 CTRL-EVENT-CONNECTED last", 0.5)
        self.assertTrue(wait_for(last_filed, 30), b.said())
        self.assertEqual(b.stop(), 0, b.said())
        run = time.monotonic() - started

        own = "\n".join(b.own_lines())
        said = [int(n) for n in re.findall(r"gave up (\d+) events", own)]
        in_all = re.findall(r"(\d+) events given up in all", own)
        self.assertGreater(len(said), 1, "the flood must give up events by turns: " + own)
        self.assertLessEqual(len(said), int(run) + 2, (run, said))
        self.assertEqual([sum(said)], [int(n) for n in in_all], own)
        reported = [int(n) for r in self.daemon.records() if r["logtype"] == 1
                    for n in re.findall(r"gave up (\d+) events", r["msg"])]
        self.assertEqual(reported, said)
        self.assertEqual(len(self.daemon.events()) + sum(said), sup.delivered)

    def test_a_killed_bridges_client_socket_is_taken_over_at_the_next_start(self):
        """--client-dir: the client socket is named by the interface, so a
        bridge killed with SIGKILL leaves a socket that the next one
        removes and binds again; the supplicant keeps one registration."""
        client_dir = os.path.join(self.dir, "clients")
        os.mkdir(client_dir)
        client = os.path.join(client_dir, "wlan0")
        sup = self.supplicant()
        killed = self.bridge("--client-dir", client_dir, self.ctrl)
        self.attached(killed, sup)
        self.assertEqual(list(sup.clients), [client])
        killed.stop(signal.SIGKILL)
        self.assertTrue(stat.S_ISSOCK(os.lstat(client).st_mode), "SIGKILL leaves it")

        b = self.bridge("--client-dir", client_dir, self.ctrl)
        self.attached(b, sup)
        self.assertIn(client + ": removed a client socket that nobody serves", b.said())
        self.assertEqual(list(sup.clients), [client])
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED - to the next bridge", b)
        self.assertEqual(b.stop(), 0, b.said())
        self.assertEqual(os.listdir(client_dir), [], "its socket goes, the directory stays")

    def test_a_client_dir_it_cannot_use_is_refused(self):
        client_dir = os.path.join(self.dir, "clients")
        os.mkdir(client_dir)
        sup = self.supplicant()
        running = self.bridge("--client-dir", client_dir, self.ctrl)
        self.attached(running, sup)
        other_dir = os.path.join(self.dir, "other")
        os.mkdir(other_dir)
        with open(os.path.join(other_dir, "wlan0"), "w") as f:
            f.write("x")
        rows = [
            # --client-dir, the status, what it says
            (client_dir, 1, "is the client socket of a running process"),
            (other_dir, 1, "is there and is no socket"),
            (os.path.join(self.dir, "missing"), 2, "is no directory"),
        ]
        for client_dir_given, status, said in rows:
            with self.subTest(said=said):
                r = subprocess.run([HOST, "attach", "--client-dir", client_dir_given, self.ctrl],
                                   capture_output=True, text=True, timeout=20,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(said, r.stderr)
        self.assertEqual(len(sup.clients), 1)
        self.assert_filed_at_once(sup, "CTRL-EVENT-CONNECTED - still the first one's", running)
        self.assertTrue(os.path.exists(os.path.join(other_dir, "wlan0")), "left alone")

    def test_interfaces_the_library_never_matches(self):
        ctrl = os.path.join(self.ctrl_dir, "wlp2s0")
        rows = [
            # args, the event filed, its force flag, whether it says so
            ([], None, None, True),
            (["--as", "wlan0"], "wlan0 CTRL-EVENT-CONNECTED - x", 0, False),
            (["--force"], "wlp2s0 CTRL-EVENT-CONNECTED - x", 1, False),
        ]
        for args, filed, force, warns in rows:
            with self.subTest(args=args):
                sup = FakeSupplicant(ctrl)
                b = Bridge(*(args + [ctrl]))
                try:
                    self.attached(b, sup)
                    sup.send(b"<3>CTRL-EVENT-CONNECTED - x")
                    sup.send(b"<3>CTRL-EVENT-CONNECTED - y")
                    sup.send(b"<3>CTRL-EVENT-EAP-SUCCESS end")
                    if filed is None:
                        self.assertTrue(b.says("interface wlp2s0:"), b.said())
                        time.sleep(0.5)
                        self.assertEqual(self.daemon.events(), [])
                    else:
                        self.assertTrue(self.filed(filed), self.daemon.events())
                        record = [r for r in self.daemon.records()
                                  if r.get("event") == filed][0]
                        self.assertEqual(record["force"], force)
                    self.assertEqual("\n".join(b.own_lines()).count("interface wlp2s0:"),
                                     1 if warns else 0, b.said())
                    if warns:
                        self.assertIn("--as", b.said())
                finally:
                    b.stop()
                    sup.stop()
                    self.restart_daemon()

    def restart_daemon(self):
        """A daemon with nothing in its output yet."""
        self.daemon.stop()
        self.daemon = Daemon()
        self.addCleanup(self.daemon.stop)

    def refusal(self, path, as_nobody=False):
        """The bridge's run on path, and how long it took."""
        who = dict(user="nobody", group="nogroup", extra_groups=[]) if as_nobody else {}
        start = time.monotonic()
        r = subprocess.run([HOST, "attach", path], capture_output=True, text=True,
                           timeout=20, stdin=subprocess.DEVNULL, **who)
        return r, time.monotonic() - start

    def test_what_it_can_never_use_is_refused_with_its_cause(self):
        regular = os.path.join(self.ctrl_dir, "file")
        with open(regular, "w") as f:
            f.write("x")
        stream = os.path.join(self.ctrl_dir, "stream")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(stream)
        listener.listen()
        self.addCleanup(listener.close)
        failing = self.supplicant(os.path.join(self.ctrl_dir, "failing"), answer="FAIL")
        sup = self.supplicant()
        rows = [
            (regular, "not a socket"),
            (stream, "a socket of another type"),
            (self.ctrl_dir, "a directory; name a socket inside it: " +
             ", ".join(os.path.join(self.ctrl_dir, n)
                       for n in ("failing", "stream", "wlan0"))),
            (self.ctrl_dir + "/", "a directory"),
            (os.path.join(regular, "wlan0"), "a file on its path is not a directory"),
            (failing.path, "answers FAIL to ATTACH: not a supplicant's control socket"),
        ]
        for path, cause in rows:
            with self.subTest(path=path):
                r, took = self.refusal(path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(path + ": " + cause, r.stderr)
                self.assertRegex(r.stderr.splitlines()[-1], STAMP)
                self.assertLess(took, AT_ONCE, "waits for what never comes")
        for args in (["attach"], ["attach", "--bogus", self.ctrl],
                     ["attach", "--as", "", self.ctrl], ["attach", "--as", "a b", self.ctrl],
                     ["supplicant", "extra"]):
            with self.subTest(args=args):
                r = subprocess.run([HOST] + args, capture_output=True, text=True,
                                   timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage:", r.stderr)

    def test_a_socket_it_may_not_use_names_its_owner(self):
        sup = self.supplicant()
        os.chmod(self.ctrl, 0o770)
        root = os.geteuid() == 0  # root may use any socket: run as nobody
        if root:
            try:
                subprocess.run([HOST, "--version"], capture_output=True, timeout=20,
                               user="nobody", group="nogroup", extra_groups=[])
            except PermissionError:
                self.skipTest("nobody may not run %s here (a private build "
                              "directory), so no socket can be refused to it" % HOST)
        if not root:
            os.chmod(self.ctrl, 0)
        owner = pwd.getpwuid(os.stat(self.ctrl).st_uid).pw_name
        r, took = self.refusal(self.ctrl, as_nobody=root)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(self.ctrl + ": permission denied: the socket is owned by " + owner,
                      r.stderr)
        self.assertIn("ctrl_interface_group", r.stderr)
        self.assertLess(took, AT_ONCE)

    def test_its_own_state_is_on_the_timeline_and_signals_leave_nothing(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        sup.send(b"<3>CTRL-EVENT-CONNECTED first")
        sup.send(b"<3>CTRL-EVENT-TERMINATING ")
        self.assertTrue(b.says("terminated"))
        sup.stop()
        sup = self.supplicant()
        self.attached(b, sup, "supplicant back; attached")
        for sig in (signal.SIGPIPE, signal.SIGUSR1):
            b.proc.send_signal(sig)
        sup.send(b"<3>CTRL-EVENT-CONNECTED second")
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-CONNECTED second"), b.said())
        self.assertIsNone(b.proc.poll(), "SIGPIPE and SIGUSR1 must not end it")
        p = "wlan0: "  # the socket's file name: a report holds 100 bytes
        self.assertEqual(self.daemon.timeline(), [
            "attach: " + p + "attached",
            "wlan0 CTRL-EVENT-CONNECTED first",
            "wlan0 CTRL-EVENT-TERMINATING ",
            "attach: " + p + "supplicant terminated; waiting for it to come back",
            "attach: " + p + "supplicant back; attached",
            "wlan0 CTRL-EVENT-CONNECTED second"])
        for line in b.own_lines():
            self.assertRegex(line, STAMP)
        self.assertEqual(b.stop(), 0)
        self.assertFalse(sup.attached())
        for sig in (signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
            with self.subTest(signal=sig):
                sup.commands.clear()
                b = Bridge(self.ctrl)
                self.attached(b, sup)
                client = [c for c in sup.clients][0]
                self.assertEqual(b.stop(sig), 0, b.said())
                self.assertEqual(sup.commands[-1], "DETACH")
                self.assertFalse(sup.attached())
                self.assertFalse(os.path.exists(os.path.dirname(client)))

    def test_a_stop_while_the_daemon_is_stalled_ends_it_all_the_same(self):
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        self.daemon.proc.send_signal(signal.SIGSTOP)
        # Enough to fill the connection's socket buffer, so a report blocks.
        for i in range(3000):
            sup.send(b"<3>CTRL-EVENT-CONNECTED " + b"x" * 600 + b" %d" % i)
            if i % 50 == 0:
                time.sleep(0.005)
        time.sleep(0.5)
        client = [c for c in sup.clients][0]
        self.assertEqual(b.stop(), 1)
        self.assertIn("records left unfiled", b.said())
        self.assertEqual(sup.commands[-1], "DETACH")
        self.assertFalse(os.path.exists(os.path.dirname(client)))

    def test_a_stop_takes_what_a_killed_supplicant_sent_last(self):
        """An event still unread when its supplicant dies and the bridge is
        stopped is filed: taken before the DETACH, whose send to a socket
        nobody serves would make the kernel throw it away."""
        sup = self.supplicant()
        b = self.bridge()
        self.attached(b, sup)
        b.proc.send_signal(signal.SIGSTOP)
        self.assertTrue(wait_for(lambda: stopped(b.proc.pid), 5))
        sup.send(b"<3>CTRL-EVENT-DISCONNECTED bssid=01:80:c2:00:00:03 reason=3")
        sup.kill()  # its socket file stays: no removal to read
        b.proc.send_signal(signal.SIGTERM)
        b.proc.send_signal(signal.SIGCONT)
        self.assertEqual(b.proc.wait(timeout=20), 0, b.said())
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-DISCONNECTED bssid=01:80:c2:00:00:03 "
                                   "reason=3", AT_ONCE), (self.daemon.events(), b.said()))

    def test_supplicant_output_is_filed_in_the_library_form(self):
        printed = ("Successfully initialized wpa_supplicant\n"
                   "wlan0: CTRL-EVENT-EAP-SUCCESS EAP authentication completed successfully\n"
                   "1766534400.123456: wlan0: CTRL-EVENT-CONNECTED - Connection to "
                   "01:80:c2:00:00:03 completed [id=0 id_str=]\n"
                   "p2p-dev-wlan0: P2P-GROUP-STARTED p2p-wlan0-0 GO\n")
        r = subprocess.run([HOST, "supplicant"], input=printed, capture_output=True,
                           text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.filed("wlan0 CTRL-EVENT-CONNECTED - Connection to "
                                   "01:80:c2:00:00:03 completed [id=0 id_str=]"))
        self.assertEqual(self.daemon.events()[0],
                         "wlan0 CTRL-EVENT-EAP-SUCCESS EAP authentication "
                         "completed successfully")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
