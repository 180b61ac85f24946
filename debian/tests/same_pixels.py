"""same_pixels.py A B: succeeds when two images decode to the same frames, pixel for pixel (RGBA),
with the same durations; says where they first differ otherwise."""

import sys

from PIL import Image, ImageSequence


def frames(path):
    with Image.open(path) as image:
        return [(frame.convert("RGBA").tobytes(), frame.size, frame.info.get("duration"))
                for frame in ImageSequence.Iterator(image)]


def main(a, b):
    fa, fb = frames(a), frames(b)
    if len(fa) != len(fb):
        sys.exit(f"{a} has {len(fa)} frames, {b} {len(fb)}")
    for i, (x, y) in enumerate(zip(fa, fb)):
        if x != y:
            sys.exit(f"{a} and {b} differ in frame {i}")
    if len(fa) < 1:
        sys.exit(f"{a} has no frame")


if __name__ == "__main__":
    main(*sys.argv[1:])
