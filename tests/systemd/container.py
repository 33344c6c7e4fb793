"""A Debian 12 root booted with a real systemd as its PID 1, for the units'
scenarios: the root made once by mmdebstrap and cached outside the clone,
a fresh copy of it for each boot, booted in namespaces of its own.

The boot: a child cgroup of the host's cgroup2 hierarchy (the one this
process is in) holds everything the container runs; in it, unshare makes
new PID, mount, UTS, IPC, network and cgroup namespaces (the cgroup one
rooted in the child), and inside them the API file systems are mounted
over the copy (/proc, /sys and /proc/sys read-only, cgroup2, a tmpfs /dev
with the few devices bound in, /run), the copy becomes the root
(pivot_root), and /lib/systemd/system runs as PID 1 with the capabilities
that reach the host's kernel dropped from its bounding set. Units that
touch the host's kernel or devices are masked. Commands run inside through
nsenter. Nothing of this reaches the host's mounts (they stay in the
container's mount namespace) or network (the container has one of its own,
with only its loopback and what a test makes there).

The end, whatever happened: systemctl poweroff (or a reboot, which ends
PID 1 the same way), PID 1 killed when it does not end in time, its end
checked, the child cgroup removed, the copy removed.

As a program, `container.py root [PROGRAM...]` makes the cached root (with
the packages of PROGRAM's libraries) if it is missing and prints its path;
`container.py boot [PROGRAM...]` boots a copy and leaves a shell inside
(for trials by hand)."""

import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SUITE = "bookworm"
# What the scenarios meet in the container: systemd and its journal, the
# supplicant and hostapd for the bridge, the libraries the project's
# programs link (libstdc++ comes with apt).
PACKAGES = ("systemd", "systemd-sysv", "dbus", "libnss-systemd", "mount",
            "iproute2", "wpasupplicant", "hostapd", "libpcap0.8",
            "android-liblog", "libsystemd0")
CACHE = os.environ.get("WIFILOG_SYSTEMD_CACHE", "/var/cache/wifilog-systemd")

# Units that reach for the host's kernel or devices, or wait for a person.
MASKED = (
    "systemd-udevd.service", "systemd-udev-trigger.service",
    "systemd-udev-settle.service", "systemd-udevd-control.socket",
    "systemd-udevd-kernel.socket", "systemd-hwdb-update.service",
    "systemd-sysctl.service", "systemd-binfmt.service",
    "proc-sys-fs-binfmt_misc.automount", "proc-sys-fs-binfmt_misc.mount",
    "systemd-modules-load.service", "kmod-static-nodes.service",
    "systemd-pstore.service", "systemd-random-seed.service",
    "systemd-remount-fs.service", "systemd-fsck-root.service",
    "sys-kernel-config.mount", "sys-kernel-debug.mount",
    "sys-kernel-tracing.mount", "sys-fs-fuse-connections.mount",
    "dev-hugepages.mount", "getty.target", "getty@tty1.service",
    "console-getty.service", "serial-getty@.service",
    "systemd-firstboot.service", "systemd-logind.service",
    "e2scrub_reap.service", "apt-daily.timer", "apt-daily-upgrade.timer",
    "fstrim.timer", "e2scrub_all.timer", "hostapd.service",
    "wpa_supplicant.service",
)

# Capabilities dropped from every process of the container: they reach
# the host's kernel whatever the namespaces.
DROPPED_CAPS = ("sys_time", "sys_module", "sys_rawio", "syslog",
                "mac_admin", "mac_override", "wake_alarm", "block_suspend",
                "sys_pacct", "audit_control", "sys_tty_config")

# The second stage, as PID 1 of the new namespaces: the API file systems
# over the copy ($1), the copy as the root, then systemd.
STAGE2 = r"""
set -eu
r=$1
mount --make-rprivate /
mount --bind "$r" "$r"
mount -t proc -o nosuid,nodev,noexec proc "$r/proc"
mount --bind "$r/proc/sys" "$r/proc/sys"
mount -o remount,bind,ro,nosuid,nodev,noexec "$r/proc/sys"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$r/sys"
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$r/sys/fs/cgroup"
mount -t tmpfs -o mode=0755,nosuid,size=64m tmpfs "$r/dev"
for d in null zero full random urandom tty; do
	: >"$r/dev/$d"
	mount --bind "/dev/$d" "$r/dev/$d"
done
: >"$r/dev/console"
mount --bind /dev/null "$r/dev/console"
mkdir -p "$r/dev/pts" "$r/dev/shm" "$r/dev/mqueue"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts"
ln -s pts/ptmx "$r/dev/ptmx"
ln -s /proc/self/fd "$r/dev/fd"
ln -s /proc/self/fd/0 "$r/dev/stdin"
ln -s /proc/self/fd/1 "$r/dev/stdout"
ln -s /proc/self/fd/2 "$r/dev/stderr"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
mount -t tmpfs -o mode=0755,nosuid,nodev,size=2g tmpfs "$r/run"
cd "$r"
mkdir -p .oldroot
pivot_root . .oldroot
cd /
/.oldroot/usr/bin/umount -l /.oldroot
rmdir /.oldroot
exec env -i container=wifilog-bench TERM=dumb \
	setpriv --bounding-set "$2" /lib/systemd/systemd --log-target=journal-or-kmsg
"""


