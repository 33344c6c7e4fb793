#!/usr/bin/env bash
# Builds Android.bp, the platform recipe, with mini-soong (Debian's Soong
# reimplementation) against the host's Android liblog, in a scratch copy
# under build/platform-recipe; then checks the library it makes: exactly
# the exported names of the CMake build, the device's fixed paths, and a
# user's program that links and runs.
#
# What mini-soong needs that a platform tree's Soong does not (the recipe
# itself stays as a platform tree uses it):
# - liblog_INCLUDES: Soong takes liblog's headers from the liblog module;
#   mini-soong reads them from a make variable.
# - warnings checked here: mini-soong drops -Werror from cflags.
# - the SONAME: mini-soong versions it, Soong does not.
# - LD_LIBRARY_PATH for the run: on the device liblog is in the system's
#   library directory; here it is in /usr/lib/<triplet>/android.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$src/build/platform-recipe
# Given to mini-soong, which otherwise asks dpkg-architecture through a
# pseudo-terminal, and fails where none can be had.
DEB_HOST_ARCH=$(dpkg-architecture -q DEB_HOST_ARCH)
DEB_HOST_MULTIARCH=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
export DEB_HOST_ARCH DEB_HOST_MULTIARCH
liblog_dir=/usr/lib/$DEB_HOST_MULTIARCH/android

rm -rf "$work"
mkdir -p "$work"
cp -r "$src/Android.bp" "$src/common" "$work/"
cd "$work"

mini-soong Android.bp Makefile
# mini-soong names the SONAME libwifilog.so.0, after Debian's habit; Soong
# names it libwifilog.so, as the CMake build does. The last -soname on the
# link line wins, and LDLIBS comes last.
make liblog_INCLUDES=-I/usr/include/android LDLIBS=-Wl,-soname,libwifilog.so 2>&1 | tee make.log
if grep -q "warning:" make.log; then
	echo "the platform recipe builds with warnings" >&2
	exit 1
fi

lib=$work/libwifilog.so
"$src/tests/check_exports.sh" nm "$lib" "$src/tests/exports.txt"
"$src/tests/check_paths.sh" "$lib" ""
"$src/tests/check_soname.sh" readelf "$lib"

cc -o consumer "$src/tests/install/consumer/consumer.c" \
	-I"$work/common/Logging/include" -L"$work" -lwifilog \
	-Wl,-rpath-link,"$liblog_dir"
LD_LIBRARY_PATH=$work:$liblog_dir ./consumer
