"""The compiled core of lumnex (src/core.cpp): use lumnex.magnify, not this module."""

from typing import Tuple

import numpy as np

__version__: str
EDGE_CLAMP: int
EDGE_WRAP: int
ALPHA_PLAIN: int
ALPHA_AWARE: int
FACTORS: Tuple[int, ...]

def version() -> str: ...
def magnify(
    image: np.ndarray, edge: int, alpha: int, cell_width: int, cell_height: int, scale: int, threads: int
) -> np.ndarray: ...
def reads_in_place(image: np.ndarray) -> bool: ...
def last_run_seconds() -> float: ...
