"""Load: several hosts report at once to one daemon, as processes of their
own or as threads of one process (with THREADED_HOST given). Every
qualifying record must arrive, whole, well-formed and in its host's order,
on one connection for each process; nothing unlisted may arrive. Prints
the figures of the run.

A THREADED_HOST that FORKED is 1 replays its last file in a forked child,
and the other files in its threads.

usage: load_test.py DAEMON HOST ROOT [HOSTS [RECORDS [THREADED_HOST [FORKED]]]]"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from tool_test import fresh_root

DAEMON, HOST, ROOT = sys.argv[1:4]
PROCESSES = int(sys.argv[4]) if len(sys.argv) > 4 else 8
RECORDS = int(sys.argv[5]) if len(sys.argv) > 5 else 20000
THREADED_HOST = sys.argv[6] if len(sys.argv) > 6 else None
FORKED = int(sys.argv[7]) if len(sys.argv) > 7 else 0
SOCKET = os.path.join(ROOT, "dev/socket/wifi_log")


def host_lines(n):
    """The host's input, and the frames the daemon must get from it."""
    lines, expected = [], []
    for i in range(RECORDS):
        kind = i % 4
        if kind == 0:
            line = "wlan0 EVT-A h%d s%d" % (n, i)
            expected.append(("event", line))
        elif kind == 1:
            line = "wlan0 EVT-Z h%d s%d" % (n, i)  # unlisted: stays behind
        elif kind == 2:
            line = ("WPA-EVENT-BLACKBOX BLACKBOX | [title] : h%d [logtype] : 2 "
                    "[msg] : s%d" % (n, i))
            expected.append(("blackbox", "h%d" % n, "s%d" % i))
        else:
            line = "p2p0 EVT-B h%d s%d" % (n, i)
            expected.append(("event", line))
        lines.append(line)
    return "\n".join(lines) + "\n", expected


def as_expected(frame):
    if frame["logtype"] == 0:
        return ("event", frame["event"])
    return ("blackbox", frame["title"], frame["msg"])


def host_of(frame):
    """The host that made a frame: its tag "h<n>"."""
    if frame["logtype"] == 0:
        return frame["event"].split()[2]
    return frame["title"]


def start_hosts(inputs):
    """The hosts: a process each, or one process with a thread each."""
    feeds = []
    for text, _ in inputs:
        feed = tempfile.NamedTemporaryFile(suffix=".log")
        feed.write(text.encode())
        feed.flush()
        feed.seek(0)
        feeds.append(feed)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if THREADED_HOST:
        return feeds, [subprocess.Popen([THREADED_HOST] +
                                        [f.name for f in feeds], **quiet)]
    return feeds, [subprocess.Popen([HOST], stdin=f, **quiet) for f in feeds]


def main():
    fresh_root(ROOT, "^EVT-A^EVT-B^")

    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    daemon = subprocess.Popen([DAEMON, "--json", "--socket", SOCKET],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    deadline = time.monotonic() + 10
    while True:
        err.seek(0)
        if b"listening on" in err.read():
            break
        if daemon.poll() is not None or time.monotonic() > deadline:
            sys.exit("daemon did not start")
        time.sleep(0.01)

    inputs = [host_lines(n) for n in range(PROCESSES)]
    start = time.monotonic()
    feeds, hosts = start_hosts(inputs)
    for h in hosts:
        if h.wait(timeout=120) != 0:
            sys.exit("a host failed")
    elapsed = time.monotonic() - start
    daemon.send_signal(signal.SIGTERM)
    daemon.wait(timeout=60)
    out.seek(0)
    err.seek(0)
    frames = [json.loads(l) for l in out.read().decode("latin-1").splitlines()]
    summary = err.read().decode("latin-1")

    by_host, conns = {}, {}
    for f in frames:
        by_host.setdefault(host_of(f), []).append(as_expected(f))
        conns.setdefault(host_of(f), set()).add(f["conn"])
    wanted = {"h%d" % n: exp for n, (_, exp) in enumerate(inputs)}
    lost = sum(len(e) for e in wanted.values()) - len(frames)
    problems = []
    if by_host != wanted:
        problems.append("frames differ from what the hosts sent, or their order")
    all_conns = set().union(*conns.values()) if conns else set()
    if THREADED_HOST:
        threads = ["h%d" % n for n in range(PROCESSES - FORKED)]
        children = ["h%d" % n for n in range(PROCESSES - FORKED, PROCESSES)]
        thread_conns = set().union(*(conns.get(h, set()) for h in threads))
        if len(thread_conns) != 1:
            problems.append("threads of one process used %d connections" %
                            len(thread_conns))
        if any(len(conns.get(h, set())) != 1 or conns[h] & thread_conns
               for h in children):
            problems.append("a forked child did not use one connection "
                            "of its own")
    if not THREADED_HOST and (any(len(c) != 1 for c in conns.values()) or
                              len(all_conns) != len(conns)):
        problems.append("a process used more than one connection, or shared one")
    # Each frame names the process that sent it: a host's own, or for the
    # threads their process's and for each forked child a pid of its own.
    pids = {}
    for f in frames:
        pids.setdefault(host_of(f), set()).add(f["pid"])
    if THREADED_HOST:
        parent = {hosts[0].pid}
        child_pids = [pids.get(h, set()) for h in children]
        if (any(pids.get(h) != parent for h in threads) or
                any(len(p) != 1 or p == parent for p in child_pids) or
                len(set().union(*child_pids)) != len(children)):
            problems.append("a frame names another process than its sender")
    elif any(pids.get("h%d" % n) != {h.pid} for n, h in enumerate(hosts)):
        problems.append("a frame names another process than its sender")
    if "malformed 0, torn 0" not in summary:
        problems.append("daemon saw bad frames: " + summary.strip())
    if any(f["logtype"] == 0 and "EVT-Z" in f["event"] for f in frames):
        problems.append("an unlisted event was delivered")

    counts = dict(re.findall(r"(malformed|torn) (\d+)", summary))
    print("load: %d %s x %d records in %.1f s: %d frames delivered, "
          "%d lost, %s torn, %s malformed, connections: %d" %
          (PROCESSES,
           "processes" if not THREADED_HOST else
           "threads of one process" if not FORKED else
           "threads of one process and its forked children",
           RECORDS, elapsed, len(frames), lost,
           counts.get("torn", "?"), counts.get("malformed", "?"),
           len(all_conns)))
    if problems:
        sys.exit("; ".join(problems))


main()
