#!/bin/sh
# Every function of the library uses at most LIMIT bytes of stack, as the
# compiler's own report (-fstack-usage) gives it, and none an unbounded amount.
set -eu
dir=$1 limit=$2
files=$(find "$dir" -name '*.su')
[ -n "$files" ] || { echo "no stack usage reports under $dir"; exit 1; }
# Lines: "file:line:col:function<TAB>bytes<TAB>static|dynamic[,bounded]".
cat $files | awk -F'\t' -v limit="$limit" '
	{ n++ }
	$2 > limit || $3 == "dynamic" { print "too much stack: " $0; bad = 1 }
	$2 > max { max = $2; top = $1 }
	END {
		if (bad) exit 1
		printf "stack ok: %d functions, largest %d bytes (%s)\n", n, max, top
	}'
