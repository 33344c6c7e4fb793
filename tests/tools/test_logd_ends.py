"""How the daemon ends: a capture that fails (a file put in the capture's
place, a size limit, a full disk) stops the capture, not the daemon, which
serves on and ends at its stop with status 1; no file a failed capture
leaves reads as an empty capture; every way out first writes out the lines
of every frame it received, says what its capture holds, and leaves
neither its socket name nor its lock behind; standard error nobody reads
costs it no memory; and the capture can go to standard output."""

import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tool_test import wait_for

DAEMON, HOST, ROOT = sys.argv[1:4]
PCAP = os.environ.get("WIFILOG_PCAP", "1") == "1"
needs_pcap = unittest.skipUnless(PCAP, "wifi_logd built without libpcap")
# The capture: a pcap file header, then per frame a record header and a
# packet of the daemon's 40-byte header and the frame.
PCAP_HEADER, PCAP_RECORD = 24, 16 + 40 + 728
# Records a rotated file holds: the next one would pass the size.
PER_FILE = 25
ROTATE = ["--rotate-size", str(PCAP_HEADER + PER_FILE * PCAP_RECORD + 100)]
NOBODY = dict(user="nobody", group="nogroup", extra_groups=[])


def frame(event=b"", logtype=0):
    """A frame laid out as the library builds it."""
    return (event.ljust(257, b"\0") + bytes(100) + bytes(3) +
            struct.pack("<i", 0) + bytes(101) + bytes(257) + bytes(2) +
            struct.pack("<i", logtype))


# Breaks the layout (the event not terminated): reported on standard
# error, one line a frame.
MALFORMED = b"x" * 257 + frame()[257:]


class Collected:
    """What a pipe carries, read to its end by a thread of its own."""

    def __init__(self, fd):
        self.data = bytearray()
        self.thread = threading.Thread(target=self._read, args=(fd,))
        self.thread.start()

    def _read(self, fd):
        with os.fdopen(fd, "rb", buffering=0) as f:
            while chunk := f.read(65536):
                self.data += chunk

    def text(self):
        self.thread.join(timeout=20)
        return self.data.decode("latin-1")


class Running:
    """wifi_logd --socket sock args, its standard output and error on pipes
    read as it goes: neither is a file that a size limit or a small disk
    would stop."""

    def __init__(self, sock, args, limits=None, who=None):
        self.sock = sock
        self.proc = subprocess.Popen(
            [DAEMON, "--socket", sock, *args], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=limits, **(who or {}))
        self.out = Collected(os.dup(self.proc.stdout.fileno()))
        self.err = Collected(os.dup(self.proc.stderr.fileno()))
        self.proc.stdout.close()
        self.proc.stderr.close()
        if not wait_for(lambda: b"listening on" in self.err.data or
                        self.proc.poll() is not None):
            self.proc.kill()
        assert b"listening on" in self.err.data, self.wait()

    def wait(self, timeout=20):
        """(status, stdout lines, stderr); None as the status when the
        daemon did not end in time (it is killed then)."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        return status, self.out.text().splitlines(), self.err.text()


def send_frames(sock, n, sent):
    """A host sending frames "n 0", "n 1", ... one a write, until n or
    until the daemon is gone; sent[0] counts those that went."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock)
    try:
        for i in range(n):
            s.sendall(frame(b"wlan0 n %d" % i))
            sent[0] += 1
    except OSError:
        pass  # the daemon ended
    s.close()


def events(lines):
    """The event text of each readable line."""
    return [re.search(r' event="([^"]*)"', l)[1] for l in lines]


def records_in(path):
    """Whole records in a capture file."""
    return (os.path.getsize(path) - PCAP_HEADER) // PCAP_RECORD


def decoded_events(path):
    """--decode path: (status, the event of each line, standard error)."""
    r = subprocess.run([DAEMON, "--decode", path, "--json"],
                       capture_output=True, text=True, timeout=20)
    return (r.returncode, [json.loads(l)["event"] for l in r.stdout.splitlines()],
            r.stderr)


