#!/usr/bin/python3
"""What the lumnex program makes of every image the tests use, pinned as hashes of decoded pixels.

Usage: golden_pixels_test.py LUMNEX PNG_FIXTURE_WRITER ANIMATION_FIXTURE_WRITER ASSETS [--write]

The inputs are the bundled samples, real game art and GIFs from Debian's packages
(scripts/setup.sh installs them; a missing one fails the test with the package's name), the
PNGs of every input kind (tests/cli/png_fixtures.cpp), the animations
(tests/anim/write_fixtures.cpp) and two images made here, large enough for the program to
magnify in many bands. Each is magnified in every mode that changes what the magnifier reads or
writes: the defaults, --edge wrap, --alpha plain, both, and --grid with cells that tile the
image.

A hash covers the output's header (size, colour type, bit depth), its animation control (frames,
plays) and each stored frame: its control fields and its pixels, decoded by Pillow from the
frame alone. The compressed bytes are not hashed, so that a change of compressor or level leaves
the table as it is while a change of one pixel, one frame rectangle or one delay does not.

The want values were written by this script's --write from the program as it stood before the
engine's sources were regrouped by layer; a change that is meant to move pixels rewrites them
with --write and says why in its commit.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from io import BytesIO

from PIL import Image

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_pixels.txt")
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks_of(data):
    if not data.startswith(SIGNATURE):
        raise AssertionError("not a PNG")
    at, chunks = len(SIGNATURE), []
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8].decode("latin-1")
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def chunk(kind, body):
    head = kind.encode("latin-1") + body
    return struct.pack(">I", len(body)) + head + struct.pack(">I", zlib.crc32(head))


def stored_frames(chunks):
    """Each stored image as [control fields or None, its data], in file order: IDAT after an fcTL
    is that frame's, IDAT after anything else is an image of its own (a still, or a default
    image outside the animation)."""
    frames, previous = [], None
    for kind, body in chunks:
        if kind == "fcTL":
            frames.append([body, b""])
        elif kind == "IDAT":
            if previous not in ("IDAT", "fcTL"):
                frames.append([None, b""])
            frames[-1][1] += body
        elif kind == "fdAT":
            frames[-1][1] += body[4:]  # past the sequence number
        previous = kind
    return frames


def frame_pixels(ihdr, palette_chunks, control, data):
    """A stored frame's pixels, decoded as a PNG of its own."""
    header = ihdr
    if control is not None:
        header = control[4:12] + ihdr[8:]
    png = SIGNATURE + chunk("IHDR", header)
    for kind, body in palette_chunks:
        png += chunk(kind, body)
    png += chunk("IDAT", data) + chunk("IEND", b"")
    with Image.open(BytesIO(png)) as image:
        image.load()
        return image.mode.encode() + b" " + image.tobytes()


def output_hash(path):
    with open(path, "rb") as f:
        chunks = chunks_of(f.read())
    digest = hashlib.sha256()
    ihdr = chunks[0][1]
    digest.update(b"IHDR" + ihdr)
    for kind, body in chunks:
        if kind == "acTL":
            digest.update(b"acTL" + body)
    palette_chunks = [(kind, body) for kind, body in chunks if kind in ("PLTE", "tRNS")]
    frames = stored_frames(chunks)
    controls = [kind for kind, _ in chunks if kind == "acTL"]
    if controls and struct.unpack(">I", [b for k, b in chunks if k == "acTL"][0][:4])[0] != sum(
            1 for control, _ in frames if control is not None):
        raise AssertionError("%s: acTL's frame count is not the number of fcTL chunks" % path)
    for control, data in frames:
        digest.update(b"frame" + (control[4:] if control is not None else b"default"))
        digest.update(frame_pixels(ihdr, palette_chunks, control, data))
    return digest.hexdigest()


def smallest_factor(n):
    for d in range(2, n):
        if n % d == 0:
            return d
    return n


def grid_for(path):
    """Cells that tile the image: each side divided by its smallest factor (prime sides stay)."""
    with Image.open(path) as image:
        width, height = image.size
    cell_width = width // smallest_factor(width) if width > 1 else width
    cell_height = height // smallest_factor(height) if height > 1 else height
    return "%dx%d" % (cell_width, cell_height)


