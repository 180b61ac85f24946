#!/usr/bin/python3
"""netpbm in and out of the lumnex program, against Debian's netpbm tools.

Usage: netpbm_test.py LUMNEX PNG_FIXTURES

Every PNG fixture (each colour type and depth, interlaced, with tRNS) is turned into a PAM, PPM or
PGM by pngtopam; magnified, it must give the same pixels as the PNG itself, from a file and from a
pipe. A PNG magnified to .pam (and, when opaque, to .ppm) and turned back by pamtopng must give the
pixels of its PNG output. Broken headers and short data are refused in one line, nothing written.
Pillow decodes the PNGs. Skipped (77) when the netpbm tools are missing (scripts/setup.sh installs
them).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

LUMNEX = None
FIXTURES = None


def run(args, stdin=None):
    return subprocess.run([LUMNEX, "--overwrite"] + args, input=stdin, capture_output=True)


def has_alpha(png):
    with Image.open(png) as image:
        return "A" in image.mode or "transparency" in image.info


def pixels(path):
    with Image.open(path) as image:
        return image.size, image.convert("RGBA").tobytes()


class NetpbmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        subprocess.run([FIXTURES, cls.dir], check=True, capture_output=True)
        # The stills that lumnex reads: the fixtures also hold an animation and broken files.
        cls.stills = []
        for name in sorted(os.listdir(cls.dir)):
            path = os.path.join(cls.dir, name)
            if name.endswith(".png") and run(["-q", path, path + ".ref.png"]).returncode == 0:
                with Image.open(path) as image:
                    if getattr(image, "n_frames", 1) == 1:
                        cls.stills.append(path)
        assert len(cls.stills) > 10, cls.stills

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_netpbm_inputs_give_the_pngs_pixels(self):
        kinds = set()
        for png in self.stills:
            # pngtopam leaves the colour an RGB image's tRNS chunk names opaque; a PNG reader does not.
            if os.path.basename(png).startswith("rgb") and "trns" in png:
                continue
            conversions = [["pngtopam", "-alphapam", png]]
            if not has_alpha(png) and not png.endswith("1.png"):
                conversions.append(["pngtopam", png])  # a PPM, or a PGM for grey (PBM, P4, for 1 bit)
                conversions.append(["sh", "-c", 'pngtopam "$0" | pamtopam', png])  # a PAM of RGB or GRAYSCALE
            for conversion in conversions:
                netpbm = subprocess.run(conversion, check=True, capture_output=True).stdout
                header = netpbm[:netpbm.find(b"ENDHDR")] if netpbm[:2] == b"P7" else netpbm[:2]
                kind = header.split(b"TUPLTYPE ")[-1].split(b"\n")[0].decode() if netpbm[:2] == b"P7" else \
                    header.decode()
                maxval = b"MAXVAL 65535" in header or netpbm.split(None, 4)[3:4] == [b"65535"]
                kinds.add((kind, 16 if maxval else 8))
                for level in ("fast", "best"):
                    with self.subTest(png=os.path.basename(png), kind=kind, level=level):
                        ref = png + "." + level + ".png"
                        self.assertEqual(0, run(["-q", "--scale", "3", "--compression", level, png, ref]).returncode)
                        out = png + ".from_netpbm." + level + ".png"
                        path = png + ".pam"
                        with open(path, "wb") as f:
                            f.write(netpbm)
                        got = run(["--scale", "3", "--compression", level, path, out])
                        self.assertEqual(0, got.returncode, got.stderr)
                        self.assertTrue(pixels(ref) == pixels(out), "the pixels differ")
                        os.remove(out)
                        piped = run(["--scale", "3", "--compression", level, "-", "-"], stdin=netpbm)
                        self.assertEqual(0, piped.returncode, piped.stderr)
                        with open(out, "wb") as f:
                            f.write(piped.stdout)
                        self.assertTrue(pixels(ref) == pixels(out), "the pixels differ")
                        os.remove(out)
        # Every tuple type and both PNM kinds, at 8 and 16 bits.
        for kind in ("GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA", "P5", "P6"):
            self.assertIn((kind, 8), kinds)
            self.assertIn((kind, 16), kinds)

    def test_netpbm_outputs_give_the_png_outputs_pixels(self):
        for png in self.stills:
            ref = png + ".ref.png"
            opaque = not has_alpha(ref)
            for ending in (".pam", ".ppm"):
                with self.subTest(png=os.path.basename(png), ending=ending):
                    out = png + ".out" + ending
                    got = run([png, out])
                    if ending == ".ppm" and not opaque:
                        self.assertEqual(1, got.returncode)
                        self.assertEqual("lumnex: %s: PPM output has no alpha channel, and the image has "
                                         "transparency; name it .pam to keep it\n" % out, got.stderr.decode())
                        self.assertFalse(os.path.exists(out))
                        continue
                    self.assertEqual(0, got.returncode, got.stderr)
                    back = subprocess.run(["pamtopng", out], check=True, capture_output=True).stdout
                    with open(out + ".png", "wb") as f:
                        f.write(back)
                    self.assertTrue(pixels(ref) == pixels(out + ".png"), "the pixels differ")

    def test_refusals_are_one_line_and_write_nothing(self):
        pam = b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
        cases = [
            ("no_endhdr", b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n",
             "truncated PAM file (the data ends early)"),
            ("unknown_line", b"P7\nWIDTH 2\nCOLOURS 3\nENDHDR\n",
             "corrupt PAM file (its header has an unknown line \"COLOURS\")"),
            ("no_depth", b"P7\nWIDTH 2\nHEIGHT 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + bytes(6),
             "corrupt PAM file (its header lacks DEPTH)"),
            ("maxval_0", pam % (3, 0, b"RGB") + bytes(6),
             "corrupt PAM file (its maxval of 0 is outside 1 to 65535)"),
            ("maxval_65536", pam % (3, 65536, b"RGB") + bytes(12),
             "corrupt PAM file (its maxval of 65536 is outside 1 to 65535)"),
            ("depth_mismatch", pam % (4, 255, b"RGB") + bytes(8),
             "corrupt PAM file (its DEPTH of 4 does not match TUPLTYPE RGB, which has 3)"),
            ("tuple_type", pam % (1, 255, b"BLACKANDWHITE") + bytes(2),
             "PAM file of tuple type \"BLACKANDWHITE\" is not supported "
             "(GRAYSCALE, GRAYSCALE_ALPHA, RGB and RGB_ALPHA are)"),
            ("short_data", pam % (4, 255, b"RGB_ALPHA") + bytes(7), "truncated PAM file (the data ends early)"),
            ("short_16_bits", b"P6\n2 1\n65535\n" + bytes(11), "truncated PPM file (the data ends early)"),
            ("over_maxval", b"P5\n2 1\n7\n\x07\x08", "corrupt PGM file (a sample of 8 is over its maxval of 7)"),
            ("width_not_a_number", b"P6\n2x 1\n255\n", "corrupt PPM file (its header's \"2x\" is not a number)"),
            ("pgm_maxval_0", b"P5\n# a comment\n2 1\n0\n\x00\x00",
             "corrupt PGM file (its maxval of 0 is outside 1 to 65535)"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".pam")
                out = os.path.join(self.dir, name + ".png")
                with open(path, "wb") as f:
                    f.write(data)
                got = run([path, out])
                self.assertEqual(1, got.returncode)
                self.assertEqual("lumnex: %s: %s\n" % (path, message), got.stderr.decode())
                self.assertFalse(os.path.exists(out))
                self.assertEqual([], [n for n in os.listdir(self.dir) if n.startswith(name + ".png")])

    def test_maxvals_scale_like_the_tools(self):
        # Grey with maxvals 3 and 15, and 16-bit RGB, against pamtopng's reading of the same files.
        for name, data in [("maxval_3", b"P5\n4 1\n3\n\x00\x01\x02\x03"),
                           ("maxval_15", b"P5\n3 1\n15\n\x00\x07\x0f"),
                           ("sixteen", b"P6\n1 1\n65535\n\x12\x34\xab\xcd\xff\xff")]:
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".pgm")
                with open(path, "wb") as f:
                    f.write(data)
                png = subprocess.run(["pamtopng", path], check=True, capture_output=True).stdout
                with open(path + ".png", "wb") as f:
                    f.write(png)
                self.assertEqual(0, run([path + ".png", path + ".ref.png"]).returncode)
                self.assertEqual(0, run([path, path + ".out.png"]).returncode)
                self.assertTrue(pixels(path + ".ref.png") == pixels(path + ".out.png"), "the pixels differ")


if __name__ == "__main__":
    if shutil.which("pngtopam") is None or shutil.which("pamtopng") is None:
        print("netpbm_test: pngtopam and pamtopng (Debian's netpbm) are missing; skipped")
        sys.exit(77)
    LUMNEX, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