def sent_events(n):
    return ["wlan0 n %d" % i for i in range(n)]


def serve_one_host(sock, daemon, frames):
    """One host sends frames, one a write, on a connection of its own, and
    every one of them must come out on standard output while the daemon
    serves; then the daemon is stopped: (status, lines, stderr)."""
    sent = [0]
    send_frames(sock, frames, sent)
    out = wait_for(lambda: daemon.out.data.count(b"\n") >= frames or
                   daemon.proc.poll() is not None)
    ended = daemon.proc.poll() is not None
    daemon.proc.send_signal(signal.SIGTERM)
    status, lines, err = daemon.wait()
    assert out and not ended and sent[0] == frames, (
        "the daemon did not serve on (sent %d, %d lines): %s" %
        (sent[0], len(lines), err))
    return status, lines, err


class CaptureFailures(unittest.TestCase):
    """A capture that cannot go on stops, and the daemon serves on: it says
    at once what failed and what the capture holds, every frame its host
    goes on sending is printed, and its stop says the capture failed and
    ends it with status 1, leaving no socket name or lock. The file left
    decodes to the frames it holds."""

    def dir(self, mode=0o700):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        os.chmod(d, mode)
        return d

    def nobody_can_run(self):
        try:
            subprocess.run([DAEMON, "--version"], capture_output=True,
                           timeout=20, **NOBODY)
            return True
        except PermissionError:
            return False

    # Each row: how the capture is set up, what happens to it once the
    # daemon serves, and what it must hold then. cap is the capture's
    # path in its directory d; held is the records the capture holds.
    def file_1_a_directory(self, d, cap):
        os.mkdir(cap + ".1")
        return dict(args=[*ROTATE, "--rotate-count", "2"], held=PER_FILE,
                    says="frames.pcap.1 is a directory, no capture file")

    def a_directory_among_more_files(self, d, cap):
        """With more files kept, a directory at FILE.1 is no capture file
        to move on: the first rotation refuses it, and it stays where it
        is with what it holds."""
        os.mkdir(cap + ".1")
        with open(os.path.join(cap + ".1", "mine"), "w") as f:
            f.write("kept")

        def untouched():
            with open(os.path.join(cap + ".1", "mine")) as f:
                self.assertEqual(f.read(), "kept")
            self.assertFalse(os.path.exists(cap + ".2"))
        return dict(args=[*ROTATE, "--rotate-count", "4"], held=PER_FILE,
                    says="frames.pcap.1 is a directory, no capture file",
                    after=untouched)

    def read_only_directory(self, d, cap):
        if os.geteuid() == 0:  # root may write anywhere: run as nobody
            if not self.nobody_can_run():
                self.skipTest("nobody may not run %s here (a private build "
                              "directory)" % DAEMON)
            os.chmod(os.path.dirname(d), 0o755)
            shutil.chown(d, "nobody", "nogroup")
        return dict(args=[*ROTATE, "--rotate-count", "2"], held=PER_FILE,
                    says="Permission denied",
                    who=NOBODY if os.geteuid() == 0 else None,
                    serving=lambda: os.chmod(d, 0o555))

    def size_limit(self, d, cap):
        room = PCAP_HEADER + 10 * PCAP_RECORD + 100  # a record cut short

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))
        return dict(args=[], held=10, says="File too large", limits=limit,
                    after=lambda: self.reads_whole(cap))

    def tiny_filesystem(self, d, cap):
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k",
                            "wifi_logd_test", d], capture_output=True,
                           text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " +
                          r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", d])
        return dict(args=[], held=None, says="No space left on device",
                    after=lambda: self.reads_whole(cap))

    def reads_whole(self, cap):
        """A write cut short is cut back: the file ends after its last
        whole record."""
        self.assertEqual((os.path.getsize(cap) - PCAP_HEADER) % PCAP_RECORD,
                         0)

    def fifo_in_place(self, d, cap):
        def put():
            os.rename(cap, cap + ".moved")
            os.mkfifo(cap)
        return dict(args=[*ROTATE, "--rotate-count", "1"], held=PER_FILE,
                    says="a FIFO was put in its place", serving=put,
                    left=cap + ".moved",
                    after=lambda: self.assertTrue(
                        stat_is(cap, "S_ISFIFO"), "the FIFO must stay"))

    def symlink_in_place(self, d, cap):
        target = os.path.join(d, "precious")
        with open(target, "wb") as f:
            f.write(b"not a capture")

        def put():
            os.rename(cap, cap + ".moved")
            os.symlink(target, cap)

        def untouched():
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"not a capture")
            self.assertEqual(os.readlink(cap), target)
        return dict(args=[*ROTATE, "--rotate-count", "1"], held=PER_FILE,
                    says="a symbolic link was put in its place", serving=put,
                    left=cap + ".moved", after=untouched)

    @needs_pcap
    def test_a_failed_capture_stops_and_the_daemon_serves_on(self):
        frames = 400
        for row in (self.file_1_a_directory, self.a_directory_among_more_files,
                    self.read_only_directory,
                    self.size_limit, self.tiny_filesystem,
                    self.fifo_in_place, self.symlink_in_place):
            with self.subTest(row.__name__):
                top = self.dir(0o755)
                d = os.path.join(top, "capture")
                sock_dir = os.path.join(top, "socket")
                os.mkdir(d)
                os.mkdir(sock_dir)
                cap = os.path.join(d, "frames.pcap")
                case = row(d, cap)
                if case.get("who"):
                    shutil.chown(sock_dir, "nobody", "nogroup")
                sock = os.path.join(sock_dir, "wifi_log")
                daemon = Running(sock, ["--capture", cap, *case["args"]],
                                 limits=case.get("limits"),
                                 who=case.get("who"))
                case.get("serving", lambda: None)()
                status, lines, err = serve_one_host(sock, daemon, frames)
                self.assertEqual(status, 1, err)
                said = re.search(r"wifi_logd: cannot (?:write|rotate) capture "
                                 r"%s: .*%s.* \(it holds (\d+) of the (\d+) "
                                 r"frames received\): the capture stops here" %
                                 (re.escape(cap), case["says"]), err)
                self.assertTrue(said, err)
                held, received_then = int(said[1]), int(said[2])
                self.assertGreater(received_then, held)
                self.assertLess(received_then, frames)
                self.assertEqual(err.count("cannot write capture") +
                                 err.count("cannot rotate capture"), 2, err)
                self.assertIn("frames %d, malformed 0" % frames, err)
                self.assertIn("the capture %s failed and stopped: it holds "
                              "%d of the %d frames received" %
                              (cap, held, frames), err)
                self.assertEqual(events(lines), sent_events(frames))
                if case["held"] is not None:
                    self.assertEqual(held, case["held"])
                left = case.get("left", cap)
                decoded, got, why = decoded_events(left)
                self.assertEqual(decoded, 0, why)
                self.assertEqual(got, sent_events(held))
                self.assertEqual(os.listdir(sock_dir), [])
                case.get("after", lambda: None)()


