#!/usr/bin/env bash
# Makes docs/alpha-modes.png: the sample sprite with magenta under its transparent pixels,
# magnified by `lumnex --alpha plain` (left) and `lumnex --alpha aware` (right), each drawn over a
# grey checkerboard; whole at 2x, and the left edge of the cap enlarged 6x below. Needs a build in build/ (lumnex and lumnex_sample_png) and
# Debian's python3-pil for the compositing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BUILD:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed 's/^\. = 00000000$/. = ff00ff00/' "$root/assets/sample.txt" >"$work/keyed.txt"
"$build/extras/lumnex_sample_png" "$work/keyed.txt" "$work/keyed.png"
"$build/cli/lumnex" -q --alpha plain "$work/keyed.png" "$work/plain.png"
"$build/cli/lumnex" -q --alpha aware "$work/keyed.png" "$work/aware.png"

/usr/bin/python3 - "$work/plain.png" "$work/aware.png" "$root/docs/alpha-modes.png" <<'PY'
import sys
from PIL import Image

def on_checkerboard(path):
    sprite = Image.open(path).convert("RGBA")
    board = Image.new("RGBA", sprite.size)
    for y in range(sprite.height):
        for x in range(sprite.width):
            board.putpixel((x, y), (200, 200, 200, 255) if (x // 8 + y // 8) % 2 else (150, 150, 150, 255))
    return Image.alpha_composite(board, sprite)

left, right = on_checkerboard(sys.argv[1]), on_checkerboard(sys.argv[2])
gap = 16
whole = [im.resize((im.width * 2, im.height * 2), Image.NEAREST) for im in (left, right)]
crop = (4, 12, 46, 54)  # where the cap's outline meets the background
detail = [im.crop(crop).resize((42 * 6, 42 * 6), Image.NEAREST) for im in (left, right)]
width = whole[0].width * 2 + gap
picture = Image.new("RGBA", (width, whole[0].height + gap + detail[0].height), (255, 255, 255, 255))
for i in range(2):
    picture.paste(whole[i], (i * (whole[0].width + gap), 0))
    picture.paste(detail[i], (i * (whole[0].width + gap), whole[0].height + gap))
picture.convert("RGB").save(sys.argv[3], optimize=True)
PY
echo "wrote $root/docs/alpha-modes.png"
