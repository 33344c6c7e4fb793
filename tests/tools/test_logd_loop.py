"""The daemon's serving loop, from outside: a selected line goes out while
other hosts flood it, an output whose reader went away ends it with no
more traffic (the capture's reader stops the capture only), and idle
connections beside a writer lose nothing."""

import json
import mmap
import os
import pty
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from tool_test import contents, wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
SOCKET_DIR = os.path.join(ROOT, "dev/socket")
SOCKET = os.path.join(SOCKET_DIR, "wifi_log")
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
needs_pcap = unittest.skipUnless(PCAP, "wifi_logd built without libpcap")


def frame(event=b"", name=b"", title=b"", msg=b"", logtype=0):
    """A frame laid out as the library builds it."""
    return (event.ljust(257, b"\0") + name.ljust(100, b"\0") + b"\0" * 3 +
            struct.pack("<i", 0) + title.ljust(101, b"\0") +
            msg.ljust(257, b"\0") + b"\0" * 2 + struct.pack("<i", logtype))


def raw_client():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    return s


def said(err):
    return contents(err).decode("latin-1")


# Six processes, each on a connection of its own, that send blocks of 16
# unselected frames without pause until killed, each counting the frames
# it sent in its slot of a shared file (8 bytes a process).
FLOOD = """
import mmap, os, socket, struct, sys
path, counts = sys.argv[1], sys.argv[2]
block = (b"wlan0 flood".ljust(257, b"\\0") + b"FLOOD".ljust(100, b"\\0") +
         bytes(371)) * 16
for slot in range(5):
    if os.fork() == 0:
        break
else:
    slot = 5
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
with open(counts, "r+b") as f:
    shared = mmap.mmap(f.fileno(), 48)
print("flooding", flush=True)
sent = 0
while True:
    s.sendall(block)
    sent += 16
    struct.pack_into("<q", shared, 8 * slot, sent)
"""
FLOODERS = 6


class Output:
    """An output for the daemon and its reader: the daemon's end (its
    standard output), what its command line adds, what to do once it
    runs, the descriptor the reader reads, and how the reader goes."""

    def __init__(self, daemon_end, reading_end, started, go_away, args=()):
        self.daemon_end, self.reading_end = daemon_end, reading_end
        self.started, self.go_away, self.args = started, go_away, list(args)


