#!/usr/bin/env python3
"""Holds the README's shown output to what the commands print.

    readme_output.py NAME OUTPUT
    readme_output.py --picture SHOWN.svg DRAWN.svg

The lines of README.md's code block after "<!-- output: NAME -->" must
stand, in that order, among the lines of the file OUTPUT (other lines may
come between them), once the parts that change from run to run are set
aside: clock times, durations and other decimal figures, process ids and
the paths of a working tree. Exits 1 naming the first shown line that
the output lacks, so a README block that has gone stale fails CI.

With --picture, the README's picture (its SVG source, SHOWN.svg) must
draw what a new run drew (DRAWN.svg): the same headline, lanes, bars and
labels, each bar of the same outcome with the same events, positions and
times aside.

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


# What a timeline says, element by element: bars with their outcome and
# events, lane names, labels and the headline; not the axis's clock times.
DRAWN_PART = re.compile(
    r'<rect class="bar [^"]*"|<title>[^<]*</title>|<text(?: class="label")?[^>]*>[^<]*</text>')
AXIS_TIME = re.compile(r">\d\d:\d\d:\d\d\.\d+<|>UTC, from [^<]*<")


def picture_parts(svg):
    """What the picture says, in order, with times and positions aside."""
    with open(svg, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in DRAWN_PART.findall(text):
        if AXIS_TIME.search(part):
            continue
        parts.append(form(re.sub(r' (x|y)="[^"]*"', "", part)))
    return parts


def check_picture(shown, drawn):
    old, new = picture_parts(shown), picture_parts(drawn)
    for i, (a, b) in enumerate(zip(old, new)):
        if a != b:
            sys.stderr.write("%s is stale: part %d shows\n  %s\nwhere %s draws\n  %s\n"
                             % (shown, i + 1, a, drawn, b))
            return 1
    if len(old) != len(new):
        sys.stderr.write("%s is stale: it has %d parts, %s %d\n"
                         % (shown, len(old), drawn, len(new)))
        return 1
    print("%s: draws what %s draws (%d parts)" % (shown, drawn, len(old)))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--picture":
        return check_picture(argv[2], argv[3])
    if len(argv) != 3:
        sys.stderr.write("usage: readme_output.py NAME OUTPUT\n"
                         "       readme_output.py --picture SHOWN.svg DRAWN.svg\n")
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
