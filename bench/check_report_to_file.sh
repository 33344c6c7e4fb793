#!/bin/sh
# wifilog_bench written to a file: its report, then the ratio table, whole
# and in that order, with no colour codes, a figure with a goal marked met
# or missed, and the table of what the library adds to a stubbed send (the
# stub stood in for the library's send, or the figure is an error); and
# its progress on standard error, a line a figure and round. Six quick
# benchmarks, two rounds, suffice.
set -eu
bench=$1 out=$2
"$bench" --benchmark_filter='BM_(Findstr|NestedScan)/(1024/5|25600/20)$|BM_(DeliveredEventStubbedSend|SendStubbed)$' \
	--benchmark_repetitions=2 --benchmark_min_time=0.01 >"$out" 2>"$out.progress"
fail() { echo "$1"; cat "$out"; exit 1; }
if grep -q "$(printf '\033')" "$out"; then fail "colour codes in a file"; fi
header=$(grep -n '^Benchmark ' "$out" | cut -d: -f1)
table=$(grep -n '^figure ' "$out" | cut -d: -f1)
[ "$(printf '%s\n' "$header" | wc -l)" -eq 1 ] || fail "the report's header is not there once"
[ "$(printf '%s\n' "$table" | wc -l)" -eq 1 ] || fail "the ratio table's header is not there once"
[ "$header" -lt "$table" ] || fail "the ratio table is not after the report"
grep -qE '^BM_Findstr/1024/5 +[0-9]' "$out" || fail "no figure in the report"
grep -qE '^BM_Findstr/1024/5 +BM_NestedScan/1024/5 +[0-9.]+ *$' "$out" || fail "no ratio"
grep -qE '^BM_Findstr/25600/20 +BM_NestedScan/25600/20 +[0-9.]+  <= 0\.1 (met|missed)$' "$out" ||
	fail "no goal marked met or missed"
if grep -q 'ERROR' "$out"; then fail "a figure failed"; fi
stubbed=$(grep -n '^figure, send stubbed ' "$out" | cut -d: -f1)
[ -n "$stubbed" ] && [ "$table" -lt "$stubbed" ] || fail "no stubbed table after the ratios"
grep -qE '^BM_DeliveredEventStubbedSend +BM_SendStubbed +[0-9.]+$' "$out" ||
	fail "no figure over the stubbed send"
[ "$(grep -c '^wifilog_bench: round [12] of 2, [1-6]' "$out.progress")" -eq 12 ] ||
	fail "no progress line for each figure and round: $(cat "$out.progress")"
echo "report ok"
