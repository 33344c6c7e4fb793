"""wifi_log_send attach and supplicant against a stand-in supplicant: a
datagram control socket that answers as the real one does (OK to ATTACH
and DETACH, PONG to PING) and sends events to the client attached to it.
The real programs are tested in test_real_supplicant.py.

usage: test_attach.py DAEMON HOST ROOT [unittest arguments]"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tool_test import fresh_root, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")
LISTED = ["CTRL-EVENT-CONNECTED", "CTRL-EVENT-DISCONNECTED",
          "CTRL-EVENT-TERMINATING", "CTRL-EVENT-EAP-SUCCESS", "P2P-GROUP-STARTED"]


class FakeSupplicant:
    """A control socket at path. answer: "OK" (a supplicant), or another
    reply, or None for silence; pong: whether PING is answered."""

    def __init__(self, path, answer="OK", pong=True):
        self.path, self.answer, self.pong = path, answer, pong
        self.commands, self.client = [], None
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                data, addr = self.sock.recvfrom(4096)
            except OSError:
                return
            self.commands.append(data.decode())
            reply = None
            if data in (b"ATTACH", b"DETACH"):
                self.client = addr
                reply = self.answer
            elif data == b"PING" and self.pong:
                reply = "PONG"
            if reply is not None:
                try:
                    self.sock.sendto(reply.encode() + b"\n", addr)
                except OSError:
                    pass

    def send(self, message):
        self.sock.sendto(message, self.client)

    def stop(self):
        self.sock.close()
        os.unlink(self.path)


class Daemon:
    def __init__(self):
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen([DAEMON, "--json", "--socket", SOCKET],
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=self.err)
        assert wait_for(lambda: b"listening on" in self._read(self.err))

    @staticmethod
    def _read(f):
        f.seek(0)
        return f.read()

    def events(self):
        return [json.loads(l)["event"]
                for l in self._read(self.out).decode().splitlines()]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


class Bridge:
    def __init__(self, *ctrls, once=False):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [HOST, "attach"] + (["--once"] if once else []) + list(ctrls),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)

    def said(self):
        self.err.seek(0)
        return self.err.read().decode()

    def says(self, text, timeout=10):
        return wait_for(lambda: text in self.said(), timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=20)


class Attach(unittest.TestCase):
    def setUp(self):
        fresh_root(ROOT, "^" + "^".join(LISTED) + "^")
        self.dir = tempfile.mkdtemp()
        self.ctrl = os.path.join(self.dir, "wlan0")
        self.daemon = Daemon()
        self.addCleanup(self.daemon.stop)
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def bridge(self, *args, **kw):
        b = Bridge(*(args or (self.ctrl,)), **kw)
        self.addCleanup(b.stop)
        return b

    def arrived(self, event, timeout=10):
        return wait_for(lambda: event in self.daemon.events(), timeout)

    def test_events_are_filed_replies_are_not_and_hostile_ones_pass(self):
        sup = FakeSupplicant(self.ctrl)
        self.addCleanup(sup.stop)
        b = self.bridge()
        self.assertTrue(b.says("attached"), b.said())
        for message in (b"<3>CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03",
                        b"OK\n", b"PONG\n", b"no <", b"<", b"<99999999999>",
                        b"<3>" + b"x" * 4093, b"<3>CTRL-EVENT-DISCONNECTED \0hidden",
                        b"<3>\xff\xfe CTRL-EVENT-CONNECTED", b"<3>CTRL-EVENT-SCAN-STARTED ",
                        b"IFNAME=p2p0 <3>P2P-GROUP-STARTED p2p0-0 GO",
                        b"<3>CTRL-EVENT-EAP-SUCCESS done"):
            sup.send(message)
        self.assertTrue(self.arrived("wlan0 CTRL-EVENT-EAP-SUCCESS done"),
                        self.daemon.events())
        self.assertEqual(self.daemon.events(), [
            "wlan0 CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03",
            "wlan0 CTRL-EVENT-DISCONNECTED ",
            "p2p0 P2P-GROUP-STARTED p2p0-0 GO",
            "wlan0 CTRL-EVENT-EAP-SUCCESS done"])
        self.assertIsNone(b.proc.poll())
        self.assertEqual(sup.commands, ["ATTACH"])

    def test_stop_signal_detaches_and_leaves_nothing_behind(self):
        sup = FakeSupplicant(self.ctrl)
        self.addCleanup(sup.stop)
        b = self.bridge()
        self.assertTrue(b.says("attached"))
        client = sup.client
        self.assertTrue(os.path.exists(client))
        self.assertEqual(b.stop(), 0)
        self.assertEqual(sup.commands, ["ATTACH", "DETACH"])
        self.assertFalse(os.path.exists(client))
        self.assertFalse(os.path.exists(os.path.dirname(client)))

    def test_supplicant_that_terminates_is_waited_for_and_attached_again(self):
        sup = FakeSupplicant(self.ctrl)
        b = self.bridge()
        self.assertTrue(b.says("attached"))
        sup.send(b"<3>CTRL-EVENT-TERMINATING ")
        self.assertTrue(b.says("supplicant terminated"), b.said())
        sup.stop()
        time.sleep(0.5)
        self.assertIsNone(b.proc.poll(), "the bridge must wait, not exit")
        back = time.monotonic()
        sup = FakeSupplicant(self.ctrl)
        self.addCleanup(sup.stop)
        self.assertTrue(b.says("supplicant back; attached"), b.said())
        self.assertLess(time.monotonic() - back, 1.0, "the directory is watched")
        sup.send(b"<3>CTRL-EVENT-CONNECTED second")
        self.assertTrue(self.arrived("wlan0 CTRL-EVENT-CONNECTED second"))
        self.assertEqual(self.daemon.events(), ["wlan0 CTRL-EVENT-TERMINATING ",
                                                "wlan0 CTRL-EVENT-CONNECTED second"])
        self.assertEqual(b.said().count("terminated"), 1)

    def test_supplicant_that_stops_answering_is_found_gone(self):
        sup = FakeSupplicant(self.ctrl, pong=False)
        self.addCleanup(sup.stop)
        b = self.bridge()
        self.assertTrue(b.says("attached"))
        # A PING after 5 s of silence, given 2 s for its PONG.
        self.assertTrue(b.says("no answer to PING", timeout=12), b.said())
        self.assertIn("PING", sup.commands)
        sup.pong = True  # it answers again: attached once more
        self.assertTrue(b.says("supplicant back; attached", timeout=6), b.said())

    def test_bridge_started_before_any_supplicant_waits(self):
        b = self.bridge()
        self.assertTrue(b.says("no supplicant yet"))
        time.sleep(0.3)
        self.assertIsNone(b.proc.poll())
        sup = FakeSupplicant(self.ctrl)
        self.addCleanup(sup.stop)
        self.assertTrue(b.says("attached", timeout=3))
        sup.send(b"<3>CTRL-EVENT-CONNECTED first")
        self.assertTrue(self.arrived("wlan0 CTRL-EVENT-CONNECTED first"))

    def test_once_exits_at_the_termination(self):
        sup = FakeSupplicant(self.ctrl)
        self.addCleanup(sup.stop)
        b = self.bridge(once=True)
        self.assertTrue(b.says("attached"))
        sup.send(b"<3>CTRL-EVENT-TERMINATING ")
        self.assertEqual(b.proc.wait(timeout=10), 0)
        self.assertTrue(self.arrived("wlan0 CTRL-EVENT-TERMINATING "))

    def test_what_is_not_a_supplicant_and_wrong_command_lines(self):
        not_socket = os.path.join(self.dir, "file")
        with open(not_socket, "w") as f:
            f.write("x")
        silent, failing = (os.path.join(self.dir, n) for n in ("silent", "failing"))
        for fake in (FakeSupplicant(silent, answer=None),
                     FakeSupplicant(failing, answer="FAIL")):
            self.addCleanup(fake.stop)
        for path in (not_socket, silent, failing):
            with self.subTest(path=path):
                r = subprocess.run([HOST, "attach", path], capture_output=True,
                                   text=True, timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1)
                self.assertIn(path + ": not a supplicant's control socket", r.stderr)
        for args in (["attach"], ["attach", "--bogus", self.ctrl],
                     ["supplicant", "extra"]):
            with self.subTest(args=args):
                r = subprocess.run([HOST] + args, capture_output=True, text=True,
                                   timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage:", r.stderr)

    def test_supplicant_output_is_filed_in_the_library_form(self):
        printed = ("Successfully initialized wpa_supplicant\n"
                   "wlan0: CTRL-EVENT-EAP-SUCCESS EAP authentication completed successfully\n"
                   "1766534400.123456: wlan0: CTRL-EVENT-CONNECTED - Connection to "
                   "01:80:c2:00:00:03 completed [id=0 id_str=]\n"
                   "p2p-dev-wlan0: P2P-GROUP-STARTED p2p-wlan0-0 GO\n")
        r = subprocess.run([HOST, "supplicant"], input=printed, capture_output=True,
                           text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.arrived("wlan0 CTRL-EVENT-CONNECTED - Connection to "
                                     "01:80:c2:00:00:03 completed [id=0 id_str=]"))
        self.assertEqual(self.daemon.events()[0],
                         "wlan0 CTRL-EVENT-EAP-SUCCESS EAP authentication "
                         "completed successfully")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
