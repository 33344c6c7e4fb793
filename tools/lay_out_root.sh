#!/bin/sh
# Lays out a trial root: the directories under ROOT that the library's
# fixed paths need, and the sample filter list unless one is there (an
# edited list is kept).
set -eu
root=$1
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/system/etc" "$root/data/misc/wifi" "$root/dev/socket"
list=$root/system/etc/WIFISupplicantEvent.txt
[ -e "$list" ] || cp "$src/tools/demo/WIFISupplicantEvent.txt" "$list"
