#!/bin/sh
# Lays out a trial root: the directories under ROOT that the library's
# fixed paths need, the sample filter list unless one is there (an edited
# list is kept), and a working copy that hosts of any user can rewrite.
set -eu
root=$1
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/system/etc" "$root/data/misc/wifi" "$root/dev/socket"
list=$root/system/etc/WIFISupplicantEvent.txt
[ -e "$list" ] || cp "$src/tools/demo/WIFISupplicantEvent.txt" "$list"
# Hosts of any user rewrite the working copy: it is everyone's to write,
# in a directory that stays its owner's.
work=$root/data/misc/wifi/WIFISupplicantEvent.txt
[ -e "$work" ] || : >"$work"
chmod 0666 "$work"
