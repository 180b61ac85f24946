"""lumnex.magnify(Image.open(f), ...) against the lumnex program's output for f, bit for bit."""

import numpy as np
import pytest
from PIL import Image

import lumnex
from lumnex import _core
from conftest import assert_same_image, run_tool
from png_writer import GREY, GREY_ALPHA, PALETTE, RGB, RGBA, CHANNELS, png_bytes

# (binding options, the program's arguments). threads=0 must not change a pixel.
OPTIONS = {
    "wrap": ({"edge": "wrap"}, ["--edge", "wrap"]),
    "plain": ({"alpha": "plain"}, ["--alpha", "plain"]),
    "wrap-plain-all-cores": ({"edge": "wrap", "alpha": "plain", "threads": 0}, ["--edge", "wrap", "--alpha", "plain"]),
}
# Every factor other than 4, in both alpha modes, on a grid with wrap, and on several threads.
SCALES = {
    f"scale-{factor}-{alpha}": (
        {"scale": factor, "alpha": alpha, "grid": (16, 32), "edge": "wrap", "threads": 3},
        ["--scale", str(factor), "--alpha", alpha, "--grid", "16x32", "--edge", "wrap"],
    )
    for factor in _core.FACTORS
    if factor != 4
    for alpha in ("aware", "plain")
}
GRIDS = {
    "grid-32x32": ({"grid": (32, 32)}, ["--grid", "32x32"]),
    "grid-16x32-wrap-plain-3-threads": (
        {"grid": (16, 32), "edge": "wrap", "alpha": "plain", "threads": 3},
        ["--grid", "16x32", "--edge", "wrap", "--alpha", "plain"],
    ),
}


def kind(path):
    """What decides how a PNG is read: Pillow's mode and raw mode (the depth), and tRNS."""
    with Image.open(path) as image:
        return image.mode, image.tile[0][3], "transparency" in image.info


def one_of_each_kind(paths, size):
    """For each kind, the file whose pixel count is nearest size*size: real art of a useful size."""
    chosen = {}
    for path in paths:
        with Image.open(path) as image:
            distance = abs(image.width * image.height - size * size)
        key = kind(path)
        if key not in chosen or distance < chosen[key][0]:
            chosen[key] = (distance, path)
    return [path for _, path in sorted(chosen.values(), key=lambda c: str(c[1]))]


def compare_with_tool(tool, files, options, args, workdir):
    for source, output in zip(files, run_tool(tool, files, args, workdir)):
        with Image.open(output) as expected, Image.open(source) as image:
            assert_same_image(expected, lumnex.magnify(image, **options), f"{source} {args}")


def test_every_game_png_at_the_defaults(tool, game_pngs, tmp_path):
    compare_with_tool(tool, game_pngs, {}, [], tmp_path)


@pytest.mark.parametrize("case", OPTIONS)
def test_each_kind_of_game_png_with_options(tool, game_pngs, tmp_path, case):
    options, args = OPTIONS[case]
    compare_with_tool(tool, one_of_each_kind(game_pngs, 128), options, args, tmp_path)


@pytest.mark.parametrize("case", list(GRIDS) + list(SCALES))
def test_game_sprite_sheets_with_a_grid(tool, game_pngs, tmp_path, case):
    options, args = {**GRIDS, **SCALES}[case]
    sheets = []
    for path in game_pngs:
        with Image.open(path) as image:
            if image.width % 32 == 0 and image.height % 32 == 0:
                sheets.append(path)
    assert sheets
    compare_with_tool(tool, one_of_each_kind(sheets, 256), options, args, tmp_path)


# Every PNG colour type and depth, with and without tRNS, some interlaced: (name, colour type,
# depth, tRNS, interlaced). The game data has only 8-bit RGB, RGBA and grey, and palettes.
SYNTHETIC = [
    (f"{name}-{depth}{'-trns' if trns else ''}", colour_type, depth, trns, False)
    for name, colour_type, depths in [("grey", GREY, (1, 2, 4, 8, 16)), ("rgb", RGB, (8, 16)), ("palette", PALETTE, (1, 2, 4, 8))]
    for depth in depths
    for trns in (False, True)
] + [
    ("grey-alpha-8", GREY_ALPHA, 8, False, False),
    ("grey-alpha-16", GREY_ALPHA, 16, False, False),
    ("rgba-8", RGBA, 8, False, False),
    ("rgba-16", RGBA, 16, False, False),
    ("palette-4-trns-interlaced", PALETTE, 4, True, True),
    ("grey-2-trns-interlaced", GREY, 2, True, True),
    ("rgb-16-trns-interlaced", RGB, 16, True, True),
    ("grey-alpha-16-interlaced", GREY_ALPHA, 16, False, True),
    ("rgba-8-interlaced", RGBA, 8, False, True),
]


def synthetic_png(colour_type, depth, trns, interlace, rng):
    """13x11 pixels (odd, not square, more than one Adam7 block) drawn from a few random colours,
    so that there are edges to magnify; the tRNS key is one of the colours drawn."""
    height, width = 11, 13
    if colour_type == PALETTE:
        entries = min(2**depth, 6)
        palette = [tuple(int(v) for v in c) for c in rng.integers(0, 256, (entries, 3))]
        samples = rng.integers(0, entries, (height, width, 1))
        # Shorter than the palette, so the last entries stay opaque; one entry half transparent.
        key = bytes([0, 128][: entries - 1]) if trns else None
        return png_bytes(samples, colour_type, depth, palette=palette, trns=key, interlace=interlace)
    channels = CHANNELS[colour_type]
    levels = rng.integers(0, 2**depth, (4, channels))
    if colour_type in (GREY_ALPHA, RGBA):
        levels[:, -1] = [0, 2**depth - 1, 2 ** (depth - 1), 3]  # clear, opaque, half, nearly clear
    samples = levels[rng.integers(0, len(levels), (height, width))]
    key = [int(v) for v in levels[0]] if trns else None
    return png_bytes(samples, colour_type, depth, trns=key, interlace=interlace)


# Pillow spreads 1-, 2- and 4-bit grey over 0..255 and forgets the depth once the image is loaded,
# so only an image not yet loaded tells which grey level a tRNS value stands for.
NEEDS_UNLOADED = {"grey-2-trns", "grey-4-trns", "grey-2-trns-interlaced"}


@pytest.mark.parametrize("options,args", [({}, []), ({"edge": "wrap", "alpha": "plain"}, ["--edge", "wrap", "--alpha", "plain"])])
def test_every_png_colour_type_and_depth(tool, tmp_path, options, args):
    rng = np.random.default_rng(2024)
    sources = tmp_path / "png"
    sources.mkdir()
    files = []
    for name, colour_type, depth, trns, interlace in SYNTHETIC:
        files.append(sources / f"{name}.png")
        files[-1].write_bytes(synthetic_png(colour_type, depth, trns, interlace, rng))
    for source, output in zip(files, run_tool(tool, files, args, tmp_path / "run")):
        with Image.open(output) as expected:
            with Image.open(source) as image:
                assert_same_image(expected, lumnex.magnify(image, **options), source.stem)
            if source.stem not in NEEDS_UNLOADED:
                with Image.open(source) as image:
                    image.load()
                    assert_same_image(expected, lumnex.magnify(image, **options), f"{source.stem}, loaded")
