#!/usr/bin/env bash
# The library embedded in a parent project: by default the parent builds
# the library and its program, without the library's tests or bench and
# without Google Benchmark; asked for, the library's whole suite builds and
# passes inside the parent's build tree. And the library built by itself
# needs no Google Benchmark either.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$src/build/embed}
rm -rf "$work"

cmake -S "$src/tests/embed" -B "$work/plain" -DWIFILOG_SOURCE="$src" >/dev/null
cmake --build "$work/plain" -j "$(nproc)" >/dev/null
"$work/plain/app"
if [ -e "$work/plain/wifilog/tests" ] || [ -e "$work/plain/wifilog/bench" ]; then
	echo "the parent built the library's tests or bench by default" >&2
	exit 1
fi

cmake -S "$src/tests/embed" -B "$work/tested" -DWIFILOG_SOURCE="$src" \
	-DWIFILOG_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/tested" -j "$(nproc)" >/dev/null
ctest --test-dir "$work/tested" -j 8 --output-on-failure --timeout 120 | tail -3
cmake -S "$src" -B "$work/no-benchmark" -DBUILD_TESTING=OFF \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON | grep "wifilog_bench is not built"
cmake --build "$work/no-benchmark" -j "$(nproc)" >/dev/null
echo "embedding ok"
