#!/bin/sh
# The library's SONAME is its file name, libwifilog.so, unversioned, as
# the platform names its libraries. Usage: check_soname.sh READELF LIBRARY
set -eu
readelf=$1 lib=$2
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$soname" != libwifilog.so ]; then
	echo "$lib: SONAME '$soname', not libwifilog.so"
	exit 1
fi
echo "soname ok: $soname"
