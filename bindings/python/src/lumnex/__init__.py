"""Lumnex: 4x pixel-art magnification of NumPy arrays and Pillow images (and 2x, 3x, 8x, 16x
made from the 4x result).

>>> import lumnex
>>> from PIL import Image
>>> big = lumnex.magnify(Image.open("sprite.png"))    # the same pixels as `lumnex sprite.png out.png`
>>> big_array = lumnex.magnify(array)                 # uint8 (H, W, 4) or (H, W, 3) -> (4H, 4W, same)

The work runs with the GIL released, so Python threads magnify in parallel; ``threads=0`` also
spreads one image over every core.
"""

from __future__ import annotations

import operator
import sys
from collections.abc import Mapping, Set as AbstractSet
from typing import TYPE_CHECKING, Optional, Tuple, Union, overload

import numpy as np

from . import _core

if TYPE_CHECKING:
    from PIL.Image import Image

__all__ = ["magnify", "version", "__version__"]

__version__: str = _core.__version__
"""The package's version, the Lumnex library's version it was built from."""

_EDGES = {"clamp": _core.EDGE_CLAMP, "wrap": _core.EDGE_WRAP}
_ALPHAS = {"aware": _core.ALPHA_AWARE, "plain": _core.ALPHA_PLAIN}

# Far more threads than any machine has cores; the library uses at most one per row.
_MOST_THREADS = 1 << 16
# The library's limit: four times a side must fit an int32.
_LARGEST_SIDE = (1 << 31) // 4
# The factors scale takes: the library's list.
_SCALES = _core.FACTORS
_SCALE_WORDS = ", ".join(str(f) for f in _SCALES[:-1]) + " or " + str(_SCALES[-1])


def version() -> str:
    """The version of the Lumnex C library in use, such as ``"1.0.0"``."""
    return _core.version()


def _choice(name: str, value: object, choices: dict) -> int:
    names = " or ".join(repr(c) for c in choices)
    if not isinstance(value, str):
        raise TypeError(f"lumnex: {name} must be {names}, not {type(value).__name__}")
    try:
        return choices[value]
    except KeyError:
        raise ValueError(f"lumnex: {name} must be {names}, not {value!r}") from None


