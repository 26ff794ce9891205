"""Hostile bytes and long runs: every file of the fuzz corpora opens or raises, never crashes,
and memory stays flat over many opens and saves."""

import gc
import io
import os
import pathlib
import tempfile
import tracemalloc

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import qrv
from conftest import ROOT, SAMPLE

CORPUS = sorted(p for p in (ROOT / "fuzz" / "corpus").rglob("*") if p.is_file())


def read_everything(source):
    """Every frame and every field of a sprite file; qrv.Error or OSError when refused."""
    sprite = qrv.open(source)
    sprite.problems
    (sprite.header, sprite.palette, sprite.extra_records, sprite.description)
    for index in range(len(sprite)):
        try:
            frame = sprite[index]
        except qrv.Error:
            continue
        assert len(memoryview(frame).tobytes()) == frame.width * frame.height
        qrv.to_bytes([frame])
    return sprite


def test_the_corpus_is_there():
    assert len(CORPUS) > 20
    assert any(path.read_bytes()[:3] == b"QRV" for path in CORPUS)


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: str(p.relative_to(ROOT / "fuzz")))
def test_corpus_file_opens_or_raises(path):
    for source in (path, path.read_bytes()):
        try:
            read_everything(source)
        except (qrv.Error, OSError):
            pass
    try:
        with Image.open(path, formats=["QRV"]) as image:
            for frame in ImageSequence.Iterator(image):
                assert len(frame.tobytes()) == frame.width * frame.height
                frame.save(io.BytesIO(), format="QRV")
    except (UnidentifiedImageError, qrv.Error, Image.DecompressionBombError):
        pass


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_memory_is_flat_over_ten_thousand_opens_and_saves():
    data = SAMPLE.read_bytes()
    # Saves by name go to memory-backed files where there are some: each save waits for the disk.
    folder = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    target = pathlib.Path(folder) / "out.qrv"

    def rounds(count):
        for i in range(count):
            kind = i % 4
            source = (SAMPLE, data, io.BytesIO(data), None)[kind] or open(SAMPLE, "rb")
            with qrv.open(source) as sprite:
                if kind == 3:
                    source.close()
                frames = sprite[::3]
                if i % 2:
                    qrv.save(target, sprite)
                else:
                    assert qrv.to_bytes(frames, palette=sprite.palette)
            try:
                qrv.open(data[:900])
            except qrv.Error:
                pass

    rounds(500)  # caches and arenas settle
    gc.collect()
    tracemalloc.start()
    before_rss = rss_kib()
    before_descriptors = len(os.listdir("/proc/self/fd"))
    before = tracemalloc.take_snapshot()
    rounds(10_000)
    gc.collect()
    after = tracemalloc.take_snapshot()
    growth = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    tracemalloc.stop()
    grown_rss = rss_kib() - before_rss
    assert len(os.listdir("/proc/self/fd")) == before_descriptors
    target.unlink()
    os.rmdir(folder)
    assert growth < 64 * 1024, f"Python objects grew by {growth} bytes"
    # AddressSanitizer holds freed memory back for a while, so the process's size says nothing
    # there; the sanitizer itself finds what goes astray.
    if not sanitized():
        assert grown_rss < 4 * 1024, f"the process grew by {grown_rss} KiB"


def sanitized():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def overlapping_headers(frames):
    """A sprite file of `frames` frame headers back to back, each frame as large as the file:
    their pixels run over the headers behind them and past the end."""
    first = 872 + 4 * frames
    size = first + 80 * frames
    data = bytearray(size)
    data[0:3] = b"QRV"
    data[24:28] = frames.to_bytes(4, "little")
    for i in range(frames):
        at = first + 80 * i
        data[872 + 4 * i : 876 + 4 * i] = at.to_bytes(4, "little")
        header = size.to_bytes(4, "little") + (1).to_bytes(4, "little") + i.to_bytes(4, "little")
        data[at : at + 12] = header
    return bytes(data)


def test_frames_that_borrow_more_than_the_file_are_refused(tmp_path):
    # Held together, the frames that load are at most about three times the file, however many
    # the file describes; the others raise the reader's reason, and a save of the file refuses.
    path = tmp_path / "overlapping.qrv"
    path.write_bytes(overlapping_headers(300))
    sprite = qrv.open(path)
    held, refused = 0, []
    for index in range(len(sprite)):
        try:
            held += len(memoryview(sprite[index]).tobytes())
        except qrv.Error as error:
            assert "more than the file's size allows" in str(error)
            refused.append(index)
    assert refused and refused == list(range(refused[0], len(sprite)))
    assert 0 < held <= 3 * path.stat().st_size
    with pytest.raises(qrv.Error, match="file's size allows"):
        qrv.to_bytes(sprite)
