"""Pillow images in and out of lumnex.magnify, with the lumnex program's reading of PNGs.

The program reads every PNG as 8-bit RGBA: palette entries take their alpha from tRNS, grey is
copied into red, green and blue, 16-bit samples keep their high byte, a tRNS colour or grey level
becomes alpha 0 and everything else alpha 255. It writes RGBA when the PNG declares transparency
(an alpha channel or a tRNS chunk) and RGB otherwise. Pillow opens the same file as one of the
modes handled below, with the tRNS chunk in ``info["transparency"]``; this module rebuilds the
program's pixels from that, so ``magnify(Image.open(f))`` gives the program's output for ``f``.
"""

from __future__ import annotations

from typing import Optional, Tuple

import numpy as np
from PIL import Image

from . import _core

# The chunks the program carries over into its output (iCCP, gAMA, sRGB, cHRM), as Pillow names
# them; Pillow's PNG writer keeps the ICC profile from info.
_COLOUR_INFO = ("icc_profile", "gamma", "srgb", "chromaticity")

_GREY_MODES = ("1", "L", "I", "I;16", "I;16B", "I;16L")
MODES = ("RGBA", "RGB", "P", "LA") + _GREY_MODES


def magnify(image: Image.Image, options: Tuple[int, int, int, int, int, int]) -> Image.Image:
    """lumnex.magnify for a Pillow image; options are _core.magnify's after the array."""
    out = Image.fromarray(_core.magnify(to_array(image), *options))
    out.info.update((key, image.info[key]) for key in _COLOUR_INFO if key in image.info)
    return out


def to_array(image: Image.Image) -> np.ndarray:
    """The image's pixels as the program reads them: uint8 (H, W, 4) when the image declares
    transparency, else (H, W, 3) (the same pixels with their alpha of 255 left out)."""
    mode = image.mode
    transparency = image.info.get("transparency")
    # Read before the pixels: loading the image drops the tile that holds it.
    raw_mode = _png_raw_mode(image)
    if mode == "RGBA":
        return np.asarray(image)
    if mode == "RGB":
        rgb = np.asarray(image)
        if transparency is None:
            return rgb
        key = np.array(_rgb_key(transparency, raw_mode), dtype=np.uint8)
        return _with_alpha(rgb, np.any(rgb != key, axis=2))
    if mode == "LA":
        return np.asarray(image)[:, :, [0, 0, 0, 1]]
    if mode == "P":
        return _palette_pixels(image, transparency)
    if mode in _GREY_MODES:
        grey, transparent = _grey(image, transparency, raw_mode)
        rgb = np.repeat(grey[:, :, np.newaxis], 3, axis=2)
        return rgb if transparent is None else _with_alpha(rgb, ~transparent)
    raise ValueError(
        f"lumnex: cannot magnify a mode {mode!r} image (modes: {', '.join(MODES)}); "
        "convert it first, for example with image.convert('RGBA')"
    )


def _png_raw_mode(image: Image.Image) -> Optional[str]:
    """Pillow's raw mode for a PNG not yet loaded ("L;2", "RGB;16B", ...), else None.

    It is the only place left that tells the file's sample depth, which two rules need: Pillow
    scales 1-, 2- and 4-bit grey up to 8 bits but keeps a grey tRNS value as stored, and keeps
    16-bit RGB tRNS colours whole while it cuts the pixels to their high byte."""
    tile = getattr(image, "tile", None)
    if image.format != "PNG" or not tile:
        return None
    args = tile[0][3]
    return args if isinstance(args, str) else None


def _with_alpha(rgb: np.ndarray, opaque: np.ndarray) -> np.ndarray:
    rgba = np.empty(rgb.shape[:2] + (4,), dtype=np.uint8)
    rgba[:, :, :3] = rgb
    rgba[:, :, 3] = np.where(opaque, 255, 0)
    return rgba


def _rgb_key(transparency, raw_mode: Optional[str]) -> Tuple[int, int, int]:
    """The 8-bit colour that tRNS makes transparent in an RGB image.

    For a 16-bit file the program compares whole 16-bit samples; Pillow has kept only the high
    bytes, so two colours that differ in their low bytes alone cannot be told apart here."""
    if not isinstance(transparency, (tuple, list)) or len(transparency) != 3:
        raise ValueError(f"lumnex: an RGB image's transparency must be an (r, g, b) colour, not {transparency!r}")
    key = tuple(int(k) for k in transparency)
    if raw_mode == "RGB;16B" or max(key) > 0xFF:
        key = tuple(k >> 8 for k in key)
    return key


def _palette_pixels(image: Image.Image, transparency) -> np.ndarray:
    index = np.asarray(image)
    palette = image.getpalette("RGBA") or []
    entries = len(palette) // 4
    colours = np.zeros((256, 4), dtype=np.uint8)
    colours[:entries] = np.array(palette, dtype=np.uint8).reshape(entries, 4)
    if isinstance(transparency, int):
        if transparency < 256:
            colours[transparency, 3] = 0
    elif isinstance(transparency, bytes):
        alphas = np.frombuffer(transparency[:256], dtype=np.uint8)
        colours[: len(alphas), 3] = alphas
    elif transparency is not None:
        raise ValueError(
            f"lumnex: a palette image's transparency must be an index or bytes of alphas, not {transparency!r}"
        )
    # The program refuses such a file as corrupt rather than invent a colour for the index.
    if index.size and int(index.max()) >= entries:
        raise ValueError(
            f"lumnex: palette index {int(index.max())} outside the palette of {entries} colours"
        )
    with_alpha = transparency is not None or image.palette.mode == "RGBA"
    return colours[index] if with_alpha else colours[:, :3][index]


def _grey(image: Image.Image, transparency, raw_mode: Optional[str]):
    """The grey levels as 8 bits, and where tRNS makes them transparent (None without tRNS)."""
    if transparency is not None and not isinstance(transparency, int):
        raise ValueError(f"lumnex: a grey image's transparency must be a grey level, not {transparency!r}")
    values = np.asarray(image)
    mode = image.mode
    if mode == "1":
        grey = values.astype(np.uint8) * np.uint8(0xFF)
        depth_levels = 1
    elif mode == "L":
        grey = values
        depth_levels = {"L;2": 3, "L;4": 15}.get(raw_mode, 0xFF)
    else:
        # Mode I is Pillow's 16-bit grey in an int32; other values are not a PNG's.
        if values.size and (int(values.min()) < 0 or int(values.max()) > 0xFFFF):
            raise ValueError(
                "lumnex: a mode 'I' image is read as 16-bit grey, and this one has values "
                f"outside 0..65535 ({int(values.min())}..{int(values.max())})"
            )
        grey = (values >> 8).astype(np.uint8)
        if transparency is None:
            return grey, None
        return grey, values == int(transparency)
    if transparency is None:
        return grey, None
    # A grey tRNS value is stored at the file's depth, whose levels Pillow spreads over 0..255.
    key = (int(transparency) & depth_levels) * (0xFF // depth_levels)
    return grey, grey == key