def _count(name: str, value: object) -> int:
    """A Python or NumPy integer as an int; bool is refused, since True is no size."""
    if isinstance(value, bool):
        raise TypeError(f"lumnex: {name} must be an int, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"lumnex: {name} must be an int, not {type(value).__name__}") from None


def _grid(grid: object) -> Tuple[int, int]:
    if grid is None:
        return 0, 0
    # A pair in order: a tuple, a list, a NumPy array; not text, nor a mapping or a set, whose
    # order is not the width's and the height's.
    pair = None
    if not isinstance(grid, (str, bytes, Mapping, AbstractSet)):
        try:
            pair = tuple(grid[i] for i in range(len(grid))) if len(grid) == 2 else None
        except (TypeError, KeyError, IndexError):
            pair = None
    if pair is None:
        raise TypeError(f"lumnex: grid must be a (width, height) pair of cell sizes, not {grid!r}")
    width, height = _count("grid width", pair[0]), _count("grid height", pair[1])
    if width <= 0 or height <= 0:
        raise ValueError(f"lumnex: grid cells must be at least 1x1 pixels, not {width}x{height}")
    if width > _LARGEST_SIDE or height > _LARGEST_SIDE:
        raise ValueError(f"lumnex: grid cells of {width}x{height} are larger than any image lumnex magnifies")
    return width, height


def _scale(scale: object) -> int:
    factor = _count("scale", scale)
    if factor not in _SCALES:
        raise ValueError(f"lumnex: scale must be {_SCALE_WORDS}, not {factor}")
    return factor


def _threads(threads: object) -> int:
    count = _count("threads", threads)
    if count < 0:
        raise ValueError(f"lumnex: threads must be 0 (every core) or more, not {count}")
    return min(count, _MOST_THREADS)


@overload
def magnify(
    image: np.ndarray,
    *,
    edge: str = ...,
    alpha: str = ...,
    grid: Optional[Tuple[int, int]] = ...,
    scale: int = ...,
    threads: int = ...,
) -> np.ndarray: ...


@overload
def magnify(
    image: "Image",
    *,
    edge: str = ...,
    alpha: str = ...,
    grid: Optional[Tuple[int, int]] = ...,
    scale: int = ...,
    threads: int = ...,
) -> "Image": ...


def magnify(
    image: Union[np.ndarray, "Image"],
    *,
    edge: str = "clamp",
    alpha: str = "aware",
    grid: Optional[Tuple[int, int]] = None,
    scale: int = 4,
    threads: int = 1,
) -> Union[np.ndarray, "Image"]:
    """Magnifies pixel art four times in each direction, or scale times.

    image
        A NumPy ``uint8`` array of shape (H, W, 4) (RGBA) or (H, W, 3) (RGB) gives a new
        C-contiguous array of shape (sH, sW, same channels), s being scale. Any strides work; an RGBA array
        whose pixels are packed along its rows (a slice of a bigger image, say) is read without
        a copy. A ``PIL.Image.Image`` gives a ``PIL.Image.Image``: RGBA stays RGBA and RGB stays
        RGB; P, L, LA, 1 and I (16-bit grey) are converted as the ``lumnex`` program converts
        the PNG they came from, and the result is RGBA when the image declares transparency
        (an alpha channel or a transparency entry) and RGB otherwise. The defaults are the
        program's, so ``magnify(Image.open(f))`` has the pixels of ``lumnex f out.png``.
    edge
        ``"clamp"`` repeats the border pixels beyond the image's edge; ``"wrap"`` takes the
        opposite border, so a tileable texture stays seamless (``--edge``).
    alpha
        ``"aware"``: transparent pixels never mix their hidden colour into the result, so
        sprites keep clean outlines; ``"plain"``: alpha is blended like a colour (``--alpha``).
    grid
        ``(w, h)``: the image is a sheet of w x h-pixel cells, each magnified on its own so no
        cell bleeds into its neighbours (``--grid WxH``). The cells must tile the image exactly.
    scale
        The factor, 4 by default (``--scale``): 2 and 3 average the 4x result exactly by area
        (colours weighed by alpha in the aware mode, so no fringes come back); 16 magnifies the
        4x result again; 8 is that 16x result averaged by 2.
    threads
        1 runs on the calling thread, n on up to n threads, 0 on every core; a small image gets
        fewer, about one per 65536 pixels, since starting a thread would cost more than it
        saves. The pixels are the same whatever the count. The GIL is released meanwhile in
        every case.

    Raises ``TypeError`` for an input that is neither, a dtype other than ``uint8`` or an option
    of the wrong type; ``ValueError`` for a wrong shape or mode, an unknown option value, a grid
    that does not fit, or a size the library refuses (with the library's own message, as in
    ``lumnex: cells do not tile the image (5x4 pixels in 2x4 cells)``).

    The array is held for the call: another thread's ``resize`` of it, even with
    ``refcheck=False``, raises ``ValueError`` meanwhile. An ``np.memmap`` whose file another
    process truncates during the call cannot be held that way: reading the lost pages ends the
    process with SIGBUS, as it would for any reader of that mapping.
    """
    options = (
        _choice("edge", edge, _EDGES),
        _choice("alpha", alpha, _ALPHAS),
        *_grid(grid),
        _scale(scale),
        _threads(threads),
    )
    if isinstance(image, np.ndarray):
        return _core.magnify(image, *options)
    pil_image = sys.modules.get("PIL.Image")  # a PIL image means PIL.Image is loaded
    if pil_image is not None and isinstance(image, pil_image.Image):
        from . import _pillow

        return _pillow.magnify(image, options)
    raise TypeError(
        "lumnex: expected a NumPy uint8 array of shape (H, W, 4) or (H, W, 3), "
        f"or a PIL.Image.Image; got {type(image).__name__}"
    )
