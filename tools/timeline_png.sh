#!/usr/bin/env bash
# The README's picture: runs the demo (tools/demo.sh), which decodes its
# capture's connection attempts into build/demo/run/timeline.svg, keeps that
# beside the picture (docs/demo_timeline.svg, which CI holds each demo run
# to) and draws it with rsvg-convert (Debian's librsvg2-bin) into
# docs/demo_timeline.png, or into the file named.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
png=${1:-$src/docs/demo_timeline.png}
command -v rsvg-convert >/dev/null || {
	echo "timeline_png.sh needs rsvg-convert (apt-get install librsvg2-bin)" >&2
	exit 1
}
bash "$src/tools/demo.sh" >/dev/null
mkdir -p "$(dirname "$png")"
cp "$src/build/demo/run/timeline.svg" "${png%.png}.svg"
rsvg-convert -o "$png" "$src/build/demo/run/timeline.svg"
echo "$png"