class NoEmptyCaptureLeft(unittest.TestCase):
    """A file header alone decodes as a clean empty capture (what a daemon
    that received nothing leaves): a failed capture leaves none in its
    place, so that a decode does not take a failure for a quiet run."""

    def test_a_file_that_holds_no_frame_is_not_left(self):
        rows = [self.rotation_onto_a_full_disk, self.first_file_over_its_limit]
        for row in rows:
            with self.subTest(row.__name__):
                if not PCAP:
                    self.skipTest("wifi_logd built without libpcap")
                top = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, top, ignore_errors=True)
                d = os.path.join(top, "capture")
                os.mkdir(d)
                cap = os.path.join(d, "frames.pcap")
                case = row(d, cap)
                daemon = Running(os.path.join(top, "s"),
                                 ["--capture", cap, *case.get("args", [])],
                                 limits=case.get("limits"))
                status, lines, err = serve_one_host(daemon.sock, daemon, 200)
                self.assertEqual(status, 1, err)
                self.assertEqual(events(lines), sent_events(200))
                self.assertIn("capture %s: %s" % (cap, case["says"]), err)
                case["then"](err)

    def rotation_onto_a_full_disk(self, d, cap):
        """Files of one page each on a filesystem of 16 pages: the 17th
        file is made, but the disk is full at its header. The file moved
        to FILE.1 is put back in FILE's place: FILE holds the newest frames
        captured, and every file left decodes to frames."""
        page = os.sysconf("SC_PAGE_SIZE")
        per_file = (page - PCAP_HEADER) // PCAP_RECORD
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (16 * page),
                            "wifi_logd_test", d], capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " + r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", d])

        def then(err):
            self.assertIn("No space left on device (it holds %d of the"
                          % (16 * per_file), err)
            decoded, got, why = decoded_events(cap)
            self.assertEqual(decoded, 0, why)
            self.assertEqual(got, ["wlan0 n %d" % i for i in
                                   range(15 * per_file, 16 * per_file)])
            for name in os.listdir(d):
                decoded, got, why = decoded_events(os.path.join(d, name))
                self.assertEqual((decoded, len(got)), (0, per_file), why)
        return dict(args=["--rotate-size", str(page), "--rotate-count", "100"],
                    says=cap + ".1 is put back in its place", then=then)

    @needs_pcap
    def test_no_part_of_a_capture_is_left_when_another_output_ends_it(self):
        """Rows where the daemon ends before its capture's failure is
        handled: a file header cut short by the size limit (it never
        serves), and standard output failing (a full device) while the
        size limit cuts the capture's first record short. Neither leaves
        a file that reads as an empty capture, or one that ends inside a
        record."""
        for room, serves in ((20, False), (PCAP_HEADER + 600, True)):
            with self.subTest(room=room):
                top = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, top, ignore_errors=True)
                cap = os.path.join(top, "frames.pcap")
                sock = os.path.join(top, "s")

                def limit(room=room):
                    resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))
                with open("/dev/full", "wb") as full:
                    proc = subprocess.Popen(
                        [DAEMON, "--socket", sock, "--capture", cap],
                        stdin=subprocess.DEVNULL, stdout=full,
                        stderr=subprocess.PIPE, preexec_fn=limit)
                if serves:
                    self.assertTrue(wait_for(lambda: os.path.exists(sock)))
                    send_frames(sock, 1, [0])
                status = proc.wait(timeout=20)
                err = proc.stderr.read().decode()
                proc.stderr.close()
                self.assertEqual(status, 1, err)
                self.assertIn("it held no frame, and is removed", err)
                self.assertFalse(os.path.exists(cap), err)

    def first_file_over_its_limit(self, d, cap):
        """The size limit leaves room for the file header, not one record:
        the capture holds no frame, and its file is removed."""
        room = PCAP_HEADER + 100

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))

        def then(err):
            self.assertIn("File too large (it holds 0 of the", err)
            self.assertFalse(os.path.exists(cap))
            self.assertNotEqual(decoded_events(cap)[0], 0)
        return dict(limits=limit, then=then,
                    says="it held no frame, and is removed")