def banded_image(path, mode, width, height, seed):
    """Blocky pixel art with noise: many bands, all of the blend rules, some transparency."""
    image = Image.new(mode, (width, height))
    state = seed
    pixels = []
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            block = ((x // 7) * 31 + (y // 5) * 17) % 6
            base = [(40, 40, 60), (200, 60, 60), (60, 180, 80), (230, 220, 120), (30, 90, 200), (250, 250, 250)]
            red, green, blue = base[block]
            if state % 11 == 0:
                red, green, blue = (red + 40) % 256, (green + 90) % 256, blue
            alpha = 0 if block == 0 and state % 3 == 0 else 255 if block != 4 else 128
            pixels.append((red, green, blue, alpha) if mode == "RGBA" else (red, green, blue))
    image.putdata(pixels)
    image.save(path)


# Real pixel art: palette images of 4 and 8 bits, one with tRNS, RGBA sprites, a 512x512 sheet,
# a many-coloured explosion strip and a terrain sheet; then real GIFs.
REAL_IMAGES = [
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png"),
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_classic/RocksBusy.png"),
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_classic/RocksDoorMM.png"),
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_mirrormagic/icons/icon.png"),
    ("mirrormagic-data", "/usr/share/games/mirrormagic/graphics/gfx_classic/joystick/controller.png"),
    ("lbreakout2-data", "/usr/share/games/lbreakout2/gfx/explosions.png"),
    ("freeciv-data", "/usr/share/games/freeciv/amplio2/terrain1.png"),
    # Real GIFs: every 50th of pidgin-themes' emoticons in name order, animated and still.
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/QIP-pidgin/aa.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/QIP-pidgin/by.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/dmogdotorg/chimuelo.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/dmogdotorg/msn_yawn.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/dmogdotorg/yahoo_question.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/maya/yahoo_glasses.gif"),
    ("pidgin-themes", "/usr/share/pixmaps/pidgin/emotes/nis/yahoo_cry.gif"),
]

MODES = [
    ("default", []),
    ("wrap", ["--edge", "wrap"]),
    ("plain", ["--alpha", "plain"]),
    ("wrap_plain", ["--edge", "wrap", "--alpha", "plain"]),
    ("grid", None),
]


def inputs(folder, png_writer, animation_writer, assets):
    for name, writer in (("png", png_writer), ("anim", animation_writer)):
        os.mkdir(os.path.join(folder, name))
        subprocess.run([writer, os.path.join(folder, name)], check=True)
    found = [("assets/" + name, os.path.join(assets, name)) for name in ("sample.png", "slime.png")]
    for package, path in REAL_IMAGES:
        if not os.path.exists(path):
            raise SystemExit("%s is missing: apt-get install %s" % (path, package))
        found.append((package + "/" + os.path.basename(path), path))
    for name in ("png", "anim"):
        for entry in sorted(os.listdir(os.path.join(folder, name))):
            found.append((name + "/" + entry, os.path.join(folder, name, entry)))
    os.mkdir(os.path.join(folder, "made"))
    for entry, mode, width, height, seed in (("bands_rgba.png", "RGBA", 301, 263, 17),
                                              ("bands_rgb.png", "RGB", 256, 199, 5)):
        path = os.path.join(folder, "made", entry)
        banded_image(path, mode, width, height, seed)
        found.append(("made/" + entry, path))
    return found


def main():
    args = [a for a in sys.argv[1:] if a != "--write"]
    if len(args) != 4:
        sys.exit(__doc__)
    lumnex, png_writer, animation_writer, assets = args
    write = "--write" in sys.argv
    got = {}
    with tempfile.TemporaryDirectory(prefix="lumnex-golden-") as folder:
        for name, path in inputs(folder, png_writer, animation_writer, assets):
            for mode, options in MODES:
                if options is None:
                    options = ["--grid", grid_for(path)]
                output = os.path.join(folder, "out.png")
                run = subprocess.run([lumnex, "-q", "--overwrite"] + options + [path, output],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    # The refusal's wording belongs to the program's own tests; its status is pinned.
                    got[(name, mode)] = "refused-with-exit-%d" % run.returncode
                else:
                    got[(name, mode)] = output_hash(output)
    if write:
        with open(TABLE, "w") as f:
            f.write("# input mode sha256-of-decoded-output (written by golden_pixels_test.py --write)\n")
            for (name, mode), value in sorted(got.items()):
                f.write("%s %s %s\n" % (name, mode, value))
        print("wrote %d hashes to %s" % (len(got), TABLE))
        return 0
    want = {}
    with open(TABLE) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, mode, value = line.rstrip("\n").split(" ", 2)
            want[(name, mode)] = value
    failures = []
    for key in sorted(set(want) | set(got)):
        if want.get(key) != got.get(key):
            failures.append("%s %s: want %s, got %s" % (key[0], key[1], want.get(key, "(none)"),
                                                       got.get(key, "(none)")))
    for line in failures:
        print(line)
    if failures:
        print("%d of %d outputs differ from %s" % (len(failures), len(want), TABLE))
        return 1
    print("every output's pixels as in %s" % TABLE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
