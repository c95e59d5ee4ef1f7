#!/bin/sh
# Renders io.corvane.Corvane.svg into the hicolor sizes the install rules put
# in share/icons (run by hand after changing the drawing; needs rsvg-convert
# from librsvg2-bin). The PNGs are committed.
set -eu
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" io.corvane.Corvane.svg -o "${size}x${size}.png"
done
