#!/usr/bin/env python3
"""Holds the README's shown output to what the commands print.

    readme_output.py NAME OUTPUT

The lines of README.md's code block after "<!-- output: NAME -->" must
stand, in that order, among the lines of the file OUTPUT (other lines may
come between them), once the parts that change from run to run are set
aside: clock times, durations and other decimal figures, process ids and
the paths of a working tree. Exits 1 naming the first shown line that
the output lacks, so a README block that has gone stale fails CI.

Imported, shown_lines() and missing_line() serve the tests that run the
command themselves.
"""
import os
import re
import sys

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")

# What differs between two runs of the same command, in the order applied.
VARYING = [
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"), "TIME"),
    (re.compile(r"\bpid[= ]\d+"), "pid N"),
    (re.compile(r"(?<![\w.])/\S*?/(build|run)/"), ".../"),
    (re.compile(r"\b\d+\.\d+\b"), "X.Y"),
]


def form(line):
    """A line with what varies from run to run set aside."""
    line = line.rstrip("\n")
    for pattern, stand_in in VARYING:
        line = pattern.sub(stand_in, line)
    return line


def shown_lines(name, readme=README):
    """The indented lines of the block after the marker, unindented."""
    marker = "<!-- output: %s -->" % name
    lines, on = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line == marker:
                on = True
            elif on and line.startswith("    "):
                lines.append(line[4:])
            elif on and line and lines:
                break
    if not lines:
        raise LookupError("README.md has no output block '%s'" % name)
    return lines


def missing_line(shown, printed):
    """The first shown line not found, in order, among the printed ones
    (None when all are)."""
    printed_forms = iter([form(p) for p in printed])
    for line in shown:
        want = form(line)
        if not any(p == want for p in printed_forms):
            return line
    return None


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: readme_output.py NAME OUTPUT\n")
        return 2
    name, output = argv[1], argv[2]
    with open(output, encoding="utf-8", errors="replace") as f:
        printed = f.read().splitlines()
    try:
        shown = shown_lines(name)
    except LookupError as e:
        sys.stderr.write("%s\n" % e)
        return 1
    lacking = missing_line(shown, printed)
    if lacking is not None:
        sys.stderr.write(
            "README.md's block '%s' is stale: %s printed no line like\n  %s\n"
            "(times, figures, pids and paths aside; the lines in order)\n"
            % (name, output, lacking))
        return 1
    print("README.md's block '%s': %d lines as printed" % (name, len(shown)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
