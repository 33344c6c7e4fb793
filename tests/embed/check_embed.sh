#!/usr/bin/env bash
# The library embedded in a parent project: by default the parent builds
# the library and its program (linked as wifilog::wifilog), without the
# library's tools, tests or bench, without -Werror and without Google
# Benchmark, and its install holds only its own program; asked for, the
# library's install rules and tools come back, and the library's whole
# suite builds and passes inside the parent's build tree. And the library
# built by itself needs no Google Benchmark either.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$src/build/embed}
rm -rf "$work"

fail() {
	echo "embedding: $*" >&2
	exit 1
}

# The files an install of build tree $1 puts under its prefix, sorted.
installed_files() {
	cmake --install "$1" --prefix "$1/prefix" >/dev/null
	(cd "$1/prefix" && find . -type f | sort)
}

# Whether the library's own sources compile with -Werror in build tree $1.
library_has_werror() {
	grep '"command".*-Werror.*wifi_log_event\.cpp' \
		"$1/compile_commands.json" >/dev/null
}

plain=$work/plain
cmake -S "$src/tests/embed" -B "$plain" -DWIFILOG_SOURCE="$src" \
	-DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$plain" -j "$(nproc)" >/dev/null
"$plain/app"
for dir in tests bench tools; do
	[ ! -e "$plain/wifilog/$dir" ] || fail "the parent built the library's $dir by default"
done
! library_has_werror "$plain" || fail "-Werror applies inside the parent's build"
[ "$(installed_files "$plain")" = "./bin/app" ] ||
	fail "the parent's install holds more than its program: $(installed_files "$plain")"

full=$work/installing
cmake -S "$src/tests/embed" -B "$full" -DWIFILOG_SOURCE="$src" \
	-DWIFILOG_INSTALL=ON -DWIFILOG_TOOLS=ON -DWIFILOG_WERROR=ON \
	-DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$full" -j "$(nproc)" >/dev/null
library_has_werror "$full" || fail "WIFILOG_WERROR=ON does not give -Werror"
files=$(installed_files "$full")
for want in ./bin/app ./bin/wifi_logd ./bin/wifi_log_send ./include/wifi_log.h \
	wifilogConfig.cmake wifilog.pc libwifilog.so; do
	case $files in
	*"$want"*) ;;
	*) fail "WIFILOG_INSTALL and WIFILOG_TOOLS do not install $want" ;;
	esac
done

cmake -S "$src/tests/embed" -B "$work/tested" -DWIFILOG_SOURCE="$src" \
	-DWIFILOG_TESTS=ON -DWIFILOG_INSTALL=ON -DWIFILOG_TOOLS=ON \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/tested" -j "$(nproc)" >/dev/null
ctest --test-dir "$work/tested" -j 8 --output-on-failure --timeout 120 | tail -3
cmake -S "$src" -B "$work/no-benchmark" -DBUILD_TESTING=OFF \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON | grep "wifilog_bench is not built"
cmake --build "$work/no-benchmark" -j "$(nproc)" >/dev/null
echo "embedding ok"
