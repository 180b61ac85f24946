#!/usr/bin/python3
"""WebP through the lumnex program, with Pillow (over libwebp) as the independent decoder.

Usage: webp_pillow_test.py LUMNEX FIXTURE_WRITER

Out: every animation fixture (write_fixtures.cpp), with the options that change what the
magnifier reads across a frame's edges, and real images and GIFs from Debian's packages, are
magnified to .png and to .webp; as Pillow shows them, the two must be the same pictures for the
same times, and the WebP must play as often as the APNG (an APNG's image outside the animation
has no place in a WebP). libwebp's animation encoder merges a
frame that changes nothing into the one before it, so both timelines are compared with such
frames merged.

In: WebPs made here by Pillow from the fixtures (lossless animations, whose frames its encoder
stores as changed rectangles with every blend and disposal, and a lossy still), and the fixture
writer's lossless and lossy WebPs, still and animated, are magnified to
.png: each output frame must be Pillow's composited input frame magnified as a still, with the
input's delay and loop count.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

LUMNEX = None
FIXTURE_WRITER = None

OUT_CASES = [
    ("apng_every_op.png", []),
    ("apng_every_op.png", ["--alpha", "plain"]),
    ("apng_every_op.png", ["--edge", "wrap", "--grid", "10x7"]),
    ("apng_hidden_default.png", []),
    ("apng_opaque_rgb.png", []),
    ("gif_every_disposal.gif", []),
    ("gif_opaque_once.gif", []),
    ("gif_single_frame.gif", []),
    ("webp_walking.webp", []),
    ("webp_walking_lossy.webp", ["--alpha", "plain"]),
    ("webp_lossy_still.webp", []),
]

# Real inputs (package, path): game art and animated and still GIFs.
REAL_IMAGES = [
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png"),
    ("lbreakout2-data", "/usr/share/games/lbreakout2/gfx/explosions.png"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/QIP-pidgin/aa.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/dmogdotorg/chimuelo.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/maya/yahoo_glasses.gif"),
]

# Made into WebPs by Pillow here.
IN_CASES = ["apng_every_op.png", "gif_every_disposal.gif", "apng_opaque_rgb.png"]
# Made by the fixture writer with libwebp's encoder.
WEBP_FIXTURES = ["webp_walking.webp", "webp_walking_lossy.webp", "webp_lossy_still.webp", "webp_lossless_still.webp"]


def run_lumnex(args):
    result = subprocess.run([LUMNEX, "-q", "--overwrite"] + args, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("lumnex %s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr))


def timeline(path):
    """(pixels, duration in ms) of each shown frame, RGBA, frames that change nothing merged; and
    the loop count (None for a still). An APNG's image outside the animation is not shown."""
    shown = []
    with Image.open(path) as image:
        animated = getattr(image, "is_animated", False)
        hidden = 1 if image.info.get("default_image") else 0
        for i in range(hidden, getattr(image, "n_frames", 1)):
            image.seek(i)
            pixels = image.convert("RGBA").tobytes()
            duration = round(image.info.get("duration", 0)) if animated else 0
            if shown and shown[-1][0] == pixels:
                shown[-1] = (pixels, shown[-1][1] + duration)
            else:
                shown.append((pixels, duration))
        return shown, image.info.get("loop") if animated else None


class WebpThroughTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="lumnex-webp-")
        subprocess.run([FIXTURE_WRITER, cls.folder.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def assert_same_show(self, png, webp):
        want, want_loop = timeline(png)
        got, got_loop = timeline(webp)
        self.assertEqual(want_loop, got_loop, "loop count")
        self.assertEqual([d for _, d in want], [d for _, d in got], "durations")
        for i, ((a, _), (b, _)) in enumerate(zip(want, got)):
            self.assertTrue(a == b, "shown frame %d differs" % i)

    def test_webp_output_shows_what_the_png_output_shows(self):
        inputs = [(self.path(f), o) for f, o in OUT_CASES]
        for package, path in REAL_IMAGES:
            if not os.path.exists(path):
                self.fail("%s is missing: install Debian's %s (scripts/setup.sh)" % (path, package))
            inputs.append((path, []))
        for number, (source, options) in enumerate(inputs):
            with self.subTest(source=os.path.basename(source), options=" ".join(options)):
                png, webp = self.path("out%d.png" % number), self.path("out%d.webp" % number)
                run_lumnex(options + [source, png])
                run_lumnex(options + [source, webp])
                self.assert_same_show(png, webp)

    def test_webp_input_frames_are_the_magnified_composited_frames(self):
        sources = []
        for fixture in IN_CASES:
            with Image.open(self.path(fixture)) as image:
                frames, durations = [], []
                for i in range(image.n_frames):
                    image.seek(i)
                    frames.append(image.convert("RGBA" if image.mode != "RGB" else "RGB"))
                    durations.append(round(image.info.get("duration", 100)))
                made = self.path(fixture + ".webp")
                frames[0].save(made, save_all=True, append_images=frames[1:], duration=durations, loop=2,
                               lossless=True, exact=True)
                sources.append(made)
        with Image.open("/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png") as art:
            art.convert("RGB").crop((0, 0, 96, 64)).save(self.path("lossy.webp"), quality=70)
        sources.append(self.path("lossy.webp"))
        sources += [self.path(name) for name in WEBP_FIXTURES]

        for number, source in enumerate(sources):
            with self.subTest(source=os.path.basename(source)):
                output = self.path("from-webp%d.png" % number)
                run_lumnex([source, output])
                with Image.open(source) as given, Image.open(output) as result:
                    frames = getattr(given, "n_frames", 1)
                    self.assertEqual(frames, getattr(result, "n_frames", 1), "frames")
                    if frames > 1:
                        self.assertEqual(given.info.get("loop"), result.info.get("loop"), "plays")
                    for i in range(frames):
                        given.seek(i)
                        result.seek(i)
                        still, still_magnified = self.path("still.png"), self.path("still-4x.png")
                        given.convert("RGBA").save(still)
                        run_lumnex([still, still_magnified])
                        with Image.open(still_magnified) as want:
                            self.assertTrue(want.convert("RGBA").tobytes() == result.convert("RGBA").tobytes(),
                                            "frame %d differs from the magnified composited frame" % i)
                        if frames > 1:
                            self.assertEqual(given.info.get("duration"), result.info.get("duration"),
                                             "frame %d delay" % i)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LUMNEX, FIXTURE_WRITER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