def waits_for_fifo_partner(pid):
    """Whether pid sleeps in a FIFO's open; where the kernel does not name
    the wait (wchan "0"), whether it sleeps at all."""
    with open("/proc/%d/wchan" % pid) as f:
        wchan = f.read()
    if wchan != "0":
        return wchan == "wait_for_partner"
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


def stat_is(path, kind):
    return getattr(stat, kind)(os.lstat(path).st_mode)


def rss_peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read())[1])


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read())[1])


class UnreadStandardError(unittest.TestCase):
    def test_lines_past_its_bound_are_dropped_and_counted(self):
        """Standard error on a pipe nobody reads while a host sends
        malformed frames, each a line: the daemon's memory stays bounded,
        and once standard error drains the end says how many lines were
        dropped: with those said, one a malformed frame."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        sock = os.path.join(top, "wifi_log")
        # ASan keeps freed memory aside (its quarantine) up to 256 MB by
        # default, which is not the daemon's: it may keep 1 MB here.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))
        err_read, err_write = os.pipe()
        proc = subprocess.Popen([DAEMON, "--socket", sock],
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err_write,
                                env=env)
        os.close(err_write)
        said = b""
        while b"listening on" not in said:
            chunk = os.read(err_read, 4096)  # the first line only
            self.assertTrue(chunk, "the daemon did not start")
            said += chunk
        start_kib = rss_kib(proc.pid)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock)
        batch = MALFORMED * 64
        sent, deadline = 0, time.monotonic() + 10
        while sent < 1000000 and time.monotonic() < deadline:
            s.sendall(batch)
            sent += 64
        s.close()
        grown_kib = rss_peak_kib(proc.pid) - start_kib
        self.assertLess(grown_kib, 32 * 1024,
                        "%d frames grew the daemon by %d KiB" % (sent, grown_kib))
        err = Collected(err_read)
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=30)
        text = said.decode() + err.text()
        self.assertEqual(status, 0, text[-2000:])
        self.assertIn("malformed %d, torn 0" % sent, text)
        dropped = re.search(r"standard error fell behind: (\d+) of its lines "
                            r"dropped", text)
        self.assertTrue(dropped, text[-2000:])
        kept = text.count("malformed frame: event not terminated")
        self.assertGreater(int(dropped[1]), 0)
        self.assertEqual(kept + int(dropped[1]), sent)


class CaptureOnStandardOutput(unittest.TestCase):
    @needs_pcap
    def test_capture_dash_writes_the_capture_to_standard_output(self):
        """--capture -: standard output carries the capture (to a file or
        a pipe), which decodes to the frames sent; the lines go nowhere,
        as standard error says once."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        sock = os.path.join(top, "wifi_log")
        kept = os.path.join(top, "kept.pcap")
        sent = [b"wlan0 EVT-A one", b"wlan0 EVT-B two", b"wlan0 EVT-C three"]
        for where in ("file", "pipe"):
            with self.subTest(where):
                with open(kept, "wb") as out:
                    proc = subprocess.Popen(
                        [DAEMON, "--socket", sock, "--capture", "-"],
                        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                        stdout=out if where == "file" else subprocess.PIPE)
                    piped = (Collected(os.dup(proc.stdout.fileno()))
                             if where == "pipe" else None)
                    if piped:
                        proc.stdout.close()
                    err = Collected(os.dup(proc.stderr.fileno()))
                    proc.stderr.close()
                    self.assertTrue(wait_for(lambda: b"listening on" in err.data))
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(sock)
                    for e in sent:
                        s.sendall(frame(e))
                    s.close()
                    proc.send_signal(signal.SIGTERM)
                    status = proc.wait(timeout=20)
                    said = err.text()
                    if piped:
                        out.write(piped.data)
                self.assertEqual(status, 0, said)
                self.assertEqual(said.count("the lines go nowhere"), 1, said)
                self.assertIn("the capture on standard output holds 3 of the 3 "
                              "frames received", said)
                r = subprocess.run([DAEMON, "--decode", kept, "--json"],
                                   capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([json.loads(l)["event"].encode()
                                  for l in r.stdout.splitlines()], sent)

    @needs_pcap
    def test_capture_dash_does_not_rotate(self):
        r = subprocess.run([DAEMON, "--socket", os.path.join(ROOT, "unused"),
                            "--capture", "-", "--rotate-size", "100000",
                            "--rotate-count", "2"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 2)  # a wrong command line
        self.assertIn("--rotate-* take a capture file, not standard output",
                      r.stderr)
        self.assertEqual(r.stdout, "")


class BeforeServing(unittest.TestCase):
    """What a daemon does before it serves touches nothing of the daemon
    that serves its name, and a stop then leaves nothing behind."""

    def dir(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    @needs_pcap
    def test_a_refused_second_daemon_leaves_the_first_ones_capture(self):
        top = self.dir()
        sock, cap = os.path.join(top, "wifi_log"), os.path.join(top, "c.pcap")
        first = Running(sock, ["--capture", cap])
        sent = [0]
        send_frames(sock, 3, sent)
        self.assertTrue(wait_for(lambda: records_in(cap) == 3))
        before = open(cap, "rb").read()
        second = subprocess.run([DAEMON, "--socket", sock, "--capture", cap],
                                stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"another wifi_logd serves", second.stderr)
        self.assertEqual(open(cap, "rb").read(), before)
        first.proc.send_signal(signal.SIGTERM)
        status, lines, _ = first.wait()
        self.assertEqual(status, 0)
        self.assertEqual(len(lines), 3)

    @needs_pcap
    def test_a_capture_another_daemon_writes_is_refused(self):
        top = self.dir()
        cap = os.path.join(top, "c.pcap")
        first = Running(os.path.join(top, "one"), ["--capture", cap])
        send_frames(os.path.join(top, "one"), 3, [0])
        self.assertTrue(wait_for(lambda: records_in(cap) == 3))
        before = open(cap, "rb").read()
        second = subprocess.run(
            [DAEMON, "--socket", os.path.join(top, "two"), "--capture", cap],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"another wifi_logd writes capture", second.stderr)
        self.assertEqual(open(cap, "rb").read(), before)
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait()[0], 0)

    @needs_pcap
    def test_a_stop_while_a_capture_fifo_waits_for_its_reader(self):
        top = self.dir()
        sock, fifo = os.path.join(top, "wifi_log"), os.path.join(top, "fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([DAEMON, "--socket", sock, "--capture", fifo],
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        # Asleep in the FIFO's open (the kernel's wait for the other end),
        # its lock taken.
        self.assertTrue(wait_for(lambda: os.path.exists(sock + ".lock")))
        self.assertTrue(wait_for(lambda: waits_for_fifo_partner(proc.pid)))
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"waited for a reader", err)
        self.assertFalse(os.path.exists(sock + ".lock"))
        self.assertFalse(os.path.exists(sock))


class WhatTheCaptureHolds(unittest.TestCase):
    @needs_pcap
    def test_files_rotated_away_are_not_counted_as_held(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        sock, cap = os.path.join(top, "s"), os.path.join(top, "c.pcap")
        d = Running(sock, ["--capture", cap, *ROTATE, "--rotate-count", "2"])
        send_frames(sock, 3 * PER_FILE, [0])
        d.proc.send_signal(signal.SIGTERM)  # a stop reads them all
        status, _, err = d.wait()
        self.assertEqual(status, 0, err)
        self.assertEqual(records_in(cap) + records_in(cap + ".1"),
                         2 * PER_FILE)
        self.assertIn("the capture %s holds %d of the %d frames received; "
                      "it wrote %d, the oldest files rotated away" %
                      (cap, 2 * PER_FILE, 3 * PER_FILE, 3 * PER_FILE), err)


class HangUp(unittest.TestCase):
    def test_a_hang_up_stops_the_daemon_unless_it_was_ignored(self):
        """SIGHUP (its terminal closed) stops the daemon as SIGTERM does:
        every frame read, name and lock gone. Started with it ignored
        (nohup), the daemon goes on."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        for ignored in (False, True):
            with self.subTest(ignored=ignored):
                sock = os.path.join(top, "s%d" % ignored)

                def start():
                    if ignored:
                        signal.signal(signal.SIGHUP, signal.SIG_IGN)
                d = Running(sock, [], limits=start)
                send_frames(sock, 5, [0])
                d.proc.send_signal(signal.SIGHUP)
                if ignored:
                    with self.assertRaises(subprocess.TimeoutExpired):
                        d.proc.wait(timeout=0.5)
                    d.proc.send_signal(signal.SIGTERM)
                status, lines, err = d.wait()
                self.assertEqual(status, 0, err)
                self.assertEqual(len(lines), 5)
                self.assertFalse(os.path.exists(sock))
                self.assertFalse(os.path.exists(sock + ".lock"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
