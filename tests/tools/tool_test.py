"""What the tools' Python tests share: a fresh test root for the library
of the trial host, and waiting for a condition."""
import os
import shutil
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
