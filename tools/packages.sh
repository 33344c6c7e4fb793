# shellcheck shell=bash
# The Debian packages the project needs, in one place, and how to get them.
# Sourced by .ci/run (everything) and tools/demo.sh (the host build alone).
#
#   need_packages WHAT PACKAGE...   installs those of PACKAGE (name:arch)
#                                   the machine lacks, as root; otherwise
#                                   names them with the one command that
#                                   installs them, and fails. WHAT says who
#                                   needs them.

native_arch=$(dpkg --print-architecture 2>/dev/null || echo unknown)

# What building the library and its tools on the host needs.
host_build_packages=(cmake g++ make android-liblog-dev libpcap-dev libre2-dev)

# What the whole suite needs on top: its tools and checks, every target's
# compilers and libraries, the programs the tests meet.
suite_packages=(binutils python3 pkg-config libgtest-dev libbenchmark-dev
	clang libclang-rt-dev clang-tidy clang-format cppcheck qemu-user
	g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
	musl-dev wpasupplicant hostapd iproute2 tshark wireshark-dev libsystemd-dev systemd
	librsvg2-bin openssl nodejs)
# mmdebstrap makes the Debian root that the units' scenarios boot with
# systemd as PID 1 (tests/systemd; it also takes util-linux's unshare,
# nsenter and setpriv, and tar, which every Debian system has).
suite_arch_free_packages=(mini-soong dpkg-dev mmdebstrap)

# The targets' package architectures, and what each needs from Debian's
# multiarch.
foreign_archs=(arm64 armhf i386)
foreign_packages=(libgtest-dev android-liblog-dev libre2-dev)

# The host build's packages as name:arch.
host_package_list() {
	local p
	for p in "${host_build_packages[@]}"; do echo "$p:$native_arch"; done
}

# Every package the suite needs, as name:arch.
suite_package_list() {
	local p arch
	host_package_list
	for p in "${suite_packages[@]}"; do echo "$p:$native_arch"; done
	for p in "${suite_arch_free_packages[@]}"; do echo "$p:all"; done
	for arch in "${foreign_archs[@]}"; do
		for p in "${foreign_packages[@]}"; do echo "$p:$arch"; done
	done
}

package_installed() {
	[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

# Adds each foreign architecture that a package of the list names.
add_foreign_archs() {
	local known arch
	known=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
	for arch in "${foreign_archs[@]}"; do
		case " $* " in *":$arch "*) ;; *) continue ;; esac
		case $known in
		*" $arch "*) ;;
		*) echo "adding the package architecture $arch"; dpkg --add-architecture "$arch" ;;
		esac
	done
}

need_packages() {
	local what=$1 p missing=()
	shift
	if ! command -v dpkg-query >/dev/null; then
		echo "$what: not a Debian system, so its packages are not checked: it needs ${*%%:*}" >&2
		return 0
	fi
	for p in "$@"; do
		package_installed "$p" || missing+=("$p")
	done
	[ ${#missing[@]} -gt 0 ] || return 0
	if [ "$(id -u)" -ne 0 ]; then
		echo "$what needs these packages, which this machine lacks: ${missing[*]}" >&2
		echo "install them as root with:" >&2
		echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
		return 1
	fi
	echo "$what: installing ${missing[*]}"
	add_foreign_archs "${missing[@]}"
	apt-get update -q
	# --no-remove: fail rather than remove anything the machine has.
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
		--no-install-recommends --no-remove "${missing[@]}"
}
