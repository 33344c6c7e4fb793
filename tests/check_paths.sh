#!/bin/sh
# The built library holds its three fixed paths under the configured root.
set -eu
lib=$1 root=$2
for path in /system/etc/WIFISupplicantEvent.txt \
	/data/misc/wifi/WIFISupplicantEvent.txt /dev/socket/wifi_log; do
	if ! strings -n 8 "$lib" | grep -qxF "$root$path"; then
		echo "missing fixed path: $root$path"
		exit 1
	fi
done
echo "fixed paths ok under root '$root'"