def head_on_a_pipe():
    """`wifi_logd | head -1`: the test reads what head prints; head ends
    by itself after the first line."""
    head = subprocess.Popen(["head", "-1"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)

    def gone():
        head.wait(timeout=20)
        head.stdout.close()
    return Output(head.stdin, head.stdout.fileno(), head.stdin.close, gone)


def a_socket():
    ours, theirs = socket.socketpair()
    return Output(theirs, ours.fileno(), theirs.close, ours.close)


def a_terminal():
    master, slave = pty.openpty()
    return Output(slave, master, lambda: os.close(slave),
                  lambda: os.close(master))


def a_fifo_capture(fifo):
    """The capture on a FIFO; the daemon's open of it waits for a reader,
    which opens it meanwhile."""
    opened = []
    opener = threading.Thread(
        target=lambda: opened.append(os.open(fifo, os.O_RDONLY)))
    opener.start()
    o = Output(subprocess.DEVNULL, None, None, None, ["--capture", fifo])

    def started():
        opener.join()
        o.reading_end = opened[0]
    o.started = started
    o.go_away = lambda: os.close(o.reading_end)
    return o


def sleeps(pid):
    """Whether pid is asleep (state S), as a daemon with nothing to do is;
    one that spins is always running."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


class Loop(unittest.TestCase):
    def setUp(self):
        for d in ("system/etc", "data/misc/wifi", "dev/socket"):
            os.makedirs(os.path.join(ROOT, d), exist_ok=True)
        for name in os.listdir(SOCKET_DIR):
            os.unlink(os.path.join(SOCKET_DIR, name))

    def start_daemon(self, *args, stdout):
        """wifi_logd on SOCKET, its standard error in a file; once it
        listens."""
        err = tempfile.TemporaryFile()
        self.addCleanup(err.close)
        proc = subprocess.Popen([DAEMON, "--socket", SOCKET, *args],
                                stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=err)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        wait_for(lambda: b"listening on" in contents(err)
                 or proc.poll() is not None)
        self.assertIn("listening on", said(err))
        return proc, err

    def tmp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        return d.name

    def read_until(self, fd, text):
        """Reads fd until text has come (an end before it fails)."""
        got = b""
        while text not in got:
            chunk = os.read(fd, 65536)
            self.assertTrue(chunk, "%r never came" % text)
            got += chunk

    def assert_gone(self, proc, err, message):
        """The daemon ended as a failed write ends it: status 1, the
        message, its socket name and its lock gone."""
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the daemon did not end: " + said(err))
        self.assertEqual(status, 1, said(err))
        self.assertIn("wifi_logd: " + message, said(err))
        self.assertEqual(os.listdir(SOCKET_DIR), [])

    def test_a_selected_line_goes_out_while_others_flood(self):
        """Six hosts flood the daemon with frames its filter leaves out; a
        selected frame's line comes out within a few passes of the loop,
        not once the flood pauses. Measured in flood frames: those sent
        between the selected frame's send and its line's arrival on a pipe
        that a thread reads as soon as anything comes (the daemon takes a
        few hundred a pass; the flood outruns any pass by far)."""
        counts = os.path.join(self.tmp(), "counts")
        with open(counts, "wb") as f:
            f.write(bytes(8 * FLOODERS))
        with open(counts, "r+b") as f:
            shared = mmap.mmap(f.fileno(), 8 * FLOODERS)
        self.addCleanup(shared.close)

        def flood_sent():
            # Read until two reads agree: a slot being written may be
            # read torn.
            counts = None
            while counts != shared[:]:
                counts = shared[:]
            return sum(struct.unpack("<%dq" % FLOODERS, counts))
        reader, writer = os.pipe()
        proc, err = self.start_daemon("--json", "--name", "QUIET", stdout=writer)
        os.close(writer)
        lines, arrived = [], []  # each line, and the flood count then

        def read_lines():
            rest = b""
            while True:
                chunk = os.read(reader, 65536)
                if not chunk:
                    return
                sent = flood_sent()
                *whole, rest = (rest + chunk).split(b"\n")
                for line in whole:
                    lines.append(json.loads(line))
                    arrived.append(sent)
        reading = threading.Thread(target=read_lines)
        reading.start()
        # A session of their own: the six are ended together.
        flood = subprocess.Popen([sys.executable, "-c", FLOOD, SOCKET, counts],
                                 stdout=subprocess.PIPE, start_new_session=True)
        try:
            for _ in range(FLOODERS):
                flood.stdout.readline()  # connected, and flooding
            quiet = raw_client()
            self.addCleanup(quiet.close)
            for i in range(5):
                before = flood_sent()
                self.assertTrue(wait_for(lambda: flood_sent() > before + 50000),
                                "the flood does not go on")
                sent_at = flood_sent()
                quiet.sendall(frame(event=b"quiet %d" % i, name=b"QUIET"))
                self.assertTrue(wait_for(lambda: len(lines) > i, timeout=60),
                                "the selected line never came")
                self.assertEqual(lines[i]["event"], "quiet %d" % i)
                self.assertLess(arrived[i] - sent_at, 100000,
                                "the selected line waited for the flood")
        finally:
            os.killpg(flood.pid, signal.SIGKILL)
            flood.wait()
            flood.stdout.close()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=20), 0, said(err))
        reading.join()
        os.close(reader)
        self.assertEqual(len(lines), 5)

    def test_an_output_whose_reader_went_away_ends_the_daemon_at_once(self):
        """`wifi_logd --json | head -1` and its kin: the reader of an
        output takes the one frame's bytes and goes away, and no host
        writes again. The daemon ends all the same, as a failed write to
        that output ends it."""
        cases = [("head -1", head_on_a_pipe,
                  "cannot write standard output: Broken pipe"),
                 ("socket", a_socket,
                  "cannot write standard output: Broken pipe"),
                 ("terminal", a_terminal,
                  "cannot write standard output: Input/output error")]
        for where, output, message in cases:
            with self.subTest(where):
                o = output()
                proc, err = self.start_daemon("--json", *o.args, stdout=o.daemon_end)
                o.started()
                with raw_client() as s:
                    s.sendall(frame(event=b"the only frame"))
                self.read_until(o.reading_end, b"the only frame")
                o.go_away()
                self.assert_gone(proc, err, message)

    @needs_pcap
    def test_a_capture_whose_reader_went_away_stops_the_capture_only(self):
        """The capture's reader (on a FIFO) takes the one frame and goes
        away, and no host writes: the daemon says at once that the capture
        failed, and serves on. It waits on the capture no more: a FIFO
        with no reader reports an error at every wait, which would keep it
        from ever sleeping. Its stop ends it with status 1."""
        fifo = os.path.join(self.tmp(), "capture.fifo")
        os.mkfifo(fifo)
        o = a_fifo_capture(fifo)
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        proc, err = self.start_daemon("--json", *o.args, stdout=out)
        o.started()
        with raw_client() as s:
            s.sendall(frame(event=b"the only frame"))
        self.read_until(o.reading_end, b"the only frame")
        o.go_away()
        message = ("wifi_logd: cannot write capture %s: Broken pipe (it holds "
                   "1 of the 1 frames received): the capture stops here" % fifo)
        self.assertTrue(wait_for(lambda: message in said(err)), said(err))
        self.assertTrue(wait_for(lambda: sleeps(proc.pid)), "the daemon spins")
        with raw_client() as s:
            s.sendall(frame(event=b"after the capture"))
        self.assertTrue(wait_for(lambda: contents(out).count(b"\n") == 2))
        self.assertIsNone(proc.poll(), said(err))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=20), 1, said(err))
        self.assertIn("the capture %s failed and stopped: it holds 1 of the 2 "
                      "frames received" % fifo, said(err))
        self.assertEqual([json.loads(l)["event"] for l in
                          contents(out).splitlines()],
                         ["the only frame", "after the capture"])

    def test_a_reader_that_lags_holds_the_hosts_back(self):
        """Standard output on a pipe nobody reads for now: past 8 MiB of
        lines not taken the daemon reads no more, so its host cannot send
        all it has. Then the reader reads, and every line comes whole and
        in order; or the reader goes away, which ends the daemon as a
        failed write does."""
        frames = 40000  # some 16 MiB of lines
        for then in ("reads", "goes away"):
            with self.subTest(then):
                reader, writer = os.pipe()
                proc, err = self.start_daemon("--json", stdout=writer)
                os.close(writer)
                host = raw_client()
                sent = [0]

                def send_all():
                    try:
                        for i in range(frames):
                            host.sendall(frame(event=b"lag %d " % i + b"x" * 200))
                            sent[0] += 1
                    except OSError:
                        pass  # the daemon ended
                sending = threading.Thread(target=send_all)
                sending.start()
                self.assertTrue(wait_for(lambda: sent[0] > 1000))
                # Until the host is held back: its count stands still.
                before = -1
                while before != sent[0]:
                    before = sent[0]
                    sending.join(timeout=0.5)
                self.assertLess(sent[0], frames, "the daemon read on")
                if then == "goes away":
                    os.close(reader)
                    self.assert_gone(proc, err,
                                     "cannot write standard output: Broken pipe")
                    host.close()
                    sending.join()
                    continue
                got = []
                reading = threading.Thread(target=lambda: got.extend(
                    iter(lambda: os.read(reader, 65536), b"")))
                reading.start()
                sending.join()
                host.close()
                self.assertTrue(wait_for(lambda: b"".join(got).count(b"\n")
                                         == frames, timeout=60))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=20), 0, said(err))
                reading.join()
                os.close(reader)
                events = [json.loads(l)["event"].split()[1]
                          for l in b"".join(got).splitlines()]
                self.assertEqual(events, [str(i) for i in range(frames)])

    def test_idle_connections_beside_a_writer_lose_nothing(self):
        """A thousand connections that stay idle while a host writes: every
        frame is printed. Then each sends one frame while the daemon is
        stopped, and a stop right after reads them all."""
        idle_count, written = 1000, 3000
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        need = idle_count + 100
        if hard != resource.RLIM_INFINITY and hard < need:
            self.skipTest("the descriptor limit (%d) is below %d" % (hard, need))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, need), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        proc, err = self.start_daemon("--json", stdout=out)
        idle = [raw_client() for _ in range(idle_count)]
        self.addCleanup(lambda: [s.close() for s in idle])
        with raw_client() as writer:
            for i in range(written):
                writer.sendall(frame(event=b"written %d" % i))
        self.assertTrue(wait_for(lambda: contents(out).count(b"\n") == written),
                        "lines: %d" % contents(out).count(b"\n"))
        proc.send_signal(signal.SIGSTOP)
        for n, s in enumerate(idle):
            s.sendall(frame(event=b"idle %d" % n))
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGCONT)
        self.assertEqual(proc.wait(timeout=60), 0, said(err))
        total = written + idle_count
        self.assertIn("connections %d, frames %d, malformed 0, torn 0"
                      % (idle_count + 1, total), said(err))
        events = [json.loads(l)["event"] for l in contents(out).splitlines()]
        self.assertEqual(sorted(events),
                         sorted(["written %d" % i for i in range(written)] +
                                ["idle %d" % n for n in range(idle_count)]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
