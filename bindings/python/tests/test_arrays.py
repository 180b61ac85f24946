"""lumnex.magnify on NumPy arrays: layouts and views, RGB, grids and threads agree with each
other and with the plain RGBA call (which the program comparisons pin to the lumnex program)."""

import sys
import threading
import time
import weakref

import numpy as np
import pytest

import lumnex
from conftest import assert_same_array
from lumnex import _core


def sprite_sheet(height, width, channels=4, seed=7):
    """Pixel art in miniature: blocks of a few colours, some pixels clear, some half clear."""
    rng = np.random.default_rng(seed)
    colours = rng.integers(0, 256, (6, 4), dtype=np.uint8)
    colours[:, 3] = [255, 255, 255, 0, 128, 255]
    blocks = rng.integers(0, len(colours), (-(-height // 3), -(-width // 2)))
    image = colours[np.kron(blocks, np.ones((3, 2), dtype=int))[:height, :width]]
    return np.ascontiguousarray(image[:, :, :channels])


# 600x560 has more than four 65536-pixel shares, so several threads really run.
SHEET = sprite_sheet(560, 600)
OPAQUE = SHEET.copy()
OPAQUE[:, :, 3] = 255
BIGGER = np.zeros((700, 800, 4), dtype=np.uint8)
BIGGER[40:600, 100:700] = SHEET


# (name, a view of SHEET's pixels, read in place): each must magnify as its packed copy does.
VIEWS = [
    ("c-contiguous", SHEET, True),
    ("a slice of a bigger image", BIGGER[40:600, 100:700], True),
    ("rows a stride apart", BIGGER[40:600, 100:700][::2], True),
    ("rows reversed", SHEET[::-1], False),
    ("columns reversed", SHEET[:, ::-1], False),
    ("every other column", BIGGER[40:600, 100:700][:, ::2], False),
    ("transposed", SHEET.transpose(1, 0, 2), False),
    ("Fortran order", np.asfortranarray(SHEET), False),
    ("channels reversed (ABGR)", SHEET[:, :, ::-1], False),
    ("one pixel broadcast", np.broadcast_to(SHEET[5:6, 7:8], (64, 48, 4)), False),
    ("read-only", np.frombuffer(SHEET.tobytes(), dtype=np.uint8).reshape(SHEET.shape), True),
    ("RGB", SHEET[:, :, :3], False),
    ("RGB slice of RGBA", BIGGER[40:600, 100:700, :3], False),
]


@pytest.mark.parametrize("name,view,in_place", VIEWS, ids=[v[0] for v in VIEWS])
def test_views_magnify_as_their_packed_copies(name, view, in_place):
    assert _core.reads_in_place(view) == in_place
    before = view.copy()
    out = lumnex.magnify(view, alpha="plain", edge="wrap")
    assert_same_array(view, before)
    assert out.shape == (4 * view.shape[0], 4 * view.shape[1], view.shape[2])
    assert out.dtype == np.uint8 and out.flags.c_contiguous and out.flags.writeable
    assert not np.shares_memory(out, view)
    assert_same_array(out, lumnex.magnify(np.ascontiguousarray(view), alpha="plain", edge="wrap"))


@pytest.mark.parametrize("scale", [f for f in _core.FACTORS if f != 4])
def test_rgb_is_rgba_with_opaque_alpha_at_each_factor(scale):
    image = OPAQUE[:70, :90]
    rgba = lumnex.magnify(image, scale=scale, grid=(45, 35))
    assert rgba.shape == (70 * scale, 90 * scale, 4)
    for threads in (1, 0):
        assert_same_array(lumnex.magnify(image[:, :, :3], scale=scale, grid=(45, 35), threads=threads), rgba[:, :, :3])


@pytest.mark.parametrize("edge", ["clamp", "wrap"])
@pytest.mark.parametrize("grid", [None, (40, 56), (600, 7)])
def test_rgb_is_rgba_with_opaque_alpha(edge, grid):
    rgba = lumnex.magnify(OPAQUE, edge=edge, grid=grid)
    for threads in (1, 0):
        rgb = lumnex.magnify(OPAQUE[:, :, :3], edge=edge, grid=grid, threads=threads)
        assert_same_array(rgb, rgba[:, :, :3])
    # With every alpha 255, both alpha modes give the same pixels.
    assert_same_array(lumnex.magnify(OPAQUE, edge=edge, grid=grid, alpha="plain"), rgba)


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("cell", [(40, 56), (1, 1), (600, 7), (3, 560)])
def test_grid_cells_magnify_as_images_of_their_own(channels, cell):
    image = SHEET[:, :, :channels]
    width, height = cell
    out = lumnex.magnify(image, grid=cell, edge="wrap", threads=4)
    # A sample of cells, corners and middle, each against the cell magnified alone.
    for top in sorted({0, (SHEET.shape[0] // height // 2) * height, SHEET.shape[0] - height}):
        for left in sorted({0, (SHEET.shape[1] // width // 2) * width, SHEET.shape[1] - width}):
            alone = lumnex.magnify(np.ascontiguousarray(image[top : top + height, left : left + width]), edge="wrap")
            assert_same_array(out[4 * top : 4 * (top + height), 4 * left : 4 * (left + width)], alone)
    # A grid of one cell is no grid.
    whole = (SHEET.shape[1], SHEET.shape[0])
    assert_same_array(lumnex.magnify(image, grid=whole), lumnex.magnify(image))


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("grid", [None, (40, 56)])
def test_thread_counts_give_the_same_pixels(channels, grid):
    image = SHEET[:, :, :channels]
    one = lumnex.magnify(image, grid=grid, threads=1)
    for threads in (0, 2, 7, 1000):
        assert_same_array(lumnex.magnify(image, grid=grid, threads=threads), one)


def test_python_threads_magnify_at_once():
    images = [sprite_sheet(300, 260 + 20 * i, 4 - i % 2, seed=i) for i in range(4)]
    alone = [lumnex.magnify(image, edge="wrap") for image in images]
    results = [None] * len(images)
    start = threading.Barrier(len(images))

    def work(i):
        start.wait()
        for _ in range(3):
            results[i] = lumnex.magnify(images[i], edge="wrap")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, alone):
        assert_same_array(got, want)


def _resize_while_magnifying(image, owner):
    """Magnifies image on another thread and, while the call reads it (seen by the weak reference
    the call holds to owner), resizes owner as a careless thread would. Returns the result and
    what the resize raised, or None when it was let through."""
    for _ in range(5):  # a call so quick that it was never seen running is tried again
        result = []
        worker = threading.Thread(target=lambda: result.append(lumnex.magnify(image)))
        interval = sys.getswitchinterval()
        # The main thread keeps the interpreter from its check to its resize: the call cannot
        # end in between.
        sys.setswitchinterval(1.0)
        try:
            worker.start()
            while not weakref.getweakrefcount(owner) and worker.is_alive():
                time.sleep(0.0001)
            seen = weakref.getweakrefcount(owner) > 0
            raised = None
            if seen:
                try:
                    owner.resize((7,), refcheck=False)
                except ValueError as error:
                    raised = error
        finally:
            sys.setswitchinterval(interval)
            worker.join()
        if seen:
            return result[0], raised
    pytest.fail("the call ended before it could be seen running")


# (name, the array magnified, made from a fresh owner, which is what a resize would free)
HELD = [
    ("the array itself, read in place", lambda owner: owner),
    ("a view whose base is resized", lambda owner: owner[8:-8, 4:-4]),
    ("RGB, gathered into a copy", lambda owner: owner[:, :, :3]),
]


@pytest.mark.parametrize("name,view_of", HELD, ids=[h[0] for h in HELD])
def test_a_resize_from_another_thread_is_refused_during_the_call(name, view_of):
    owner = np.array(sprite_sheet(1024, 1024))  # an array that owns its memory
    expected = lumnex.magnify(view_of(owner.copy()))
    got, raised = _resize_while_magnifying(view_of(owner), owner)
    assert isinstance(raised, ValueError), "the array could be resized under the call"
    assert_same_array(got, expected)
    # Once the call is over, nothing of it holds the array.
    assert weakref.getweakrefcount(owner) == 0
    owner.resize((7,), refcheck=False)


@pytest.mark.parametrize("shape", [(1, 1), (1, 9), (9, 1), (2, 3)])
def test_tiny_images(shape):
    image = sprite_sheet(*shape)
    out = lumnex.magnify(image, alpha="plain")
    assert out.shape == (4 * shape[0], 4 * shape[1], 4)
    # A single pixel has only itself beyond its edges: a 4x4 block of itself.
    if shape == (1, 1):
        assert_same_array(out, np.broadcast_to(image, (4, 4, 4)))
