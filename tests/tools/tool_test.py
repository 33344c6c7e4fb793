"""What the tools' Python tests share: a fresh test root for the library
of the trial host, and waiting for a condition."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time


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
