"""A small PNG writer for test fixtures: every colour type and bit depth, tRNS, Adam7 interlace.

Pillow cannot write most of these (1-, 2- and 4-bit grey, 16-bit RGB, tRNS on grey or RGB,
interlace), and they are the files whose reading rules differ most between decoders."""

import struct
import zlib

import numpy as np

GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}

# Adam7: (first column, first row, column step, row step) of each pass.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def _scanlines(samples, depth):
    """Rows of samples (H, W, channels) as filter-0 scanlines, packed at the given depth."""
    height = samples.shape[0]
    flat = samples.reshape(height, -1)
    if depth == 16:
        rows = flat.astype(">u2").view(np.uint8).reshape(height, -1)
    elif depth == 8:
        rows = flat.astype(np.uint8)
    else:
        per_byte = 8 // depth
        padded = np.zeros((height, -(-flat.shape[1] // per_byte) * per_byte), dtype=np.uint8)
        padded[:, : flat.shape[1]] = flat
        groups = padded.reshape(height, -1, per_byte)
        shifts = np.arange(per_byte - 1, -1, -1, dtype=np.uint8) * depth
        rows = np.bitwise_or.reduce(groups << shifts, axis=2).astype(np.uint8)
    return b"".join(b"\0" + row.tobytes() for row in rows)


def png_bytes(samples, colour_type, depth, palette=None, trns=None, interlace=False):
    """samples: integer array (H, W, channels) at the given depth (palette: indices).
    palette: a list of (r, g, b); trns: bytes for a palette, else the key's samples."""
    samples = np.asarray(samples)
    height, width = samples.shape[:2]
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlace else 0)
    chunks = [_chunk(b"IHDR", header)]
    if palette is not None:
        chunks.append(_chunk(b"PLTE", bytes(v for colour in palette for v in colour)))
    if trns is not None:
        data = trns if colour_type == PALETTE else struct.pack(f">{len(trns)}H", *trns)
        chunks.append(_chunk(b"tRNS", data))
    if interlace:
        raw = b"".join(
            _scanlines(samples[y0::dy, x0::dx], depth)
            for x0, y0, dx, dy in ADAM7
            if x0 < width and y0 < height
        )
    else:
        raw = _scanlines(samples, depth)
    chunks.append(_chunk(b"IDAT", zlib.compress(raw)))
    chunks.append(_chunk(b"IEND", b""))
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)
