#!/bin/sh
# wifi_logd_bench, briefly: every reader's figure, each ratio with its goal
# marked met or missed, the selected line's latency with its goal, and a
# progress line a round. The bench itself fails when a reader misses a
# frame.
set -eu
bench=$1
out=$("$bench" --rounds 2 --frames 500 --decode-frames 20000 2>progress.txt)
fail() { echo "$1"; echo "$out"; cat progress.txt; exit 1; }
for reader in 'bare reader \(reads and discards\)' \
	'wifi_logd \(lines to a file\)' \
	'wifi_logd \(lines to a file, pcap capture\)' \
	'wifi_logd \(lines to a file, 1000 idle connections\)' \
	'wifi_logd \(lines to a file, 256 writers\)' \
	"wifi_logd \\(sessions' events, lines\\)" \
	"wifi_logd \\(sessions' events, --attempts\\)" \
	'wifi_logd --decode \(lines\)' 'wifi_logd --decode \(--attempts\)'; do
	echo "$out" | grep -qE "^$reader +[0-9]+\$" || fail "no figure for $reader"
done
for figure in 'lines/bare +[0-9.]+ +>= 0\.6' 'capture/bare +[0-9.]+ +>= 0\.5' \
	'1000 idle/none +[0-9.]+ +>= 0\.9' '256 writers/8 +[0-9.]+ +>= 0\.9' \
	'live --attempts/without +[0-9.]+ +>= 0\.8' \
	'decode --attempts/without +[0-9.]+ +>= 0\.67'; do
	echo "$out" | grep -qE "^$figure (met|missed)\$" || fail "no ratio with its goal: $figure"
done
echo "$out" | grep -qE '^a selected line under a flood of 6 hosts \(20 lines, first round\): median [0-9.]+ ms, worst [0-9.]+ ms +worst <= 50 ms (met|missed)$' ||
	fail "no latency with its goal"
[ "$(grep -c '^wifi_logd_bench: round [12] of 2$' progress.txt)" -eq 2 ] || fail "no progress line a round"
echo "report ok"
