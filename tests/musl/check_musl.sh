#!/usr/bin/env bash
# The library on a second C library: its three modules compiled by clang
# against musl's headers with the project's warnings as errors, and a
# threaded C host linked statically with musl, under load against the real
# wifi_logd of the default build (threads, and a child forked among them).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$src/build/musl
root=$build/root
arch=$(uname -m)
musl_include=/usr/include/$arch-linux-musl
musl_cc=$arch-linux-musl-gcc
if [ ! -d "$musl_include" ] || ! command -v "$musl_cc" >/dev/null; then
	echo "check_musl.sh: musl's headers or $musl_cc are missing: install musl-dev" >&2
	exit 1
fi

rm -rf "$build"
mkdir -p "$build"
# Only musl's headers and the compiler's own; liblog's header for its
# declarations alone (there is no liblog for musl: the host logs itself).
cxxflags=(-std=c++17 -O2 -Wall -Wextra -Werror -fno-exceptions -fno-rtti
	-fvisibility=hidden -nostdinc -nostdinc++
	-isystem "$musl_include" -isystem "$(clang -print-resource-dir)/include"
	-idirafter /usr/include/android
	-I "$src/common/Logging" -I "$src/common/Logging/include"
	"-DWIFILOG_ROOT=\"$root\"")
objects=()
for module in wifi_event_send wifi_log_event wifi_log_util; do
	clang++ "${cxxflags[@]}" -c "$src/common/Logging/$module.cpp" \
		-o "$build/$module.o"
	objects+=("$build/$module.o")
done
"$musl_cc" -std=c11 -O2 -Wall -Wextra -Werror -I "$src/common/Logging/include" \
	-static "$src/tests/musl/threaded_host.c" "${objects[@]}" \
	-o "$build/threaded_host"

cmake --build --preset default --target wifi_logd wifi_log_send >/dev/null
# 8 threads and one forked child, 20000 records each.
python3 "$src/tests/tools/load_test.py" "$src/build/default/tools/wifi_logd" \
	"$src/build/default/tools/wifi_log_send" "$root" 9 20000 \
	"$build/threaded_host" 1
