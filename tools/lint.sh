#!/usr/bin/env bash
# Static checks: clang-tidy (the checks chosen in .clang-tidy) and cppcheck
# over the library and the tools, and clang-format (.clang-format) over
# every C and C++ file of the project. Any finding fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build/lint

cmake -S "$src" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	-DBUILD_TESTING=OFF >/dev/null
files=("$src"/common/Logging/*.cpp "$src"/tools/*.cpp \
	"$src"/tools/answers/*.cpp "$src"/tools/frames/*.cpp \
	"$src"/tools/wifi_logd/*.cpp "$src"/tools/wifi_log_send/*.cpp \
	"$src"/tools/bench/*.cpp \
	"$src"/tools/wireshark/wifilog_plugin.cpp \
	"$src"/tools/wireshark/event_text.cpp)

# clang-tidy's standard error counts the compiler's warnings it hid ("N
# warnings generated."); everything else on it is shown.
status=0
clang-tidy -p "$build" --quiet "${files[@]}" 2>"$build/clang-tidy.err" || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' \
	"$build/clang-tidy.err" >&2 || true
[ "$status" -eq 0 ] || { echo "clang-tidy: failed ($status)" >&2; exit 1; }
echo "clang-tidy: clean"

cppcheck --enable=warning,style,performance,portability --std=c++17 \
	--error-exitcode=1 --quiet --inline-suppr \
	--suppress=missingIncludeSystem --suppress=useStlAlgorithm \
	-I "$src/common/Logging" -I "$src/common/Logging/include" \
	"${files[@]}"
echo "cppcheck: clean"

# The layout of every C and C++ file of the project, as .clang-format says.
mapfile -t sources < <(git -C "$src" ls-files '*.c' '*.cpp' '*.h')
(cd "$src" && clang-format --dry-run -Werror "${sources[@]}")
echo "clang-format: clean"
