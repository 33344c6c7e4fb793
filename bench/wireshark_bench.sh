#!/bin/sh
# The Wireshark dissectors' cost: N frames of connection sessions captured
# by wifi_logd, then read by tshark printing every wifilog.* field with the
# Lua dissector, with the compiled one (PLUGIN, the build's wifilog.so)
# and without either, and by wifi_logd --decode. Prints the seconds of
# each and their ratios to the tshark baseline of the same run. It is a
# figure, not a test: it asserts no time.
#
#   bench/wireshark_bench.sh WIFI_LOGD [N [PLUGIN]]   (N: 1000000 frames)
#
# The baseline: tshark cannot print fields it does not know, so "without
# the dissector" is the same command with a dissector loaded (its fields
# known, printed empty) and turned off by --disable-protocol wifilog:
# tshark reads and frames every packet, and the dissector never runs.
# Each dissector has its own, run as it is: the plugin is loaded from the
# personal plugins folder of a home of the bench's own, where tshark
# looks only when it does not run as root (as root, it runs as nobody).
set -eu
logd=$1 frames=${2:-1000000} plugin=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
dissector=$here/../tools/wireshark/wifilog.lua
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
capture=$work/sessions.pcap

# A host's connection sessions, one frame a send, frames times; the daemon
# captures them and stops at the last.
"$logd" --socket "$work/socket" --capture "$capture" --count "$frames" \
	>/dev/null 2>"$work/daemon.err" &
daemon=$!
while ! grep -q "listening on" "$work/daemon.err"; do
	kill -0 "$daemon" 2>/dev/null || { cat "$work/daemon.err" >&2; exit 1; }
	sleep 0.05
done
python3 - "$work/socket" "$frames" <<'EOF'
import socket, struct, sys

def frame(event=b"", name=b"", title=b"", msg=b"", logtype=0):
    return (event.ljust(257, b"\0") + name.ljust(100, b"\0") + bytes(7) +
            title.ljust(101, b"\0") + msg.ljust(257, b"\0") + bytes(2) +
            struct.pack("<i", logtype))

SESSION = [
    (b"CTRL-EVENT-SCAN-RESULTS", b"wlan0 CTRL-EVENT-SCAN-RESULTS "),
    (b"Trying", b"wlan0 Trying to associate with 02:00:00:00:01:01 "
     b"(SSID='bench' freq=5180 MHz)"),
    (b"CTRL-EVENT-ASSOC-REJECT", b"wlan0 CTRL-EVENT-ASSOC-REJECT "
     b"bssid=02:00:00:00:01:01 status_code=17"),
    (b"Associated", b"wlan0 Associated with 02:00:00:00:01:02"),
    (b"CTRL-EVENT-EAP-METHOD", b"wlan0 CTRL-EVENT-EAP-METHOD EAP vendor 0 "
     b"method 25 (PEAP) selected"),
    (b"CTRL-EVENT-CONNECTED", b"wlan0 CTRL-EVENT-CONNECTED - Connection to "
     b"02:00:00:00:01:02 completed [id=0 id_str=]"),
    (b"CTRL-EVENT-SIGNAL-CHANGE", b"wlan0 CTRL-EVENT-SIGNAL-CHANGE above=1 "
     b"signal=-61 noise=-95 txrate=65000"),
    (b"CTRL-EVENT-DISCONNECTED", b"wlan0 CTRL-EVENT-DISCONNECTED "
     b"bssid=02:00:00:00:01:02 reason=3 locally_generated=1"),
]
block = b"".join(frame(event=e, name=n) for n, e in SESSION)
block += frame(title=b"Connect", msg=b"associated in 42 ms", logtype=2)
per_block = len(block) // 728
path, frames = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
for _ in range(frames // per_block):
    s.sendall(block)
s.sendall(block[:frames % per_block * 728])
s.close()
EOF
wait "$daemon"

chmod 644 "$capture"

# Every field the dissector declares, each with -e.
fields=$(tshark -G fields -X lua_script:"$dissector" 2>/dev/null |
	awk -F'\t' '$1 == "F" && $3 ~ /^wifilog\./ { printf " -e %s", $3 }')

# tshark with the plugin in its personal plugins folder: a command of
# its own, for seconds below.
with_plugin=$work/tshark-with-plugin
if [ -n "$plugin" ]; then
	as_user=
	if [ "$(id -u)" = 0 ]; then
		as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
	fi
	printf '#!/bin/sh\nHOME=%s exec %s tshark "$@"\n' "$work/home" \
		"$as_user" >"$with_plugin"
	chmod 755 "$with_plugin"
	personal=$(HOME=$work/home tshark -G folders 2>/dev/null |
		awk -F'\t' '$1 ~ /^Personal Plugins:/ { print $2 }')
	mkdir -p "$personal/epan"
	cp "$plugin" "$personal/epan/"
	chmod -R a+rX "$work/home"
	"$with_plugin" -G plugins 2>/dev/null | grep -q "^wifilog\.so" || {
		echo "tshark does not load the plugin $plugin" >&2
		exit 1
	}
fi

# The seconds a command takes, its output thrown away.
seconds() {
	python3 -c '
import subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, check=True)
print("%.2f" % (time.monotonic() - start))' "$@"
}

# shellcheck disable=SC2086 # $fields: one word an option
without=$(seconds tshark -X lua_script:"$dissector" --disable-protocol wifilog \
	-r "$capture" -T fields $fields)
# shellcheck disable=SC2086
with=$(seconds tshark -X lua_script:"$dissector" -r "$capture" -T fields $fields)
plugin_without=- plugin_with=-
if [ -n "$plugin" ]; then
	# shellcheck disable=SC2086
	plugin_without=$(seconds "$with_plugin" --disable-protocol wifilog \
		-r "$capture" -T fields $fields)
	# shellcheck disable=SC2086
	plugin_with=$(seconds "$with_plugin" -r "$capture" -T fields $fields)
fi
decode=$(seconds "$logd" --decode "$capture")

echo "$frames frames of connection sessions, every wifilog.* field:"
printf '%-44s %8s s\n' "tshark without the dissector (Lua loaded)" \
	"$without" "tshark with the Lua dissector" "$with" \
	"tshark without the dissector (plugin loaded)" "$plugin_without" \
	"tshark with the plugin" "$plugin_with" "wifi_logd --decode" "$decode"
# A time too short to measure (a few frames), or not measured (no
# plugin), gives no ratio.
awk -v w="$with" -v b="$without" -v pw="$plugin_with" \
	-v pb="$plugin_without" -v d="$decode" '
function ratio(name, a, b) {
	if (a != "-" && b != "-" && b > 0) printf "%-44s %8.2f\n", name, a / b
	else printf "%-44s %8s\n", name, "-"
}
BEGIN {
	ratio("Lua: with/without", w, b)
	ratio("plugin: with/without", pw, pb)
	ratio("Lua/plugin", w, pw)
	ratio("Lua/wifi_logd --decode", w, d)
	ratio("plugin/wifi_logd --decode", pw, d)
}'
