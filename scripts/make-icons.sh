#!/usr/bin/env bash
# Draws the application mark with ImageMagick and writes native/icons/: the
# packaging PNGs, icon.ico (six PNG images: 16, 24, 32, 48, 64, 256) and
# icon.icns. Run once after changing the mark; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=native/icons
CONVERT=/usr/bin/convert
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A blue rounded square with a white ring and tail: a plain Q.
$CONVERT -size 1024x1024 xc:none \
  -fill '#1f6feb' -draw 'roundrectangle 48,48 975,975 210,210' \
  -fill none -stroke white -strokewidth 120 -draw 'circle 500,492 500,252' \
  -draw 'stroke-linecap round line 560,560 790,790' \
  "$WORK/master.png"

png() {  # size file
  $CONVERT "$WORK/master.png" -filter Lanczos -resize "$1x$1" -depth 8 -define png:color-type=6 "$2"
}
for s in 16 24 32 48 64 128 256 512; do png "$s" "$WORK/$s.png"; done
cp "$WORK/32.png" "$OUT/32x32.png"
cp "$WORK/128.png" "$OUT/128x128.png"
cp "$WORK/256.png" "$OUT/128x128@2x.png"

python3 - "$WORK" "$OUT" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
def data(size):
    with open(f"{work}/{size}.png", "rb") as f:
        return f.read()
# ICO: a directory of PNG images, each 32-bit.
sizes = [16, 24, 32, 48, 64, 256]
images = [data(s) for s in sizes]
offset = 6 + 16 * len(sizes)
head = struct.pack("<HHH", 0, 1, len(sizes))
entries = b""
for s, img in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
    offset += len(img)
with open(f"{out}/icon.ico", "wb") as f:
    f.write(head + entries + b"".join(images))
# ICNS: PNG entries by their type codes.
body = b""
for code, size in [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]:
    img = data(size)
    body += code + struct.pack(">I", len(img) + 8) + img
with open(f"{out}/icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
ls -l "$OUT"
