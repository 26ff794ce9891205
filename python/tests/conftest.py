"""Fixtures of the qrv module's suite: sprite files laid out byte by byte here, apart from the
library's writer, and the build's qrvtool to compare with."""

import os
import pathlib
import struct
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QRV_BUILD_DIR", ROOT / "build"))
SAMPLE = ROOT / "samples" / "walk.qrv"


def palette(seed):
    """768 components of 0..63 that differ with the seed; 0 and 63 both appear."""
    return bytes((i * (seed + 3) + seed) % 64 if i % 5 else (63 if i % 2 else 0)
                 for i in range(768))


def pixels(width, height, seed):
    return bytes((x * 7 + y * 13 + seed) % 256 for y in range(height) for x in range(width))


def sprite_bytes(frames, header_palette, *, version=1, description=b"KOVA Sprite File",
                 magic=b"QRV\0", extra_records=(), reserved=b""):
    """A sprite file laid out as the format says: frames back to back after the table, each
    frame (width, height, (x, y), pixels, own palette or None) with its palette behind its
    pixels, the extra records at the end."""
    table_end = 872 + 4 * len(frames)
    body = b""
    offsets = []
    for width, height, (x, y), data, own in frames:
        offset = table_end + len(body)
        offsets.append(offset)
        palette_offset = offset + 80 + len(data) if own is not None else 0
        body += struct.pack("<5i", width, height, x, y, palette_offset) + bytes(60) + data
        body += own or b""
    extra = b"".join(extra_records)
    extra_offset = table_end + len(body) if extra_records else 0
    header = (magic + struct.pack("<i", version) + description +
              struct.pack("<i", len(frames)) + header_palette +
              struct.pack("<iii", len(extra_records), 0, extra_offset))
    header += reserved.ljust(64, b"\0")
    assert len(header) == 872
    return header + struct.pack(f"<{len(frames)}i", *offsets) + body + extra


def made_frames():
    """Frames of odd sizes, both signs of origin, palettes of their own and the header's."""
    return [
        (1, 1, (0, 0), pixels(1, 1, 0), None),
        (3, 5, (-1, -5), pixels(3, 5, 1), palette(1)),
        (7, 2, (4, 9), pixels(7, 2, 2), None),
        (13, 11, (-6, 3), pixels(13, 11, 3), palette(2)),
    ]


@pytest.fixture
def made_file(tmp_path):
    """A sprite file of made_frames() on the disk, with its frames as laid out."""
    path = tmp_path / "made.qrv"
    path.write_bytes(sprite_bytes(made_frames(), palette(0)))
    return path


@pytest.fixture(scope="session")
def qrvtool():
    tool = BUILD / "qrvtool"
    if not tool.exists():
        pytest.skip(f"no qrvtool in {BUILD}")
    return tool


def run(*command):
    return subprocess.run([str(c) for c in command], check=True, capture_output=True,
                          text=True).stdout


def png_origin(path):
    """The origin a PNG of `qrvtool export` gives in its grAb chunk: (-x, -y) stored."""
    data = pathlib.Path(path).read_bytes()
    position = 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"grAb":
            x, y = struct.unpack(">ii", data[position + 8:position + 16])
            return (-x, -y)
        position += 12 + length
    return None