class Refused(Exception):
    """The container cannot boot here: why, for the test's skip."""


def run(argv, **kw):
    kw.setdefault("check", True)
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(argv, **kw)


def why_not_here():
    """None when this machine can boot the container, or else why not."""
    if os.geteuid() != 0:
        return "not root: booting a systemd in namespaces needs root"
    for tool in ("mmdebstrap", "unshare", "nsenter", "tar", "systemctl"):
        if shutil.which(tool) is None:
            return "no %s (tools/packages.sh installs it)" % tool
    if cgroup2_dir() is None:
        return "no cgroup2 hierarchy to root the container's cgroups in"
    r = subprocess.run(["unshare", "--pid", "--fork", "--mount", "--uts",
                        "--ipc", "--net", "--cgroup", "true"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return "the kernel refuses the namespaces: " + r.stderr.strip()
    return None


def cgroup2_dir():
    """This process's cgroup in the host's cgroup2 hierarchy, or None."""
    mount = None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            sep = fields.index("-")
            if fields[sep + 1] == "cgroup2":
                mount = (fields[3], fields[4])
                break
    if mount is None:
        return None
    with open("/proc/self/cgroup") as f:
        own = [l.rstrip("\n")[3:] for l in f if l.startswith("0::")]
    if not own:
        return None
    root, point = mount
    rel = os.path.relpath(own[0], root)
    path = os.path.normpath(os.path.join(point, rel))
    return path if os.path.isdir(path) else None


def mirrors():
    """The host's apt sources, as mmdebstrap takes them (files)."""
    found = []
    if os.path.getsize("/etc/apt/sources.list") if os.path.exists(
            "/etc/apt/sources.list") else 0:
        found.append("/etc/apt/sources.list")
    d = "/etc/apt/sources.list.d"
    if os.path.isdir(d):
        for name in sorted(os.listdir(d)):
            if name.endswith((".list", ".sources")):
                found.append(os.path.join(d, name))
    return found


def packages_of(programs):
    """The Debian packages of the shared libraries programs load (as ldd
    finds them here; those of no package, such as the build's own, are
    left out): what the container needs to run them."""
    paths = set()
    for program in programs:
        r = subprocess.run(["ldd", program], capture_output=True, text=True)
        for m in re.finditer(r"=> (/\S+)", r.stdout):
            real = os.path.realpath(m.group(1))
            paths.update({m.group(1), real})
            # With a merged /usr a package names either form.
            for p in (m.group(1), real):
                paths.add(p[4:] if p.startswith("/usr/") else "/usr" + p)
    found = set()
    if paths:
        r = subprocess.run(["dpkg-query", "-S", *sorted(paths)],
                           capture_output=True, text=True)
        for line in r.stdout.split("\n"):
            if ": " in line:
                for pkg in line.split(": ", 1)[0].split(", "):
                    found.add(pkg.split(":")[0])
    return sorted(found)


def cached_root(extra=(), log=sys.stderr):
    """The cached Debian root (a tar file) with PACKAGES and extra, made
    now when it is missing. Its name holds a hash of what goes into it, so
    a changed list makes a new one."""
    packages = sorted(set(PACKAGES) | set(extra))
    key = hashlib.sha256(("%s\n%s\n" % (SUITE, "\n".join(packages)))
                         .encode()).hexdigest()[:16]
    os.makedirs(CACHE, exist_ok=True)
    tar = os.path.join(CACHE, "root-%s.tar" % key)
    with open(os.path.join(CACHE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(tar):
            return tar
        print("making the container's root %s with mmdebstrap" % tar,
              file=log, flush=True)
        # mmdebstrap takes the format from the name.
        part = tar[:-len(".tar")] + ".part.tar"
        r = subprocess.run(["mmdebstrap", "--variant=apt", "--quiet",
                            "--include=" + ",".join(packages), SUITE, part,
                            *mirrors()], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(part)
            raise RuntimeError("mmdebstrap failed:\n" + r.stderr[-4000:])
        os.rename(part, tar)
        # Older roots of other lists are of no more use.
        for name in os.listdir(CACHE):
            if name.startswith("root-") and name != os.path.basename(tar):
                with contextlib.suppress(OSError):
                    os.unlink(os.path.join(CACHE, name))
        return tar


WORK = "/var/tmp"
PREFIX = "wifilog-systemd."


def alive(pid):
    return os.path.exists("/proc/%d" % pid)


def remove_stale():
    """What a run killed outright left (its copies, its child cgroups):
    those whose process is gone."""
    for name in os.listdir(WORK):
        m = re.fullmatch(re.escape(PREFIX) + r"(\d+)\..*", name)
        if m and not alive(int(m.group(1))):
            path = os.path.join(WORK, name)
            if os.path.isdir(path) and not os.path.islink(path):
                remove_root(path)
            else:
                with contextlib.suppress(OSError):
                    os.unlink(path)
    parent = cgroup2_dir()
    if parent:
        for name in os.listdir(parent):
            m = re.fullmatch(r"wifilog-systemd-(\d+)-\d+", name)
            if m and not alive(int(m.group(1))):
                remove_cgroup(os.path.join(parent, name))


def fresh_root(extra=()):
    """A fresh copy of the cached root (with the packages extra), ready to
    boot: machine id, masked units. Returns its directory."""
    tar = cached_root(extra)
    remove_stale()
    root = tempfile.mkdtemp(prefix="%s%d." % (PREFIX, os.getpid()), dir=WORK)
    run(["tar", "-xf", tar, "-C", root, "--numeric-owner"])
    os.chmod(root, 0o755)  # the tar has no entry for its top
    with open(os.path.join(root, "etc/machine-id"), "w") as f:
        f.write(os.urandom(16).hex() + "\n")
    with open(os.path.join(root, "etc/hostname"), "w") as f:
        f.write("bench\n")
    units = os.path.join(root, "etc/systemd/system")
    for unit in MASKED:
        link = os.path.join(units, unit)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(link)
        os.symlink("/dev/null", link)
    return root


def remove_root(root):
    """Removes a copy, refusing while anything is mounted under it."""
    real = os.path.realpath(root)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4]
            if point == real or point.startswith(real + "/"):
                raise RuntimeError("%s is still mounted on the host" % point)
    shutil.rmtree(real, ignore_errors=True)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(real + ".console")


def remove_cgroup(path):
    """Removes a cgroup and every cgroup under it, killing what is left."""
    if not os.path.isdir(path):
        return
    with contextlib.suppress(OSError):
        with open(os.path.join(path, "cgroup.kill"), "w") as f:
            f.write("1")
    deadline = time.monotonic() + 10
    while True:
        left = []
        for d, _, _ in os.walk(path, topdown=False):
            try:
                os.rmdir(d)
            except FileNotFoundError:
                pass
            except OSError:
                left.append(d)
        if not left:
            return
        if time.monotonic() > deadline:
            raise RuntimeError("cannot remove the cgroups %s" % left)
        time.sleep(0.1)


class Container:
    """One boot of a root. Use as a context manager, or call close()."""

    def __init__(self, root):
        self.root = root
        # PID 1's own output (little: it logs to the journal).
        self.log_path = os.path.realpath(root) + ".console"
        self.proc = None
        self.pid = None
        self.cgroup = None
        self.ended_by = None

    # -- booting and ending ------------------------------------------------
    def boot(self, timeout=120):
        """Boots the root; returns once systemd says the system runs (or
        degraded, which the caller sees in failed_units())."""
        parent = cgroup2_dir()
        self.cgroup = os.path.join(parent, "wifilog-systemd-%d-%d" % (
            os.getpid(), int(time.monotonic() * 1000)))
        os.mkdir(self.cgroup)
        caps = ",".join("-" + c for c in DROPPED_CAPS)
        self.log = open(self.log_path, "ab")
        # Into the child cgroup first, so that the cgroup namespace is
        # rooted there.
        self.proc = subprocess.Popen(
            ["sh", "-c", 'echo $$ >"$0/cgroup.procs" && exec "$@"',
             self.cgroup, "unshare", "--pid", "--fork", "--kill-child",
             "--mount", "--uts", "--ipc", "--net", "--cgroup",
             "sh", "-c", STAGE2, "stage2", self.root, caps],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            preexec_fn=die_with_parent)
        self.ended_by = None
        deadline = time.monotonic() + timeout
        self.pid = None
        while self.pid is None:
            if self.proc.poll() is not None:
                raise RuntimeError("the container ended at its boot (%d): %s"
                                   % (self.proc.returncode, self.console()))
            self.pid = self._init_pid()
            if self.pid is None:
                if time.monotonic() > deadline:
                    raise RuntimeError("no PID 1 in time: " + self.console())
                time.sleep(0.05)
        # Until systemd is up in there, nsenter may find the old root.
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("the container ended at its boot (%d): %s"
                                   % (self.proc.returncode, self.console()))
            comm = read_text("/proc/%d/comm" % self.pid)
            if comm.strip() == "systemd":
                break
            if time.monotonic() > deadline:
                raise RuntimeError("systemd did not start: " + self.console())
            time.sleep(0.05)
        # Its bus, then the end of its start-up.
        while True:
            r = self.sh("timeout %d systemctl is-system-running --wait" %
                        max(5, int(deadline - time.monotonic())), check=False)
            state = r.stdout.strip()
            if state or "connect to bus" not in r.stderr or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if state not in ("running", "degraded"):
            raise RuntimeError("the system is %r after its boot: %s\n%s" % (
                state, r.stderr, self.sh("systemctl --failed --no-legend; "
                                         "journalctl -b -n 50 --no-pager",
                                         check=False).stdout))
        return state

    def _init_pid(self):
        """The container's PID 1 as the host sees it: unshare's child."""
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid,
                                                     self.proc.pid)) as f:
                kids = f.read().split()
        except FileNotFoundError:
            return None
        return int(kids[0]) if kids else None

    def console(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read()[-4000:].decode(errors="replace")

    def wait_ended(self, timeout):
        """Waits for PID 1 (and unshare) to end; the status, or None."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.proc.returncode

    def reboot(self, timeout=90):
        """systemctl reboot: PID 1 ends (a container's reboot ends its
        namespace). The boot's end status; the container is gone, and the
        same root can be booted again."""
        self.sh("systemctl reboot", check=False)
        status = self.wait_ended(timeout)
        self._after_end()
        return status

    def close(self, timeout=60):
        """Powers off (killing PID 1 when it does not end in time), checks
        that it ended, removes the child cgroup."""
        if self.proc is None:
            return
        try:
            if self.proc.poll() is None and self.pid is not None:
                with contextlib.suppress(Exception):
                    self.sh("systemctl poweroff", check=False, timeout=20)
                if self.wait_ended(timeout) is None:
                    self.ended_by = "killed"
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(self.pid, signal.SIGKILL)
                    self.wait_ended(20)
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(timeout=20)
        finally:
            self._after_end()

    def _after_end(self):
        try:
            if self.pid is not None and os.path.exists("/proc/%d" % self.pid):
                # A zombie reaped late is gone too; anything else is not.
                state = read_text("/proc/%d/stat" % self.pid)
                if state and ") Z " not in state:
                    raise RuntimeError("the container's PID 1 (%d) is still"
                                       " there" % self.pid)
        finally:
            if self.cgroup:
                remove_cgroup(self.cgroup)
                self.cgroup = None
            if not self.log.closed:
                self.log.close()
            self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- commands inside ---------------------------------------------------
    def argv(self, argv):
        return ["nsenter", "-t", str(self.pid), "-a", "--", "env", "-i",
                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:"
                "/sbin:/bin", "LANG=C.UTF-8", "SYSTEMD_PAGER=", "TERM=dumb",
                *argv]

    def run(self, argv, check=True, timeout=120, **kw):
        """A command inside, its output captured as text."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        r = subprocess.run(self.argv(argv), timeout=timeout, **kw)
        if check and r.returncode != 0:
            raise AssertionError("%s: status %d\n%s%s" % (
                " ".join(argv), r.returncode, r.stdout, r.stderr))
        return r

    def sh(self, script, **kw):
        return self.run(["sh", "-c", script], **kw)

    def popen(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.argv(argv), **kw)

    def path(self, inside):
        """A path inside the container as the host reaches it."""
        return os.path.join(self.root, inside.lstrip("/"))

    def failed_units(self):
        return self.sh("systemctl list-units --failed --no-legend --plain",
                       check=False).stdout.split("\n")[:-1]

    def active(self, unit):
        return self.run(["systemctl", "is-active", unit],
                        check=False).stdout.strip()

    def main_pid(self, unit):
        return int(self.run(["systemctl", "show", "-P", "MainPID", unit])
                   .stdout.strip() or 0)


def die_with_parent():
    """In the child before its exec: killed when this process ends, even
    killed outright (unshare's --kill-child then ends PID 1, and with it
    the container)."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""


def main():
    why = why_not_here()
    if why:
        sys.exit("container.py: " + why)
    if len(sys.argv) < 2 or sys.argv[1] not in ("root", "boot"):
        sys.exit("usage: container.py root|boot [PROGRAM...]  (the root "
                 "with the packages of PROGRAM's libraries)")
    extra = packages_of(sys.argv[2:])
    if sys.argv[1] == "root":
        print(cached_root(extra))
        return
    root = fresh_root(extra)
    c = Container(root)
    try:
        print("booted:", c.boot(), "; PID 1 is", c.pid, file=sys.stderr)
        subprocess.call(c.argv(["bash", "-l"]), stdin=None)
    finally:
        c.close()
        remove_root(root)


if __name__ == "__main__":
    main()
