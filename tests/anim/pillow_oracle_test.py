#!/usr/bin/python3
"""The lumnex program on animations, with Pillow as the independent decoder.

Usage: pillow_oracle_test.py LUMNEX FIXTURE_WRITER

FIXTURE_WRITER (write_fixtures.cpp) writes APNGs and GIFs that exercise every dispose and blend
op, transparency and moving frames. For each, with the options of its case, the program's
output must have as many frames as the input, and each output frame, as Pillow composites it,
must equal the program's output for Pillow's composited input frame saved as a still PNG. The
delays must be the input's, and so must the plays: an APNG's num_plays as it is, and a GIF's
NETSCAPE2.0 loop count n as browsers read it (n repeats: n + 1 plays; 0 for ever; none: once).
A GIF of one frame must become a still PNG.

An APNG over frame whose alpha lies between 0 and 255 is blended as APNG's over operation
defines it (straight alpha, rounded to nearest), which Pillow does not do; those results are
checked against figures worked out by hand.

Where Pillow's compositing departs from the formats (it clears a GIF disposal-2 rectangle to the
background colour when the frame has no transparent index, keeps a GIF frame's disposal when the
next frame says 0, and blends the alpha channel itself in an APNG over frame), the fixtures stay
out of its way; the program's own tests cover those cases.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

LUMNEX = None
FIXTURE_WRITER = None

# (fixture, options): every fixture with the defaults, some with the options that change what
# the magnifier reads across a frame's edges, and one with the other compression levels.
CASES = [
    ("apng_every_op.png", []),
    ("apng_every_op.png", ["--alpha", "plain"]),
    ("apng_every_op.png", ["--edge", "wrap"]),
    ("apng_every_op.png", ["--grid", "10x7"]),
    ("apng_every_op.png", ["--compression", "best"]),
    ("apng_every_op.png", ["--compression", "fast"]),
    ("apng_hidden_default.png", []),
    ("apng_palette.png", []),
    ("apng_opaque_rgb.png", []),
    ("apng_16_bits.png", []),
    ("gif_every_disposal.gif", []),
    ("gif_every_disposal.gif", ["--edge", "wrap", "--grid", "12x8"]),
    ("gif_opaque_once.gif", []),
    ("gif_small_screen.gif", []),
    ("gif_single_frame.gif", []),
]


def run_lumnex(args):
    result = subprocess.run([LUMNEX, "-q"] + args, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("lumnex %s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr))


def frames_of(image):
    """Each frame as Pillow composites it, as RGBA, with its duration."""
    frames = []
    for i in range(getattr(image, "n_frames", 1)):
        image.seek(i)
        frames.append((image.convert("RGBA"), image.info.get("duration")))
    return frames


def expected_plays(image, is_gif):
    loop = image.info.get("loop")
    if not is_gif:
        return loop
    return 1 if loop is None else 0 if loop == 0 else loop + 1


class AnimationsThroughTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="lumnex-pillow-")
        subprocess.run([FIXTURE_WRITER, cls.folder.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_each_frame_is_the_magnified_composited_input_frame(self):
        for number, (fixture, options) in enumerate(CASES):
            with self.subTest(fixture=fixture, options=" ".join(options)):
                output = self.path("out%d.png" % number)
                run_lumnex(options + [self.path(fixture), output])
                is_gif = fixture.endswith(".gif")
                with Image.open(self.path(fixture)) as source, Image.open(output) as result:
                    inputs, outputs = frames_of(source), frames_of(result)
                    self.assertEqual(len(inputs), len(outputs), "frames")
                    if len(inputs) == 1:
                        self.assertFalse(getattr(result, "is_animated", False), "a one-frame GIF gives a still")
                        self.assertNotIn("loop", result.info)
                    else:
                        self.assertEqual(expected_plays(source, is_gif), result.info.get("loop"), "plays")
                        self.assertEqual(source.info.get("default_image", False),
                                         result.info.get("default_image", False), "default image")
                    self.assertEqual(result.mode, "RGBA" if source.mode != "RGB" else "RGB")
                    for i, ((frame, delay), (magnified, magnified_delay)) in enumerate(zip(inputs, outputs)):
                        still, still_magnified = self.path("still.png"), self.path("still-4x.png")
                        frame.save(still)
                        run_lumnex(options + ["--overwrite", still, still_magnified])
                        with Image.open(still_magnified) as want:
                            self.assertEqual(want.size, magnified.size, "frame %d size" % i)
                            self.assertTrue(want.convert("RGBA").tobytes() == magnified.tobytes(),
                                            "frame %d differs from the magnified composited frame" % i)
                        if len(inputs) > 1:
                            self.assertAlmostEqual(delay, magnified_delay, places=6, msg="frame %d delay" % i)

    def test_over_blends_partial_alpha_as_the_format_says(self):
        # Red at alpha 128 over opaque blue: alpha 1, red 128/255 of full, blue the rest.
        # Over blue at alpha 128: alpha 128/255 + 128/255 * 127/255 = 0.752 -> 192, red
        # 0.502 / 0.752 -> 170, blue 0.502 * 0.498 / 0.752 -> 85.
        output = self.path("translucent.png")
        run_lumnex([self.path("apng_translucent_over.png"), output])
        with Image.open(output) as result:
            result.seek(1)
            frame = result.convert("RGBA")
            self.assertEqual((128, 0, 127, 255), frame.getpixel((2, 12)))
            self.assertEqual((170, 0, 85, 192), frame.getpixel((29, 12)))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LUMNEX, FIXTURE_WRITER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
