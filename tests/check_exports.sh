#!/bin/sh
# The library's dynamic symbol table defines exactly the names listed.
# Usage: check_exports.sh NM LIBRARY EXPORTS (NM: the target's nm).
set -eu
nm=$1 lib=$2 expected=$3
actual=$("$nm" -D --defined-only --format=posix "$lib" | awk '{print $1}' | LC_ALL=C sort)
want=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$want" ]; then
	echo "exported symbols differ from $expected:"
	printf '%s\n' "$actual" | diff -u "$expected" - || true
	exit 1
fi
echo "exports ok: $(printf '%s\n' "$actual" | wc -l) symbols"
