#!/bin/sh
# findstr's machine code compares 16 bytes at once: the build compiled the
# vector scan for this target, not a lane-by-lane emulation of it.
# Usage: check_vector_scan.sh OBJDUMP LIBRARY PATTERN (PATTERN: an
# extended regular expression for the target's 16-byte compare).
set -eu
objdump=$1 lib=$2 pattern=$3
only=--disassemble=findstr # GNU objdump; LLVM's spells it otherwise
if "$objdump" --version | grep -q LLVM; then only=--disassemble-symbols=findstr; fi
code=$("$objdump" -d --no-show-raw-insn "$only" "$lib")
if ! printf '%s\n' "$code" | grep -q "<findstr>:"; then
	echo "no findstr in $lib"
	exit 1
fi
count=$(printf '%s\n' "$code" | grep -cE "$pattern" || true)
if [ "$count" -eq 0 ]; then
	echo "findstr has no 16-byte compare ($pattern): the vector scan is not compiled"
	exit 1
fi
echo "vector scan ok: $count 16-byte compares in findstr"
