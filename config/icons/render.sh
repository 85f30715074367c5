#!/usr/bin/env bash
# Redraws every icon file from icon.svg (needs rsvg-convert from librsvg2-bin
# and ImageMagick). The results are committed; the build only reads them.
set -euo pipefail
cd "$(dirname "$0")"
render() { rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"; }
render 512 icon.png
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 48 64; do render "$size" "$tmp/$size.png"; done
/usr/bin/convert "$tmp/16.png" "$tmp/24.png" 32x32.png "$tmp/48.png" "$tmp/64.png" 128x128@2x.png icon.ico
# icns: the header, then PNG entries of 128, 256 and 512 pixels.
python3 - <<'PY'
import struct
entries = [(b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"), (b"ic09", "icon.png")]
body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                for kind, data in ((k, open(f, "rb").read()) for k, f in entries))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
cp icon.svg ../../ui/public/favicon.svg
