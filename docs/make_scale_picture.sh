#!/usr/bin/env bash
# Makes docs/factors.png: the bundled sample magnified by `lumnex --scale 2`, 3, 4, 8 and 16, side
# by side at their own size over a grey checkerboard, each named by its factor. Needs a build in
# build/ (or LUMNEX_BUILD) with the lumnex program, and Debian's python3-pil for the compositing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BUILD:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

factors=(2 3 4 8 16)
for factor in "${factors[@]}"; do
  "$build/cli/lumnex" -q --scale "$factor" "$root/assets/sample.png" "$work/$factor.png"
done

/usr/bin/python3 - "$work" "$root/docs/factors.png" "${factors[@]}" <<'PY'
import sys
from PIL import Image, ImageDraw

work, out, factors = sys.argv[1], sys.argv[2], sys.argv[3:]
gap, label = 16, 20
images = [Image.open(f"{work}/{factor}.png").convert("RGBA") for factor in factors]
width = sum(im.width for im in images) + gap * (len(images) + 1)
height = max(im.height for im in images) + label + 2 * gap
picture = Image.new("RGBA", (width, height), (255, 255, 255, 255))
draw = ImageDraw.Draw(picture)
x = gap
for factor, image in zip(factors, images):
    top = height - gap - image.height  # bottom-aligned, as the sizes grow to the right
    board = Image.new("RGBA", image.size)
    for y in range(image.height):
        for xx in range(image.width):
            board.putpixel((xx, y), (200, 200, 200, 255) if (xx // 8 + y // 8) % 2 else (150, 150, 150, 255))
    picture.paste(Image.alpha_composite(board, image), (x, top))
    draw.text((x, top - label + 4), f"{factor}x", fill=(0, 0, 0, 255))
    x += image.width + gap
picture.convert("RGB").save(out, optimize=True)
PY
