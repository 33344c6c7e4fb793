#!/usr/bin/env bash
# Runs the README's "Try it by hand" as written: the commands of its
# marked blocks, from the repository's root, on a fresh trial root; then
# checks that the daemon printed the lines the README shows (each with a
# time and a sender, whatever their values), that the capture decodes to
# as many JSON lines, and that tshark reads as many frames with the
# dissector.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"

. "$src/tools/readme_block.sh"
block() { readme_block "$@"; }
for name in build daemon reports "daemon prints" decode tshark "no daemon"; do
	[ -n "$(block "$name")" ] || { echo "README: no block '$name'" >&2; exit 1; }
done

rm -rf build/trial/root build/trial/frames.pcap
bash -euo pipefail -c "$(block build)" >/dev/null
work=$(mktemp -d)
daemon=
trap '[ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true; rm -rf "$work"' EXIT

bash -c "exec $(block daemon)" >"$work/daemon.out" 2>"$work/daemon.err" </dev/null &
daemon=$!
for _ in $(seq 200); do
	grep -q "listening on" "$work/daemon.err" && break
	sleep 0.05
done
bash -euo pipefail -c "$(block reports)" >"$work/reports.out" 2>&1 </dev/null
kill -INT "$daemon"
wait "$daemon"
daemon=

# The lines shown, in order: "..." stands for any lines, and where no
# "..." stands at an end, that end is the output's.
block "daemon prints" >"$work/shown"
python3 - "$work/shown" "$work/daemon.out" <<'CHECK'
import re, sys
# A line's time and sender differ from run to run: only their form counts
# (comm is "" for a host that was gone before its connection was taken).
STAMP = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z pid=\d+ uid=\d+ comm="[^"]*" ')
def form(line):
    return STAMP.sub("TIME pid=N uid=N comm=C ", line)
shown, got = ([form(l) for l in open(f).read().splitlines()]
              for f in sys.argv[1:3])
for line in got:
    if not line.startswith("TIME pid=N uid=N comm=C "):
        sys.exit("a line without its time and sender: " + line)
runs = "\n".join(shown).split("...")
runs = [[l for l in r.split("\n") if l] for r in runs]
at = 0
for k, run in enumerate(runs):
    if not run:
        continue
    starts = range(at, len(got) - len(run) + 1) if k > 0 else range(0, 1)
    found = next((i for i in starts if got[i:i + len(run)] == run), None)
    if found is None:
        sys.exit("the daemon did not print, in order:\n%s\nit printed:\n%s"
                 % ("\n".join(run), "\n".join(got)))
    at = found + len(run)
if runs[-1] and at != len(got):
    sys.exit("the daemon printed more than shown:\n" + "\n".join(got[at:]))
CHECK

bash -euo pipefail -c "$(block decode)" >"$work/decoded.out"
python3 - "$work/daemon.out" "$work/decoded.out" <<'CHECK'
import json, sys
frames = open(sys.argv[1]).read().splitlines()
decoded = [json.loads(l) for l in open(sys.argv[2]).read().splitlines()]
if len(decoded) != len(frames):
    sys.exit("decoded %d frames, the daemon printed %d" % (len(decoded), len(frames)))
CHECK
if command -v tshark >/dev/null; then
	bash -euo pipefail -c "$(block tshark)" >"$work/tshark.out" 2>/dev/null
	[ "$(wc -l <"$work/tshark.out")" -eq "$(wc -l <"$work/daemon.out")" ] || {
		echo "README: tshark read $(wc -l <"$work/tshark.out") frames, the daemon printed $(wc -l <"$work/daemon.out")" >&2
		cat "$work/tshark.out" >&2
		exit 1
	}
	grep -q 'wifilog.*CTRL-EVENT-CONNECTED' "$work/tshark.out" || {
		echo "README: tshark did not dissect the frames" >&2
		exit 1
	}
else
	echo "tshark is not installed (.ci/run installs it): its README command is not checked" >&2
fi

# With the daemon gone, a forced event prints what the API section shows
# for a failed connect, line numbers included; and every mention of the
# open line names the number the library prints.
build/trial/tools/wifi_log_send event --force "wlan0 CTRL-EVENT-SCAN-STARTED freq=2412" \
	</dev/null >"$work/failed.out" 2>/dev/null || true
sed 's/ *$//' "$work/failed.out" >"$work/failed.lines"
if ! block "no daemon" | diff -u - "$work/failed.lines"; then
	echo "README: the failed connect's lines are not what the library prints" >&2
	exit 1
fi
open_line=$(head -1 "$work/failed.lines")
if grep -o '[0-9]*: wifi_event_socket_open' README.md | grep -vx "$open_line"; then
	echo "README: the open line is $open_line" >&2
	exit 1
fi
echo "README trial ok: $(wc -l <"$work/daemon.out") frames"
