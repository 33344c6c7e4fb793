#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes each for a bounded time (default 30 s)
# from its seed corpus and regression cases. A crash fails the run; its
# input is kept under build/fuzz/crashes/ to be added to fuzz/regressions/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: fuzz/run.sh [SECONDS]   (each target's bound, default 30)"
case ${1:-} in
-h | --help) echo "$usage"; exit 0 ;;
esac
if [ $# -gt 1 ] || ! [[ ${1:-30} =~ ^[1-9][0-9]*$ ]]; then
	printf 'fuzz/run.sh: SECONDS must be a whole number above 0, not %s\n%s\n' \
		"'$*'" "$usage" >&2
	exit 2
fi
seconds=${1:-30}

cmake --workflow --preset fuzz </dev/null
work=$src/build/fuzz/work
crashes=$src/build/fuzz/crashes
rm -rf "$work"
mkdir -p "$crashes"
for target in event filter findstr replace2byte witoa frame pcapng event_fields attempts; do
	corpus=$work/$target
	mkdir -p "$corpus"
	cp "$src/fuzz/corpus/$target/"* "$corpus/"
	if [ -d "$src/fuzz/regressions/$target" ]; then
		cp "$src/fuzz/regressions/$target/"* "$corpus/"
	fi
	echo "fuzzing $target for $seconds s"
	"$src/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
		-artifact_prefix="$crashes/$target-" -print_final_stats=1 "$corpus" \
		</dev/null 2>"$work/$target.log" || {
		tail -40 "$work/$target.log"
		echo "fuzz_$target found a crash: see $crashes" >&2
		exit 1
	}
	grep -E "stat::number_of_executed_units|Done" "$work/$target.log" | tail -2
done
