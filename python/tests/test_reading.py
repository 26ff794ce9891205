"""Reading sprite files with qrv: frames against what `qrvtool export` writes, the sequence,
the header's fields, what is wrong with a file, and the errors."""

import io
import os
import resource
import pathlib
import struct
import threading

import pytest
from PIL import Image

import qrv
from conftest import (SAMPLE, made_frames, palette, pixels, png_origin, run, sprite_bytes)


def exported(qrvtool, path, folder):
    """The frames `qrvtool export` writes of `path`, as (pixels, rgb palette, origin)."""
    run(qrvtool, "export", path, "-o", folder)
    frames = []
    for png in sorted(pathlib.Path(folder).glob("*.png")):
        with Image.open(png) as picture:
            assert picture.mode == "P"
            frames.append((picture.size, picture.tobytes(), bytes(picture.getpalette()[:768]),
                           png_origin(png)))
    return frames


@pytest.mark.parametrize("source", ["sample", "made"])
def test_every_frame_equals_qrvtool_export(qrvtool, made_file, tmp_path, source):
    path = SAMPLE if source == "sample" else made_file
    expected = exported(qrvtool, path, tmp_path / "png")
    sprite = qrv.open(path)
    assert len(sprite) == len(expected) > 0
    for frame, (size, data, rgb, origin) in zip(sprite, expected):
        assert (frame.width, frame.height) == size
        assert frame.pixels == data == bytes(memoryview(frame))
        assert frame.rgb_palette() == rgb
        assert frame.origin == origin


def test_frames_as_laid_out():
    header_palette = palette(0)
    sprite = qrv.open(sprite_bytes(made_frames(), header_palette))
    assert sprite.palette == header_palette
    for frame, (width, height, origin, data, own) in zip(sprite, made_frames()):
        assert (frame.width, frame.height, frame.origin, frame.pixels) == (width, height,
                                                                          origin, data)
        assert frame.own_palette == (own is not None)
        assert frame.palette == (own or header_palette)
    # 6-bit v as 8-bit (v << 2) | (v >> 4): 0 is 0, 63 is 255.
    rgb = sprite[0].rgb_palette()
    assert all(shown == (v << 2) | (v >> 4) for v, shown in zip(header_palette, rgb))
    assert {0, 255} <= set(rgb)


def test_zero_frames_and_empty_frames():
    sprite = qrv.open(sprite_bytes([], palette(4)))
    assert len(sprite) == 0 and list(sprite) == [] and sprite[:] == []
    assert sprite.palette == palette(4)
    with pytest.raises(IndexError):
        sprite[0]
    sprite = qrv.open(sprite_bytes([(0, 3, (1, 1), b"", None), (5, 0, (0, 0), b"", None)],
                                   palette(0)))
    assert [(f.width, f.height) for f in sprite] == [(0, 3), (5, 0)]
    assert memoryview(sprite[0]).shape == (3, 0) and sprite[1].pixels == b""


def test_sequence_indexing_and_slicing():
    sprite = qrv.open(SAMPLE)
    frames = list(sprite)
    assert len(frames) == len(sprite) == 10
    assert sprite[-1] == frames[9] and sprite[-10] == frames[0]
    assert sprite[2:7:2] == frames[2:7:2] and sprite[::-1] == frames[::-1]
    assert sprite[3] is not sprite[3]  # every access gives a frame of its own
    for index in (10, -11):
        with pytest.raises(IndexError):
            sprite[index]
    with pytest.raises(TypeError):
        sprite["1"]


def test_header_fields_and_extra_records():
    records = [bytes(range(32)), b"\xff" * 32]
    data = sprite_bytes(made_frames()[:1], palette(0), version=-7,
                        description=b"Made elsewhere\0\x01", magic=b"QRV\x9a",
                        extra_records=records)
    for source in (data, bytearray(data), memoryview(data)):
        sprite = qrv.open(source)
        assert (sprite.version, sprite.description, sprite.extra_records) == (
            -7, b"Made elsewhere\0\x01", records)
        assert sprite.header == data[:872] and sprite.size == len(data)


def info_problems(qrvtool, path):
    """What `qrvtool info` names as wrong: its line on the header palette and those below
    "problems:"."""
    lines = run(qrvtool, "info", path).splitlines()
    problems = [line.strip() for line in lines if line.startswith("  header palette:")]
    if "  problems:" in lines:
        problems += [line.strip() for line in lines[lines.index("  problems:") + 1:]]
    return problems


