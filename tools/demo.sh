#!/usr/bin/env bash
# The library's whole job in one command: installs the packages its build
# lacks (as root; otherwise it names them), builds a host tree rooted in
# build/demo/root, starts the development daemon there, replays a sample
# supplicant log and a few direct reports through the real library, then
# shows what the daemon decoded next to what the library printed.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
# The host build's packages: installed when missing (as root), or named
# with the command that installs them.
. "$src/tools/packages.sh"
mapfile -t packages < <(host_package_list)
need_packages "the demo" "${packages[@]}"
build=$src/build/demo
root=$build/root
out=$build/run

cmake -S "$src" -B "$build" -DWIFILOG_ROOT="$root" -DWIFILOG_TESTS=OFF \
	-DWIFILOG_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

rm -rf "$root" "$out"
mkdir -p "$out"
sh "$src/tools/lay_out_root.sh" "$root"

"$build/tools/wifi_logd" --stats --capture "$out/capture.pcap" </dev/null >"$out/daemon.txt" 2>"$out/daemon.err" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
	grep -q "listening on" "$out/daemon.err" && break
	sleep 0.05
done

host=$build/tools/wifi_log_send
{
	# The log's -t times, four times as fast: the attempts take time.
	"$host" supplicant --speed 4 <"$src/tools/demo/supplicant.log"
	"$host" event --force "wlan0 CTRL-EVENT-BSS-ADDED 3 02:00:00:00:04:00" </dev/null
	"$host" blackbox Roam 2 "roamed to 02:00:00:00:02:00 in 48 ms" </dev/null
	"$host" blackbox Boot 1 </dev/null
} >"$out/host.txt" 2>"$out/host-log.txt"

kill -TERM "$daemon"
wait "$daemon"
trap - EXIT
# The connection attempts of the capture, and their picture.
"$build/tools/wifi_logd" --decode "$out/capture.pcap" --attempts \
	--timeline "$out/timeline.svg" >"$out/attempts.txt" 2>"$out/attempts.err"

section() { printf '\n== %s ==\n' "$1"; }
section "supplicant log replayed ($src/tools/demo/supplicant.log)"
cat "$src/tools/demo/supplicant.log"
section "what the library printed to standard output (as it is: reports end without a line break)"
cat "$out/host.txt"
echo
section "what the library wrote to the system log (the host's Android liblog prints to standard error: tag, priority, date, time, pid, tid, text)"
cat "$out/host-log.txt"
section "what the daemon decoded"
cat "$out/daemon.txt"
section "daemon (its counts: --stats)"
cat "$out/daemon.err"
section "the connection attempts (wifi_logd --decode $out/capture.pcap --attempts)"
cat "$out/attempts.txt"
section "their timeline (--timeline): $out/timeline.svg"

# The demo fails when the road is broken anywhere. Each line starts with
# its time and sender.
stamp='^[0-9T:.-]*Z pid=[0-9]* uid=[0-9]* comm="[^"]*" '
grep -q "${stamp}event .*name=\"CTRL-EVENT-CONNECTED\"" "$out/daemon.txt"
grep -q "${stamp}blackbox .*title=\"Connect\"" "$out/daemon.txt"
grep -q "${stamp}event .*force=1" "$out/daemon.txt"
if grep -vq "$stamp" "$out/daemon.txt"; then
	echo "a line without its time and sender" >&2
	exit 1
fi
grep -q 'frames per process:' "$out/daemon.err"
if grep -q 'CTRL-EVENT-SCAN-STARTED' "$out/daemon.txt"; then
	echo "an unlisted event was delivered" >&2
	exit 1
fi
grep -q 'malformed 0, torn 0' "$out/daemon.err"
# Each of the sample's attempts, as the daemon saw it.
for want in 'attempt failed .*class="association rejected" cause="status 17: ' \
	'attempt failed .*class="authentication failure" cause="wrong password (4-way handshake timed out: reason 15)"' \
	'attempt connected .*method="PEAP" stages="association tried 0.000, associated' \
	'disconnected after .* ms connected class="disconnected" cause="disconnected: reason 4: '; do
	grep -q "$want" "$out/attempts.txt" || { echo "no attempt line matches: $want" >&2; exit 1; }
done
# A wrong password is one attempt: the back-off after it makes none.
[ "$(grep -c ' attempt ' "$out/attempts.txt")" -eq 3 ] ||
	{ echo "not 3 attempts in the sample" >&2; exit 1; }
grep -q '<svg' "$out/timeline.svg"
