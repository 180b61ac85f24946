"""What an installed lumnex carries besides magnify: versions, type hints, docstrings, the
Pillow conversion's colour information."""

import ast
import io
import re
from pathlib import Path

import numpy as np
from PIL import Image

import lumnex
from lumnex import _core
from conftest import REPO

PACKAGE = Path(lumnex.__file__).parent


def test_versions_are_the_librarys():
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", lumnex.__version__)
    assert lumnex.version() == lumnex.__version__
    header = REPO / "src" / "lumnex.h"
    if header.exists():  # in the repository, not in an unpacked sdist
        assert f'#define LUMNEX_VERSION_STRING "{lumnex.__version__}"' in header.read_text()


def test_factors_are_the_librarys_list():
    assert 4 in _core.FACTORS  # the default
    header = REPO / "src" / "lumnex.h"
    if header.exists():  # in the repository, not in an unpacked sdist
        listed = re.findall(r"^ *LUMNEX_FACTOR\(([0-9]+), ", header.read_text(), re.MULTILINE)
        assert _core.FACTORS == tuple(int(f) for f in listed)


def test_type_hints_ship_and_match_the_extension():
    assert (PACKAGE / "py.typed").is_file()
    stub = ast.parse((PACKAGE / "_core.pyi").read_text())
    declared = {n.name for n in stub.body if isinstance(n, ast.FunctionDef)}
    declared |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    exported = {name for name in dir(_core) if not name.startswith("_")} | {"__version__"}
    assert declared == exported
    assert lumnex.magnify.__annotations__.keys() >= {"image", "edge", "alpha", "grid", "threads", "return"}


def test_public_functions_have_docstrings():
    for words, function in [(("edge", "alpha", "grid", "threads", "ValueError"), lumnex.magnify), (("version",), lumnex.version)]:
        assert all(word in function.__doc__ for word in words)
    assert lumnex.__doc__


def test_pillow_output_keeps_the_colour_information():
    profile = b"not really an ICC profile, but carried all the same"
    image = Image.new("RGB", (3, 2), (10, 20, 30))
    image.info.update(icc_profile=profile, gamma=0.45455, dpi=(72, 72))
    out = lumnex.magnify(image)
    assert (out.mode, out.size) == ("RGB", (12, 8))
    assert out.info == {"icc_profile": profile, "gamma": 0.45455}
    saved = io.BytesIO()
    out.save(saved, "PNG")
    assert Image.open(saved).info["icc_profile"] == profile


def test_pillow_images_not_from_files():
    rgba = np.random.default_rng(5).integers(0, 256, (6, 7, 4), dtype=np.uint8)
    for mode, array in [("RGBA", rgba), ("RGB", rgba[:, :, :3])]:
        out = lumnex.magnify(Image.fromarray(np.ascontiguousarray(array), mode), edge="wrap")
        assert out.mode == mode
        np.testing.assert_array_equal(np.asarray(out), lumnex.magnify(array, edge="wrap"))
    # A palette with alpha of its own is transparency declared.
    quantized = Image.fromarray(rgba, "RGBA").quantize(4)
    assert lumnex.magnify(quantized).mode == "RGBA"