def test_problems_are_those_qrvtool_info_names(qrvtool, tmp_path):
    frames = made_frames()[:2] + [(4000, 4000, (0, 0), b"", None)]
    data = bytearray(sprite_bytes(frames, palette(0)))
    struct.pack_into("<i", data, 872 + 4 * 1, struct.unpack_from("<i", data, 872)[0])  # shared
    data[28] = 200  # a header palette component above 63
    path = tmp_path / "bad.qrv"
    path.write_bytes(data)
    sprite = qrv.open(path)
    assert sprite.problems == info_problems(qrvtool, path)
    assert len(sprite.problems) >= 3
    assert qrv.open(SAMPLE).problems == [] == info_problems(qrvtool, SAMPLE)


def test_refused_frames_raise_the_readers_reason():
    frames = [(2, 2, (0, 0), pixels(2, 2, 0), None), (-1, 4, (0, 0), b"", None),
              (70000, 70000, (0, 0), b"", None)]
    data = sprite_bytes(frames, palette(0)) + struct.pack("<i", 123456)  # a fourth table entry
    data = data[:24] + struct.pack("<i", 4) + data[28:]
    sprite = qrv.open(data + bytes(4))
    assert sprite[0].pixels == pixels(2, 2, 0)
    with pytest.raises(qrv.Error, match="negative"):
        sprite[1]
    with pytest.raises(qrv.Error, match="larger than the file"):
        sprite[2]


def test_max_pixels(tmp_path):
    sprite = qrv.open(SAMPLE, max_pixels=29 * 85 - 1)
    with pytest.raises(qrv.Error, match="max_pixels"):
        sprite[-1]
    assert qrv.open(SAMPLE, max_pixels=29 * 85)[-1].width == 29
    assert qrv.MAX_PIXELS == 2 * Image.MAX_IMAGE_PIXELS
    # A frame one pixel over the default in a file large enough to hold it (sparse, so that it
    # takes no room on the disk) is refused before any memory is taken for it.
    width, height = qrv.MAX_PIXELS + 1, 1
    path = tmp_path / "large.qrv"
    with open(path, "wb") as stream:
        stream.write(sprite_bytes([(width, height, (0, 0), b"", None)], palette(0)))
        stream.truncate(width * height + 2000)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(qrv.Error, match=f"max_pixels \\({qrv.MAX_PIXELS}\\)"):
        qrv.open(path)[0]
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 50_000  # KiB


@pytest.mark.parametrize("data, reason", [
    (b"", "not a sprite file"),
    (b"QRW" + bytes(900), "not a sprite file"),
    (b"QRV" + bytes(100), "header"),
    (sprite_bytes([], palette(0))[:24] + struct.pack("<i", 1000) + bytes(844), "outside"),
    (sprite_bytes([], palette(0))[:24] + struct.pack("<i", -1) + bytes(844), "outside"),
])
def test_bytes_that_are_no_sprite_file(data, reason):
    with pytest.raises(qrv.Error, match=reason) as error:
        qrv.open(data)
    assert isinstance(error.value, ValueError)


def test_files_that_cannot_be_opened(tmp_path):
    with pytest.raises(FileNotFoundError):
        qrv.open(tmp_path / "missing.qrv")
    with pytest.raises(IsADirectoryError):
        qrv.open(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        qrv.open(fifo)  # refused at once, never waiting for a writer
    locked = tmp_path / "locked.qrv"
    locked.write_bytes(SAMPLE.read_bytes())
    locked.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            qrv.open(locked)
    with pytest.raises(TypeError):
        qrv.open(12)


def test_file_objects_and_closing(tmp_path):
    expected = list(qrv.open(SAMPLE))
    with open(SAMPLE, "rb") as stream:
        sprite = qrv.open(stream)  # read where it lies, from the file's own descriptor
    assert list(sprite) == expected  # the caller's file is closed; the reader's is not
    # A stream that stands past the start, or is no file, is read from where it stands.
    path = tmp_path / "behind.bin"
    path.write_bytes(b"prefix" + SAMPLE.read_bytes())
    with open(path, "rb") as stream:
        stream.seek(6)
        assert list(qrv.open(stream)) == expected
    assert list(qrv.open(io.BytesIO(SAMPLE.read_bytes()))) == expected
    with qrv.open(SAMPLE) as sprite:
        sprite[0]
    assert sprite.closed
    with pytest.raises(ValueError, match="closed"):
        sprite[0]


def test_threads_read_files_at_once():
    expected = [f.pixels for f in qrv.open(SAMPLE)]
    shared = qrv.open(SAMPLE)
    results = []

    def work():
        own = qrv.open(SAMPLE)
        for _ in range(20):
            results.append([f.pixels for f in own] == expected == [f.pixels for f in shared])

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 160
