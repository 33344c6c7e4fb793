# shellcheck shell=bash
# readme_block NAME: the indented lines of README.md's code block after
# the line "<!-- trial: NAME -->", without their indent. Sourced by the
# checks that run the README's commands as written; $src, the
# repository's root, is theirs.
readme_block() {
	awk -v marker="<!-- trial: $1 -->" '
		$0 == marker { on = 1; next }
		on && /^    / { print substr($0, 5); next }
		on && /^$/ { next }
		on { exit }
	' "$src/README.md"
}
