#!/usr/bin/env bash
# The README's host install, as written (its block "host install"): the
# host preset's build, installed under build/host/install and rooted
# there, serves and delivers; and both tools say which fixed path is
# missing and what to use instead.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
fail() {
	echo "host install: $*" >&2
	exit 1
}

. tools/readme_block.sh
install=$(readme_block "host install")
[ -n "$install" ] || fail "README: no block 'host install'"
rm -rf build/host
bash -euo pipefail -c "$install" >/dev/null
prefix=build/host/install
root=$src/$prefix/root
[ -f "$root/system/etc/WIFISupplicantEvent.txt" ] || fail "the install laid out no root"

work=$(mktemp -d)
daemon=
trap '[ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true; rm -rf "$work"' EXIT
"$prefix/bin/wifi_logd" </dev/null >"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
for _ in $(seq 100); do
	grep -q "listening on $root/dev/socket/wifi_log" "$work/daemon.err" && break
	sleep 0.05
done
"$prefix/bin/wifi_log_send" blackbox Install 2 "installed for a host" >/dev/null 2>&1 ||
	fail "the installed host did not deliver"
kill -TERM "$daemon"
wait "$daemon" || true
daemon=
grep -q 'title="Install"' "$work/daemon.out" || fail "the installed daemon got no report"

# A rooted build without its root names the path and the way to lay it out.
rm "$root/system/etc/WIFISupplicantEvent.txt"
"$prefix/bin/wifi_log_send" event "wlan0 CTRL-EVENT-CONNECTED - x" >"$work/send.out" 2>"$work/send.err" || true
# The start-up names the list it cannot read, then its error line, as
# the README's Install section quotes it.
grep -qx "[0-9]*: cannot read $root/system/etc/WIFISupplicantEvent.txt: No such file or directory" "$work/send.out" ||
	fail "the failed start-up named no list: $(cat "$work/send.out")"
err_line=$(grep -m1 'ERR >>' "$work/send.out")
grep -qF "\`$err_line\`" README.md ||
	fail "README does not quote the failed start-up's line $err_line"
grep -qx "wifi_log_send: $root/system/etc/WIFISupplicantEvent.txt is missing: lay out this build's root with tools/lay_out_root.sh $root" \
	"$work/send.err" || fail "wifi_log_send named no missing path: $(cat "$work/send.err")"

# The device's build on a host: wifi_logd names the socket's directory and
# the preset. (Only where the host has no /dev/socket; it touches nothing.)
if [ -e /dev/socket ]; then
	echo "host install: /dev/socket exists here, so the device build's hint is not checked"
else
	[ -x build/default/tools/wifi_logd ] ||
		{ cmake --preset default && cmake --build --preset default --target wifi_logd; } >/dev/null
	! build/default/tools/wifi_logd </dev/null >/dev/null 2>"$work/logd.err" ||
		fail "the device build's daemon served on a host"
	grep -q '^wifi_logd: /dev/socket is missing: .*cmake --workflow --preset host' "$work/logd.err" ||
		fail "wifi_logd named no preset: $(cat "$work/logd.err")"
fi
echo "host install ok"
