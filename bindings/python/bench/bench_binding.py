"""Benchmarks of the Python binding: what it adds to the C call, and Python threads at once.

Usage: python bench_binding.py [--smoke] --library BUILD/src/liblumnex.so.1 [--image PNG] [--runs N]

  overhead  lumnex.magnify(a) on a 512x512 RGBA array: the time each call spends outside the
            library's call (the Python checks, the new output array, pybind11, the GIL released
            and taken back), against the library's call itself, timed inside the same call by the
            extension. Target: at most 5%. Also the whole call against lumnex_magnify on the same
            pixels into a buffer made once, called through ctypes from liblumnex.so built from
            the same sources, runs interleaved: this adds what differs between the library linked
            into the extension and the shared one (code placement), and the machine's noise.
  rgb       the same image as an RGB array (converted on the way in and packed on the way out),
            against the same C call on RGBA: what RGB costs.
  threads   four Python threads, each magnifying its own 512x512 image (threads=1) a number
            of times, against one thread making the same calls one after another: the ratio of
            the wall times is the throughput gained. Target: at least 3x. The same is measured
            for the C call through ctypes (which releases the GIL too), as the machine's own
            limit: four cores sharing memory bandwidth and caches do not make four times one.

Each result is checked against the C call bit for bit before anything is timed. The figures are
printed as "bench:" lines, and never fail the run: machines are noisy. --smoke makes the checks
and runs each measurement once, without repeats: what CI runs, so that the benchmark cannot break
unseen; its figures mean nothing.
"""

import argparse
import ctypes
import statistics
import sys
import threading
import time
from pathlib import Path

import numpy as np

import lumnex
from lumnex import _core

SHEET = Path("/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png")


class Options(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32 if name == "size" else ctypes.c_int32)
                for name in ("size", "layout", "edge", "alpha", "first_row", "last_row", "threads")]


def load_library(path):
    lib = ctypes.CDLL(str(path))
    lib.lumnex_options_init.argtypes = [ctypes.POINTER(Options)]
    lib.lumnex_magnify.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64,
                                   ctypes.c_size_t, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(Options)]
    lib.lumnex_version.restype = ctypes.c_char_p
    return lib


def c_magnifier(lib, image):
    """A function that magnifies image (RGBA, C-contiguous) with the C call, as lumnex.magnify's
    defaults do (RGBA8, clamp, alpha-aware, one thread), into one output buffer made here."""
    options = Options()
    lib.lumnex_options_init(ctypes.byref(options))
    options.layout, options.alpha = 1, 1  # LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_AWARE
    height, width = image.shape[:2]
    out = np.empty((4 * height, 4 * width, 4), dtype=np.uint8)
    args = (image.ctypes.data, image.strides[0], out.ctypes.data, out.strides[0], out.nbytes, width, height,
            ctypes.byref(options))

    def run(keep=(image, out)):  # keep: the arrays that args point into stay alive with run
        status = lib.lumnex_magnify(*args)
        if status != 0:
            raise RuntimeError(f"lumnex_magnify returned {status}")
        return out

    return run


def test_image(path):
    """512x512 opaque RGBA (so that its RGB half magnifies to the same colours): the sprite sheet
    from mirrormagic-data, or a blocky stand-in without it."""
    if path.exists():
        from PIL import Image

        with Image.open(path) as image:
            rgba = np.array(image.convert("RGBA"))[:512, :512]
        rgba[:, :, 3] = 255
        return np.ascontiguousarray(rgba), path.name
    rng = np.random.default_rng(1)
    colours = rng.integers(0, 256, (8, 4), dtype=np.uint8)
    colours[:, 3] = 255
    blocks = rng.integers(0, 8, (128, 128))
    return np.ascontiguousarray(colours[np.kron(blocks, np.ones((4, 4), dtype=int))]), "random 4x4 blocks"


