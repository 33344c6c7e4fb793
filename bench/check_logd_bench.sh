#!/bin/sh
# wifi_logd_bench, briefly: both readers' figures and the ratio with its
# goal marked met or missed, and a progress line a round. The bench itself
# fails when either reader misses a frame.
set -eu
bench=$1
out=$("$bench" --rounds 2 --frames 500 2>progress.txt)
fail() { echo "$1"; echo "$out"; cat progress.txt; exit 1; }
echo "$out" | grep -qE '^bare reader \(reads and discards\) +[0-9]+$' || fail "no bare reader figure"
echo "$out" | grep -qE '^wifi_logd \(lines to a file, pcap capture\) +[0-9]+$' || fail "no wifi_logd figure"
echo "$out" | grep -qE '^wifi_logd/bare +[0-9.]+ +>= 0\.5 (met|missed)$' || fail "no ratio with its goal"
[ "$(grep -c '^wifi_logd_bench: round [12] of 2$' progress.txt)" -eq 2 ] || fail "no progress line a round"
echo "report ok"
