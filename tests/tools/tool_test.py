"""What the tools' Python tests share: a fresh test root for the library
of the trial host, waiting for a condition, and the main of a test that
makes things outside its process."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest


def fresh_root(root, default_list):
    """Makes root anew with the directories of the library's fixed paths
    and default_list as the default filter list."""
    shutil.rmtree(root, ignore_errors=True)
    for d in ("system/etc", "data/misc/wifi", "dev/socket"):
        os.makedirs(os.path.join(root, d))
    with open(os.path.join(root, "system/etc/WIFISupplicantEvent.txt"), "w") as f:
        f.write(default_list)


def contents(f):
    """All that a file shared with a running process holds so far. pread:
    the process writes at the offset the file shares with us, which a seek
    would move."""
    fd = f.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0)


def wait_for(what, timeout=10, step=0.02):
    """Whether what() came true within timeout seconds."""
    deadline = time.monotonic() + timeout
    while not what():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


def read_pid(path):
    """The process id a pid file holds, or None."""
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def alive(pid):
    """Whether pid runs: a zombie does not (its files and sockets are
    closed; a daemon's zombie may wait a second or two here for its reaper,
    and a restart should not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop_pid(path, sig=signal.SIGTERM):
    """Signals the process of a pid file and waits until it is gone."""
    pid = read_pid(path)
    if pid is None:
        return
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    wait_for(lambda: not alive(pid), 10)


def end_process(proc):
    """Ends a child with SIGTERM, or SIGKILL past 10 s, and reaps it."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class JsonDaemon:
    """wifi_logd --json serving socket, its outputs kept in files."""

    def __init__(self, daemon, socket):
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen([daemon, "--json", "--socket", socket],
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=self.err)
        assert wait_for(lambda: b"listening on" in contents(self.err))

    def records(self):
        """Each frame printed so far, whole lines only: the daemon may be
        writing the last one."""
        text = contents(self.out).decode(errors="replace")
        return [json.loads(l) for l in text.split("\n")[:-1]]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)  # a test may have stopped it
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=20)
        self.out.close()
        self.err.close()


def end_on_sigterm(signum, frame):
    """SIGTERM unwinds as Ctrl-C does, so that what a test made goes."""
    raise KeyboardInterrupt


def main_with_clean_up(why_not_here, remove_orphans, remove, argv):
    """Runs a test module's unittest main for a test that makes things
    outside its own process (namespaces, links, processes): skipped (77)
    with the reason when it cannot run here; what an earlier run left is
    removed first, and what this one made is removed however it ends."""
    reason = why_not_here()
    if reason:
        print("SKIPPED: " + reason)
        sys.exit(77)
    signal.signal(signal.SIGTERM, end_on_sigterm)
    remove_orphans()
    try:
        unittest.main(argv=argv, verbosity=2)
    finally:
        remove()


def why_no_supplicant_bench(tag):
    """Why a test that runs the real supplicant and hostapd in network
    namespaces cannot run here, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces cannot be made"
    for tool, package in (("ip", "iproute2"), ("wpa_supplicant", "wpasupplicant"),
                          ("hostapd", "hostapd"), ("openssl", "openssl")):
        if shutil.which(tool) is None:
            return "%s is missing (package %s)" % (tool, package)
    probe = tag + "-probe"
    if subprocess.run(["ip", "netns", "add", probe],
                      capture_output=True).returncode != 0:
        return "network namespaces cannot be made here"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


class CleansUpWhenInterrupted(unittest.TestCase):
    """A test case whose interrupted test, too, ends what it started and
    removes what it made (unittest leaves a KeyboardInterrupt's cleanups
    undone)."""

    def run(self, result=None):
        try:
            return super().run(result)
        except KeyboardInterrupt:
            self.doCleanups()
            raise