def median_ms(samples):
    return statistics.median(samples) * 1e3


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def bench_overhead(c_call, image, runs):
    """Interleaved runs of the C call, the binding on RGBA and on RGB: their timings in seconds,
    and for each binding run on RGBA the time it spent outside the library's call."""
    binding, outside, c, rgb = [], [], [], []
    image_rgb = np.ascontiguousarray(image[:, :, :3])
    for _ in range(runs):
        c.append(timed(c_call))
        binding.append(timed(lambda: lumnex.magnify(image)))
        outside.append(binding[-1] - _core.last_run_seconds())
        rgb.append(timed(lambda: lumnex.magnify(image_rgb)))
    return binding, outside, c, rgb


def bench_threads(magnifiers, repeats, trials):
    """Throughput of one thread per magnifier, each calling its own `repeats` times, against one
    thread making all those calls one after another: the medians over interleaved trials.

    Threads run free rather than in lock-step rounds: a virtual machine takes milliseconds to
    wake a sleeping core, which would be timed with every round."""

    def one_after_another():
        for magnify in magnifiers:
            for _ in range(repeats):
                magnify()

    def at_once():
        def work(magnify):
            for _ in range(repeats):
                magnify()

        threads = [threading.Thread(target=work, args=(m,)) for m in magnifiers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    sequential, parallel = [], []
    for _ in range(trials):
        sequential.append(timed(one_after_another))
        parallel.append(timed(at_once))
    return median_ms(sequential), median_ms(parallel)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, type=Path, help="liblumnex.so built from the same sources")
    parser.add_argument("--image", type=Path, default=SHEET, help="a PNG of at least 512x512 (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=51, help="timed runs of each (default: %(default)s)")
    parser.add_argument("--smoke", action="store_true", help="the checks, and each measurement once")
    args = parser.parse_args()
    if args.smoke:
        args.runs = 1

    lib = load_library(args.library)
    if lib.lumnex_version().decode() != lumnex.version():
        sys.exit(f"bench: {args.library} is Lumnex {lib.lumnex_version().decode()}, the binding {lumnex.version()}")
    image, name = test_image(args.image)
    c_call = c_magnifier(lib, image)
    # Verify, then time.
    expected = c_call().copy()
    if not np.array_equal(lumnex.magnify(image), expected):
        sys.exit("bench: the binding's output differs from the C call's")
    if not np.array_equal(lumnex.magnify(image[:, :, :3].copy()), expected[:, :, :3]):
        sys.exit("bench: the binding's output for RGB differs from the C call's for RGBA")
    images = [image.copy() for _ in range(4)]
    for i, copy in enumerate(images):
        assert np.array_equal(lumnex.magnify(copy), expected), f"image {i}"

    binding_times, outside_times, c_times, rgb_times = bench_overhead(c_call, image, args.runs)
    binding, c, rgb = median_ms(binding_times), median_ms(c_times), median_ms(rgb_times)
    outside = median_ms(outside_times)
    repeats, trials = (1, 1) if args.smoke else (8, max(3, args.runs // 6))
    sequential, parallel = bench_threads([lambda im=im: lumnex.magnify(im) for im in images], repeats, trials)
    c_sequential, c_parallel = bench_threads([c_magnifier(lib, im) for im in images], repeats, trials)
    overhead = outside / (binding - outside)
    print(f"bench: {name}, 512x512, medians of {args.runs} interleaved runs, one thread each")
    print(f"bench: binding overhead over the C call (RGBA): {overhead:+.1%}, {outside * 1e3:.0f} us a call spent"
          f" outside lumnex_magnify (target at most +5%: {'met' if overhead <= 0.05 else 'NOT met'});"
          f" the whole call against liblumnex.so's: {binding / c - 1:+.1%} ({binding:.2f} ms against {c:.2f} ms,"
          f" fastest runs {min(binding_times) / min(c_times) - 1:+.1%})")
    print(f"bench: RGB array: {rgb:.2f} ms, {rgb / c - 1:+.1%} over the RGBA C call")
    speedup = sequential / parallel
    print(f"bench: four Python threads on four images: {speedup:.2f}x the throughput of one thread"
          f" ({parallel / (4 * repeats):.2f} against {sequential / (4 * repeats):.2f} ms an image, medians of"
          f" {trials}; the C call alone: {c_sequential / c_parallel:.2f}x;"
          f" target at least 3x: {'met' if speedup >= 3 else 'NOT met'})")


if __name__ == "__main__":
    main()
