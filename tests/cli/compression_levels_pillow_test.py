#!/usr/bin/python3
"""Every --compression level of the lumnex program, decoded by Pillow: the same pixels.

Usage: compression_levels_pillow_test.py LUMNEX

Inputs made with Pillow in each of its PNG modes (palette with transparency, grey, grey with
alpha, RGB, RGBA, opaque RGBA), noisy enough for several hundred colours where the mode allows;
each is magnified at fast, default and best, and Pillow's RGBA of every output must be the
same. best may write another colour type than the others: each input says which mode Pillow
must see for it, and the bits a sample best must write (1, 2 or 4 where the output's few colours
or greys allow). The program's own tests compare the pixels with the library's magnification.
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

LUMNEX = None

# (name, Pillow mode of the input, mode Pillow reads from the default output, from best, bits a
# sample at best)
CASES = [
    ("palette_sprite", "P", "RGBA", "P", 8),
    ("grey", "L", "RGB", "L", 8),
    ("grey_alpha", "LA", "RGBA", "LA", 8),
    ("rgb", "RGB", "RGB", "RGB", 8),
    ("rgba", "RGBA", "RGBA", "RGBA", 8),
    ("rgba_opaque", "RGBA_OPAQUE", "RGBA", "RGB", 8),
    # One colour: a 1-bit palette; white, 1-bit grey (fewer bits than a palette, or as few
    # with no PLTE). Two inks, whose blends are a handful of colours: a 4-bit palette.
    ("one_colour", "ONE_COLOUR", "RGB", "P", 1),
    ("white", "WHITE", "RGB", "1", 1),
    ("two_inks", "TWO_INKS", "RGB", "P", 4),
]


def make_input(mode, path):
    rng = random.Random(7)
    width, height = 160, 150  # several bands at 1 MiB of magnified RGBA each (one at best)
    if mode == "P":
        image = Image.new("P", (width, height))
        image.putpalette([0, 0, 0, 200, 40, 40, 40, 200, 40, 250, 250, 250])
        image.putdata([rng.choice((0, 1, 1, 2, 3)) if (x // 4 + y // 3) % 5 else 0
                       for y in range(height) for x in range(width)])
        image.save(path, transparency=0)
        return
    if mode in ("ONE_COLOUR", "WHITE", "TWO_INKS"):
        image = Image.new("RGB", (width, height))
        if mode == "ONE_COLOUR":
            colours = [(40, 120, 200)]
        elif mode == "WHITE":
            colours = [(255, 255, 255)]
        else:
            colours = [(40, 120, 200), (200, 60, 20)]
        # Blocks of 8, so that the blends stay at their edges.
        image.putdata([colours[(x // 8 + y // 8) % len(colours)] for y in range(height) for x in range(width)])
        image.save(path)
        return
    pixel_mode = "RGBA" if mode == "RGBA_OPAQUE" else mode
    bands = len(pixel_mode)
    data = []
    for _ in range(width * height):
        pixel = [rng.randrange(256) for _ in range(bands)]
        if mode == "RGBA_OPAQUE":
            pixel[3] = 255
        elif pixel_mode in ("LA", "RGBA"):
            pixel[-1] = rng.choice((0, 255, 128))
        data.append(tuple(pixel) if bands > 1 else pixel[0])
    image = Image.new(pixel_mode, (width, height))
    image.putdata(data)
    image.save(path)


class CompressionLevels(unittest.TestCase):
    def test_every_level_decodes_to_the_same_pixels(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, mode, plain_mode, best_mode, best_bits in CASES:
                with self.subTest(name):
                    source = os.path.join(folder, name + ".png")
                    make_input(mode, source)
                    pixels = {}
                    for level in ("fast", "default", "best"):
                        out = os.path.join(folder, "%s-%s.png" % (name, level))
                        result = subprocess.run([LUMNEX, "-q", "--compression", level, source, out],
                                                capture_output=True, text=True)
                        self.assertEqual(0, result.returncode, result.stderr)
                        with Image.open(out) as image:
                            self.assertEqual(best_mode if level == "best" else plain_mode, image.mode)
                            self.assertEqual((4 * 160, 4 * 150), image.size)
                            pixels[level] = image.convert("RGBA").tobytes()
                        with open(out, "rb") as png:
                            bits = png.read(25)[24]  # IHDR's bit depth
                        self.assertEqual(best_bits if level == "best" else 8, bits, level)
                    self.assertTrue(pixels["fast"] == pixels["default"] == pixels["best"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: compression_levels_pillow_test.py LUMNEX")
    LUMNEX = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
