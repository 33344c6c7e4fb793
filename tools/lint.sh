#!/usr/bin/env bash
# Static checks of the library and the tools: clang-tidy with the checks
# chosen in .clang-tidy, and cppcheck. Any finding fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build/lint

cmake -S "$src" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	-DBUILD_TESTING=OFF >/dev/null
files=("$src"/common/Logging/*.cpp "$src"/tools/*.cpp \
	"$src"/tools/wifi_logd/*.cpp)

clang-tidy -p "$build" --quiet "${files[@]}" 2>/dev/null
echo "clang-tidy: clean"

cppcheck --enable=warning,style,performance,portability --std=c++17 \
	--error-exitcode=1 --quiet --inline-suppr \
	--suppress=missingIncludeSystem --suppress=useStlAlgorithm \
	-I "$src/common/Logging" -I "$src/common/Logging/include" \
	"${files[@]}"
echo "cppcheck: clean"
