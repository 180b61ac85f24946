"""Shared fixtures: the lumnex program to compare with, and real PNGs from Debian's game data.

LUMNEX_TOOL names the program (default: build/cli/lumnex of this repository). Without it, or
without the game data, the tests that need them are skipped, unless LUMNEX_STRICT=1 (as the
build matrix's python stage sets), where a missing one is a failure."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[3]
# Packages mirrormagic-data and lbreakout2-data: palette images of 1 to 8 bits, some with tRNS,
# grey, RGB and RGBA sprites, sheets and backgrounds.
GAME_DIRS = [Path("/usr/share/games/mirrormagic"), Path("/usr/share/games/lbreakout2")]


def missing(reason):
    if os.environ.get("LUMNEX_STRICT") == "1":
        pytest.fail(f"{reason} (LUMNEX_STRICT=1)")
    pytest.skip(reason)


@pytest.fixture(scope="session")
def tool():
    path = Path(os.environ.get("LUMNEX_TOOL", REPO / "build" / "cli" / "lumnex"))
    if not os.access(path, os.X_OK):
        missing(f"no lumnex program at {path} (set LUMNEX_TOOL)")
    return path


@pytest.fixture(scope="session")
def game_pngs():
    files = sorted(p for d in GAME_DIRS if d.is_dir() for p in d.rglob("*.png"))
    if not files:
        missing("no game PNGs in " + ", ".join(map(str, GAME_DIRS)))
    return files


def run_tool(tool, inputs, args, workdir):
    """Runs `lumnex ARGS -o DIR INPUT...` once for all inputs; returns their outputs' paths.

    The inputs are linked under names of their own first, since -o keeps only the base name."""
    links, outputs = workdir / "in", workdir / "out"
    links.mkdir(parents=True)
    named = []
    for i, source in enumerate(inputs):
        link = links / f"{i:04d}-{source.name}"
        link.symlink_to(source)
        named.append(link)
    result = subprocess.run(
        [str(tool), *args, "-q", "-o", str(outputs), *map(str, named)],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, f"lumnex {' '.join(args)} failed:\n{result.stderr}"
    return [outputs / link.name for link in named]


def assert_same_image(expected, actual, what):
    """Two PIL images with the same mode, size and pixels, bit for bit."""
    assert actual.mode == expected.mode, f"{what}: mode {actual.mode}, the program wrote {expected.mode}"
    assert actual.size == expected.size, f"{what}: size {actual.size}, the program wrote {expected.size}"
    want, got = np.asarray(expected), np.asarray(actual)
    if not np.array_equal(want, got):
        wrong = np.argwhere(np.any(want != got, axis=-1))
        y, x = wrong[0]
        pytest.fail(
            f"{what}: {len(wrong)} pixels differ from the program's, the first at x={x} y={y}: "
            f"{got[y, x].tolist()} instead of {want[y, x].tolist()}"
        )


def assert_same_array(got, want):
    """np.testing's message on failure, without its cost on success (large outputs)."""
    if got.shape != want.shape or not np.array_equal(got, want):
        np.testing.assert_array_equal(got, want)
