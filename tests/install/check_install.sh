#!/bin/sh
# Installs the build into a scratch prefix, moves the tree elsewhere (it
# must relocate), and builds a user's program against it twice: through
# the CMake package and through pkg-config; then loads it by dlopen().
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

cmake -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

pcdir=$(dirname "$(find "$prefix" -name wifilog.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir wifilog)
cc -o "$work/pc-consumer" "$source/consumer.c" $(pkg-config --cflags --libs wifilog) \
	-DEXPECTED_VERSION="\"$(pkg-config --modversion wifilog)\"" -Wl,-rpath,"$libdir"
"$work/pc-consumer"

"$prefix/bin/wifi_logd" --decode /dev/null

# A script loads the installed library by dlopen(), with no library path:
# the library finds its liblog by itself.
lib=$(find "$prefix" -name libwifilog.so)
env -u LD_LIBRARY_PATH python3 -c '
import ctypes, sys
sys.exit(ctypes.CDLL(sys.argv[1]).findstr(b"^EVT-A^", b"EVT-A") != 1)' "$lib"
echo "dlopen ok"
