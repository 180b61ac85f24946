"""Every way lumnex.magnify refuses its arguments: the exception type, and a message that names
the problem. Nothing may crash the interpreter, including sizes no memory could hold."""

import numpy as np
import pytest
from PIL import Image

import lumnex

RGBA = np.zeros((4, 5, 4), dtype=np.uint8)
# Views of a single pixel, so that nothing of their size is ever allocated.
ONE_PIXEL = np.zeros(4, dtype=np.uint8)
TOO_WIDE_FOR_THE_LIBRARY = np.lib.stride_tricks.as_strided(ONE_PIXEL, (1, 1 << 29, 4), (0, 0, 1))
TOO_WIDE_FOR_INT32 = np.lib.stride_tricks.as_strided(ONE_PIXEL, (1, 1 << 31, 4), (0, 0, 1))
TOO_TALL_FOR_THE_LIBRARY = np.lib.stride_tricks.as_strided(ONE_PIXEL, (1 << 29, 1, 4), (0, 0, 1))


def palette_image(index_past_palette):
    image = Image.new("P", (3, 2))
    image.putpalette([255, 0, 0, 0, 255, 0])
    image.putpixel((2, 1), 2 if index_past_palette else 1)
    return image


def grey_16(values):
    return Image.fromarray(np.array(values, dtype=np.int32).reshape(1, -1), "I")


LIBRARY_TOO_LARGE = "lumnex: image too large: its magnification does not fit in memory"

# (name, image, options, exception, words the message must contain)
CASES = [
    # What is magnified
    ("list", [[1, 2, 3, 4]], {}, TypeError, "got list"),
    ("None", None, {}, TypeError, "got NoneType"),
    ("bytes", bytes(64), {}, TypeError, "got bytes"),
    ("float32 array", RGBA.astype(np.float32), {}, TypeError, "dtype float32"),
    ("int8 array", RGBA.astype(np.int8), {}, TypeError, "dtype int8"),
    ("bool array", RGBA.astype(bool), {}, TypeError, "dtype bool"),
    ("uint16 array", RGBA.astype(np.uint16), {}, TypeError, "dtype uint16"),
    ("2-d array", RGBA[:, :, 0], {}, ValueError, "got shape (4, 5)"),
    ("grey+alpha array", RGBA[:, :, :2], {}, ValueError, "got shape (4, 5, 2)"),
    ("5 channels", np.zeros((4, 5, 5), np.uint8), {}, ValueError, "got shape (4, 5, 5)"),
    ("4-d array", RGBA[np.newaxis], {}, ValueError, "got shape (1, 4, 5, 4)"),
    ("no rows", RGBA[:0], {}, ValueError, "lumnex: width and height must be positive (an image of 5x0)"),
    ("no columns", RGBA[:, :0, :3], {}, ValueError, "lumnex: width and height must be positive (an image of 0x4)"),
    ("too wide", TOO_WIDE_FOR_THE_LIBRARY, {}, ValueError, LIBRARY_TOO_LARGE),
    ("too tall", TOO_TALL_FOR_THE_LIBRARY, {}, ValueError, LIBRARY_TOO_LARGE),
    ("wider than int32", TOO_WIDE_FOR_INT32, {}, ValueError, LIBRARY_TOO_LARGE),
    ("CMYK image", Image.new("CMYK", (2, 2)), {}, ValueError, "mode 'CMYK'"),
    ("float image", Image.new("F", (2, 2)), {}, ValueError, "mode 'F'"),
    ("PA image", Image.new("PA", (2, 2)), {}, ValueError, "mode 'PA'"),
    ("palette index past the palette", palette_image(True), {}, ValueError, "palette index 2 outside the palette of 2"),
    ("mode I below 0", grey_16([0, -1]), {}, ValueError, "outside 0..65535 (-1..0)"),
    ("mode I above 65535", grey_16([65536, 3]), {}, ValueError, "outside 0..65535 (3..65536)"),
    # Options
    ("unknown edge", RGBA, {"edge": "mirror"}, ValueError, "edge must be 'clamp' or 'wrap', not 'mirror'"),
    ("edge as int", RGBA, {"edge": 1}, TypeError, "edge must be 'clamp' or 'wrap', not int"),
    ("unknown alpha", RGBA, {"alpha": "premultiplied"}, ValueError, "alpha must be 'aware' or 'plain'"),
    ("alpha as None", RGBA, {"alpha": None}, TypeError, "alpha must be 'aware' or 'plain', not NoneType"),
    ("grid as text", RGBA, {"grid": "5x4"}, TypeError, "grid must be a (width, height) pair"),
    ("grid of one", RGBA, {"grid": (5,)}, TypeError, "grid must be a (width, height) pair"),
    ("grid of floats", RGBA, {"grid": (5.0, 4)}, TypeError, "grid width must be an int, not float"),
    ("grid of bools", RGBA, {"grid": (5, True)}, TypeError, "grid height must be an int, not bool"),
    ("empty grid cell", RGBA, {"grid": (0, 4)}, ValueError, "at least 1x1 pixels, not 0x4"),
    ("negative grid cell", RGBA, {"grid": (5, -4)}, ValueError, "at least 1x1 pixels, not 5x-4"),
    ("grid cell past any image", RGBA, {"grid": (5, 1 << 70)}, ValueError, "larger than any image"),
    ("grid as a dict", RGBA, {"grid": {"width": 5, "height": 4}}, TypeError, "grid must be a (width, height) pair"),
    ("grid of a set", RGBA, {"grid": {5, 4}}, TypeError, "grid must be a (width, height) pair"),
    ("grid that does not divide", RGBA, {"grid": (2, 4)}, ValueError, "lumnex: cells do not tile the image (5x4 pixels in 2x4 cells)"),
    ("grid larger than the image", RGBA, {"grid": (10, 8)}, ValueError, "cells do not tile the image (5x4 pixels in 10x8 cells)"),
    ("negative threads", RGBA, {"threads": -1}, ValueError, "threads must be 0 (every core) or more, not -1"),
    ("threads as float", RGBA, {"threads": 2.0}, TypeError, "threads must be an int, not float"),
    ("threads as bool", RGBA, {"threads": True}, TypeError, "threads must be an int, not bool"),
    ("unknown factor", RGBA, {"scale": 5}, ValueError, "scale must be 2, 3, 4, 8 or 16, not 5"),
    ("factor 1", RGBA, {"scale": 1}, ValueError, "scale must be 2, 3, 4, 8 or 16, not 1"),
    ("factor as float", RGBA, {"scale": 2.0}, TypeError, "scale must be an int, not float"),
    ("factor as text", RGBA, {"scale": "2"}, TypeError, "scale must be an int, not str"),
    ("unknown option", RGBA, {"factor": 4}, TypeError, "unexpected keyword argument 'factor'"),
]


@pytest.mark.parametrize("name,image,options,error,words", CASES, ids=[c[0] for c in CASES])
def test_refusals_name_the_problem(name, image, options, error, words):
    with pytest.raises(error) as caught:
        lumnex.magnify(image, **options)
    assert words in str(caught.value)


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        lumnex.magnify(RGBA, "wrap")


def test_numpy_integers_are_counts():
    out = lumnex.magnify(RGBA, grid=(np.int64(5), np.uint8(2)), threads=np.int32(2))
    assert out.shape == (16, 20, 4)
