#!/usr/bin/env bash
# The cost of decoding a fleet: fleets of FRAMES frames across 1 000
# devices (fleet_captures, seed 1), each read by wifi_logd --decode DIR
# for its attempts and for its summary, and the same summary computed by
# DuckDB from the attempts' JSON lines (tools/fleet/summary.sql through
# tests/tools/duckdb_summary.mjs). Prints, for each fleet, the seconds
# and the peak memory (max RSS) of each run, and their ratios. It is a
# figure, not a test: it asserts no time.
#
#   tools/bench/fleet_bench.sh BUILD_DIR [FRAMES...]  (100000 1000000)
#
# The machine may be shared: each run is made twice, and the table gives
# the lower time and the higher peak. What this build or this machine
# cannot run is printed as "not measured", with the reason.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
frame_counts=("$@")
[ ${#frame_counts[@]} -gt 0 ] || frame_counts=(100000 1000000)
src=$(cd "$(dirname "$0")/../.." && pwd)
logd=$build/tools/wifi_logd
generator=$build/tools/fleet_captures
devices=1000
for tool in "$logd" "$generator"; do
	[ -x "$tool" ] || {
		echo "fleet_bench: no $tool: build the default preset first" >&2
		exit 1
	}
done
work=$(mktemp -d "${TMPDIR:-/tmp}/fleet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# peak_of OUT CMD...: runs CMD, writing its max RSS in KiB to OUT.
if [ -x /usr/bin/time ]; then
	peak_of() {
		local out=$1
		shift
		/usr/bin/time -f %M -o "$out" "$@"
	}
else
	peak_of() {
		python3 -c '
import resource, subprocess, sys
status = subprocess.run(sys.argv[2:]).returncode
with open(sys.argv[1], "w") as out:
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=out)
sys.exit(status)' "$@"
	}
fi

# measure CMD...: runs CMD twice, its output thrown away; sets secs and
# mib to the lower time and the higher peak, or why to its failure.
measure() {
	local start end t kib status
	secs='' mib=0 why=''
	for _ in 1 2; do
		start=$(date +%s.%N)
		status=0
		peak_of "$work/peak" "$@" >/dev/null 2>"$work/err" || status=$?
		if [ "$status" -ne 0 ]; then
			why="failed (status $status): $(grep -v '^Command exited' \
				"$work/err" | head -n 1)"
			return 1
		fi
		end=$(date +%s.%N)
		t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
		kib=$(tail -n 1 "$work/peak")
		if [ -z "$secs" ] || awk -v a="$t" -v b="$secs" \
			'BEGIN { exit !(a < b) }'; then
			secs=$t
		fi
		mib=$(awk -v k="$kib" -v m="$mib" \
			'BEGIN { v = k / 1024; printf "%.1f", (v > m ? v : m) }')
	done
}

# A row of the table: the fleet, the run, its figures or why not.
row() {
	printf '%-8s %-8s %-8s %-40s %8s %8s\n' "$@"
}
not_measured() {
	printf '%-8s %-8s %-8s %-40s not measured: %s\n' "$@"
}
ratio() {
	awk -v a="$2" -v b="$3" -v name="$1" 'BEGIN {
		if (a != "" && b != "" && b > 0) printf "  %-20s %6.2f\n", name, a / b
		else printf "  %-20s %6s\n", name, "-"
	}'
}

cores=$(nproc)

# The DuckDB runner and its client.
sql=$src/tools/fleet/summary.sql
runner=$src/tests/tools/duckdb_summary.mjs
npm_dir=${WIFILOG_NPM_DIR:-/var/cache/wifilog-npm}
no_duckdb=
if [ ! -f "$sql" ] || [ ! -f "$runner" ]; then
	no_duckdb="no tools/fleet/summary.sql or tests/tools/duckdb_summary.mjs in this tree"
elif ! command -v node >/dev/null; then
	no_duckdb="no node"
elif [ ! -d "$npm_dir/node_modules/@duckdb/node-api" ]; then
	no_duckdb="no @duckdb/node-api in $npm_dir (tools/fleet/install_duckdb.sh)"
fi

# run_row FLEET... NAME CMD...: a row of CMD's figures, or why there are
# none; secs is left set to its time (empty when not measured).
run_row() {
	local figures=("$1" "$2" "$3") name=$4
	shift 4
	if measure "$@"; then
		row "${figures[@]}" "$name" "$secs" "$mib"
	else
		not_measured "${figures[@]}" "$name" "$why"
		secs=''
	fi
}

echo "fleets of $devices devices (fleet_captures, seed 1); $cores cores;" \
	"each run twice: the lower time, the higher peak"
row frames captures attempts run seconds MiB
for frames in "${frame_counts[@]}"; do
	fleet=$work/fleet
	rm -rf "$fleet"
	"$generator" "$fleet" --devices "$devices" \
		--frames-per-device $((frames / devices)) >"$work/made"
	made_frames=$(awk '$1 == "frames" { print $2 }' "$work/made")
	captures=$(awk '$1 == "captures" { print $2 }' "$work/made")
	# The attempts as JSON lines, for their count and for DuckDB.
	"$logd" --decode "$fleet" --attempts --json >"$work/attempts.jsonl" \
		2>/dev/null
	f=("$made_frames" "$captures"
		"$(grep -c '"kind":"attempt"' "$work/attempts.jsonl" || true)")

	run_row "${f[@]}" "decode --attempts --json" \
		"$logd" --decode "$fleet" --attempts --json
	decode_s=$secs
	run_row "${f[@]}" "decode --summary --json" \
		"$logd" --decode "$fleet" --summary --json
	summary_s=$secs
	for n in 1 "$cores"; do
		run_row "${f[@]}" "decode --summary --json, $n thread(s)" \
			"$logd" --decode "$fleet" --summary --json --jobs "$n"
	done
	if [ -n "$no_duckdb" ]; then
		not_measured "${f[@]}" "duckdb summary.sql on the attempts" \
			"$no_duckdb"
		secs=''
	else
		run_row "${f[@]}" "duckdb summary.sql on the attempts" \
			node "$runner" "$sql" "$work/attempts.jsonl"
	fi
	duckdb_s=$secs
	ratio "summary/decode" "$summary_s" "$decode_s"
	ratio "duckdb/summary" "$duckdb_s" "$summary_s"
	rm -rf "$fleet" "$work/attempts.jsonl"
done
