#!/usr/bin/env bash
# Makes docs/slime-before-after.png: the bouncing slime of assets/slime.txt, animated, with each
# frame magnified 4x by nearest neighbour (left: every pixel a 4x4 square, what the sprite looks
# like scaled up without help) and by lumnex (right), each drawn over a grey checkerboard so
# that the transparent background and the half-transparent shadow show, then both doubled by
# nearest neighbour so the pixels can be seen. The delays and the loop are the sprite's. Needs a
# build in build/ (lumnex and lumnex_sample_png) and Debian's python3-pil for the compositing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BUILD:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/extras/lumnex_sample_png" "$root/assets/slime.txt" "$work/slime.png"
"$build/cli/lumnex" -q "$work/slime.png" "$work/slime-4x.png"

/usr/bin/python3 - "$work/slime.png" "$work/slime-4x.png" "$root/docs/slime-before-after.png" <<'PY'
import sys
from PIL import Image

def frames(path):
    with Image.open(path) as image:
        out = []
        for i in range(image.n_frames):
            image.seek(i)
            out.append((image.convert("RGBA"), image.info["duration"]))
        return out

def on_checkerboard(sprite):
    board = Image.new("RGBA", sprite.size)
    for y in range(sprite.height):
        for x in range(sprite.width):
            board.putpixel((x, y), (200, 200, 200, 255) if (x // 8 + y // 8) % 2 else (150, 150, 150, 255))
    return Image.alpha_composite(board, sprite)

before, after = frames(sys.argv[1]), frames(sys.argv[2])
gap = 16
pictures, durations = [], []
for (small, duration), (magnified, _) in zip(before, after):
    left = on_checkerboard(small.resize(magnified.size, Image.NEAREST))
    right = on_checkerboard(magnified)
    width, height = magnified.width * 2, magnified.height * 2
    picture = Image.new("RGBA", (2 * width + gap, height), (255, 255, 255, 255))
    picture.paste(left.resize((width, height), Image.NEAREST), (0, 0))
    picture.paste(right.resize((width, height), Image.NEAREST), (width + gap, 0))
    pictures.append(picture.convert("RGB"))
    durations.append(duration)
pictures[0].save(sys.argv[3], save_all=True, append_images=pictures[1:], duration=durations, loop=0,
                 optimize=True)
PY
echo "wrote $root/docs/slime-before-after.png"
