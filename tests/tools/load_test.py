"""Load: several hosts report at once to one daemon. Every qualifying
record must arrive, whole, well-formed and in its host's order; nothing
unlisted may arrive. Prints the figures of the run."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

DAEMON, HOST, ROOT = sys.argv[1:4]
PROCESSES = int(sys.argv[4]) if len(sys.argv) > 4 else 8
RECORDS = int(sys.argv[5]) if len(sys.argv) > 5 else 20000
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


def main():
    subprocess.run(["rm", "-rf", ROOT], check=True)
    for d in ("system/etc", "data/misc/wifi", "dev/socket"):
        os.makedirs(os.path.join(ROOT, d))
    with open(os.path.join(ROOT, "system/etc/WIFISupplicantEvent.txt"), "w") as f:
        f.write("^EVT-A^EVT-B^")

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
    hosts = []
    for text, _ in inputs:
        feed = tempfile.TemporaryFile()
        feed.write(text.encode())
        feed.seek(0)
        hosts.append(subprocess.Popen([HOST], stdin=feed,
                                      stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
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

    by_conn = {}
    for f in frames:
        by_conn.setdefault(f["conn"], []).append(as_expected(f))
    wanted = sorted(exp for _, exp in inputs)
    got = sorted(by_conn.values())
    lost = sum(len(e) for e in wanted) - len(frames)
    problems = []
    if got != wanted:
        problems.append("frames differ from what the hosts sent")
    if "malformed 0, torn 0" not in summary:
        problems.append("daemon saw bad frames: " + summary.strip())
    if any(f["logtype"] == 0 and "EVT-Z" in f["event"] for f in frames):
        problems.append("an unlisted event was delivered")

    counts = dict(re.findall(r"(malformed|torn) (\d+)", summary))
    print("load: %d processes x %d records in %.1f s: %d frames delivered, "
          "%d lost, %s torn, %s malformed" %
          (PROCESSES, RECORDS, elapsed, len(frames), lost,
           counts.get("torn", "?"), counts.get("malformed", "?")))
    if problems:
        sys.exit("; ".join(problems))


main()
