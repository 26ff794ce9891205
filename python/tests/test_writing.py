"""Making and changing frames, and saving them through the library's writer."""

import io
import os
import struct
import threading
import tracemalloc

import numpy
import pytest

import qrv
from conftest import SAMPLE, made_frames, palette, pixels, sprite_bytes


def test_open_and_save_gives_the_same_bytes(tmp_path, made_file):
    # The sample, a file laid out here, and one with header fields and extra records of its own
    # whose header palette differs from frame 0's.
    odd = sprite_bytes([(3, 5, (-1, -5), pixels(3, 5, 1), palette(1))] + made_frames()[2:],
                       palette(0), version=3, description=b"\x00made elsewhere\xff",
                       magic=b"QRV\x01", extra_records=[bytes(range(32)), bytes(32)],
                       reserved=b"kept")
    odd = odd[:800] + struct.pack("<i", -2) + odd[804:]
    for data in (SAMPLE.read_bytes(), made_file.read_bytes(), odd):
        path = tmp_path / "in.qrv"
        path.write_bytes(data)
        qrv.save(tmp_path / "out.qrv", qrv.open(path))
        assert (tmp_path / "out.qrv").read_bytes() == data
        assert qrv.to_bytes(qrv.open(data)) == data
        stream = io.BytesIO()
        qrv.open(data).save(stream)
        assert stream.getvalue() == data


def test_frames_made_in_python_read_back():
    frames = [qrv.Frame(3, 2, b"abcdef", origin=(-1, -2), palette=palette(1)),
              qrv.Frame(1, 1, bytearray(b"\x07"), origin=(5, 6)),  # the file's palette
              qrv.Frame(2, 2, numpy.arange(4, dtype=numpy.uint8).reshape(2, 2),
                        palette=palette(2)),
              qrv.Frame(0, 4)]
    data = qrv.to_bytes(frames, description="By a script", version=2,
                        extra_records=[b"r" * 32])
    sprite = qrv.open(data)
    assert (sprite.description, sprite.version, sprite.extra_records) == (
        b"By a script\0\0\0\0\0", 2, [b"r" * 32])
    assert sprite.palette == palette(1)  # the first frame's
    assert list(sprite) == [frames[0], qrv.Frame(1, 1, b"\x07", origin=(5, 6),
                                                 palette=palette(1)), frames[2],
                           qrv.Frame(0, 4, palette=palette(1))]
    assert [f.own_palette for f in sprite] == [False, False, True, False]
    # A header palette of the caller's: frames that differ from it keep their own.
    sprite = qrv.open(qrv.to_bytes(frames, palette=palette(3)))
    assert sprite.palette == palette(3)
    assert [f.palette for f in sprite] == [palette(1), palette(3), palette(2), palette(3)]
    # No frames at all: a header and its palette.
    empty = qrv.open(qrv.to_bytes([], palette=palette(4)))
    assert (len(empty), empty.palette) == (0, palette(4))


def test_edits_land_in_the_saved_file(tmp_path):
    sprite = qrv.open(SAMPLE)
    frames = list(sprite)
    view = numpy.asarray(frames[4])
    view[3, 2] = 200
    frames[1].origin = (frames[1].origin[0] + 2, -3)
    frames[2].pixels = bytes(len(frames[2].pixels))
    frames[3].palette = palette(9)
    qrv.save(tmp_path / "edited.qrv", frames, palette=sprite.palette)
    again = qrv.open(tmp_path / "edited.qrv")
    assert numpy.asarray(again[4])[3, 2] == 200
    assert again[4].pixels == frames[4].pixels
    assert again[1].origin == frames[1].origin and again[1].origin[1] == -3
    assert again[2].pixels == bytes(len(frames[2].pixels))
    assert again[3].palette == palette(9) and again[3].own_palette
    assert [f for i, f in enumerate(again) if i not in (1, 2, 3, 4)] == [
        f for i, f in enumerate(sprite) if i not in (1, 2, 3, 4)]


def test_the_buffer_is_the_frames_own():
    frame = qrv.Frame(5, 3, pixels(5, 3, 1))
    view = numpy.asarray(frame)
    assert view.shape == (3, 5) and view.dtype == numpy.uint8
    assert view.base is not None and not view.flags.owndata
    assert numpy.shares_memory(view, numpy.asarray(frame))
    view[2, 4] = 99
    memory = memoryview(frame)
    assert (memory.shape, memory.format, memory.readonly) == ((3, 5), "B", False)
    assert memory[2, 4] == 99 == frame.pixels[14]
    del frame  # the view keeps the frame alive
    assert view[2, 4] == 99 and memory.tobytes()[14] == 99


@pytest.mark.parametrize("arguments, error", [
    ((-1, 2), ValueError),
    ((2, 2, b"abc"), ValueError),
    ((2, 2, "abcd"), TypeError),
    ((70000, 70000), ValueError),
    ((1, 1, None, (2 ** 31, 0)), ValueError),
    ((1, 1, None, (0, 0), b"short"), ValueError),
    ((2, 2, numpy.zeros((4, 4), numpy.uint8)[:2, :2]), ValueError),  # not contiguous
])
def test_frames_that_cannot_be_made(arguments, error):
    with pytest.raises(error):
        qrv.Frame(*arguments)


def test_changes_that_do_not_fit_are_refused():
    frame = qrv.Frame(2, 2)
    with pytest.raises(ValueError):
        frame.pixels = b"abc"
    with pytest.raises(ValueError):
        frame.palette = b"\0" * 767
    with pytest.raises(ValueError):
        frame.origin = (0, -2 ** 31 - 1)
    with pytest.raises(AttributeError):
        frame.width = 3
    assert (frame.pixels, frame.origin, frame.palette) == (bytes(4), (0, 0), None)


def test_saves_that_fail(tmp_path):
    frames = [qrv.Frame(1, 1)]
    with pytest.raises(FileNotFoundError):
        qrv.save(tmp_path / "missing" / "out.qrv", frames)
    with pytest.raises(IsADirectoryError):
        qrv.save(tmp_path, frames)
    with pytest.raises(TypeError):
        qrv.save(tmp_path / "out.qrv", [b"not a frame"])
    with pytest.raises(ValueError):
        qrv.save(tmp_path / "out.qrv", frames, description=b"seventeen bytes!!")
    with pytest.raises(ValueError):
        qrv.save(tmp_path / "out.qrv", frames, extra_records=[b"short"])
    assert os.listdir(tmp_path) == []
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError, match="No space left"):
            qrv.save("/dev/full", frames)


def shared_frame_file(entries, own=None):
    """A sprite file whose `entries` table entries all name one 2 x 2 frame, with `own` as its
    palette when given."""
    at = 872 + 4 * entries
    data = bytearray(at + 84)
    data[0:3] = b"QRV"
    data[24:28] = struct.pack("<i", entries)
    data[28:796] = palette(0)
    data[872:at] = struct.pack(f"<{entries}i", *[at] * entries)
    data[at : at + 8] = struct.pack("<ii", 2, 2)
    data[at + 80 : at + 84] = b"\x01\x02\x03\x04"
    if own is not None:
        data[at + 16 : at + 20] = struct.pack("<i", at + 84)
        data += own
    return bytes(data)


def test_a_frame_that_entries_share_is_loaded_once_for_a_save(tmp_path):
    # Saving a file of one frame named by many entries loads that frame once and writes it for
    # every entry; an entry changed since is written as changed, the others as they were.
    path = tmp_path / "shared.qrv"
    path.write_bytes(shared_frame_file(1000))
    sprite = qrv.open(path)
    sprite[7].origin = (5, 6)

    class CountingReader:
        def __init__(self, reader):
            self.reader, self.loads = reader, 0

        def load(self, index):
            self.loads += 1
            return self.reader.load(index)

        def __getattr__(self, name):
            return getattr(self.reader, name)

    counting = sprite._reader = CountingReader(sprite._reader)
    saved = qrv.open(io.BytesIO(qrv.to_bytes(sprite)))
    assert counting.loads == 1
    assert len(saved) == 1000
    assert [f.origin for f in saved[6:9]] == [(0, 0), (5, 6), (0, 0)]
    assert all(bytes(memoryview(f)) == b"\x01\x02\x03\x04" for f in saved[::97])


def test_entries_that_share_a_frame_hold_one_copy_of_it(tmp_path):
    # 100,000 entries of one 2 x 2 frame with a palette of its own, listed and saved: one
    # Python object an entry, and one buffer of pixels and one palette for all of them.
    entries = 100_000
    path = tmp_path / "shared.qrv"
    path.write_bytes(shared_frame_file(entries, own=palette(5)))
    sprite = qrv.open(path)
    tracemalloc.start()
    try:
        frames = list(sprite)
        python_bytes = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert python_bytes < 128 * entries
    alive, frame_bytes, data_bytes = qrv._qrv._held()
    assert alive >= entries and frame_bytes <= 128
    assert data_bytes <= 4 + 768 + 768  # the pixels, the frame's palette, the header's
    assert frames[0] == frames[-1] and frames[-1].palette == palette(5)
    assert frames[0].own_palette and frames[-1].pixels == b"\x01\x02\x03\x04"
    # A save of the frames or of the file writes every entry, from those one-copy buffers.
    data = qrv.to_bytes(sprite)
    assert qrv.to_bytes(frames, header=sprite.header) == data
    assert qrv._qrv._held()[2] == data_bytes
    again = qrv.open(data)
    assert len(again) == entries and again[entries // 2] == frames[0]
    del frames
    assert qrv._qrv._held()[2] <= data_bytes


def test_an_edit_of_one_entry_of_a_shared_frame_changes_no_other(tmp_path):
    # Each edit of entry 2 of five that name one frame: the frame held (whether listed first or
    # asked of the file) shows it, no other entry, copy or later read does, a save writes it
    # for entry 2 alone, and it costs at most the part it changes.
    def set_pixels(frame):
        frame.pixels = b"\x09\x08\x07\x06"

    def write_through_numpy(frame):
        numpy.asarray(frame)[1, 0] = 9

    def write_through_memoryview(frame):
        memoryview(frame)[0, 1] = 9

    def set_palette(frame):
        frame.palette = palette(7)

    def clear_palette(frame):
        frame.palette = None

    def move(frame):
        frame.origin = (3, -4)

    def written(frame):  # what a save writes of a frame: one without a palette takes the file's
        return frame.pixels, frame.origin, frame.palette or palette(0)

    edits = [(set_pixels, 4), (write_through_numpy, 4), (write_through_memoryview, 4),
             (set_palette, 768), (clear_palette, 0), (move, 0)]
    path = tmp_path / "shared.qrv"
    path.write_bytes(shared_frame_file(5, own=palette(5)))
    unedited = qrv.open(path)[0]
    for edit, cost in edits:
        for listed in (True, False):
            sprite = qrv.open(path)
            frames = list(sprite) if listed else [sprite[i] for i in (0, 1, 3, 4)]
            copy = sprite[1].copy()
            edited = sprite[2]
            held = qrv._qrv._held()[2]
            edit(edited)
            assert qrv._qrv._held()[2] - held <= cost, edit.__name__
            assert edited != unedited and sprite[2] is edited, edit.__name__
            others = [frames[i] for i in ((0, 1, 3, 4) if listed else range(4))]
            others += [copy, sprite[0], sprite[4]]
            assert all(other == unedited for other in others), edit.__name__
            saved = qrv.open(qrv.to_bytes(sprite))
            assert written(saved[2]) == written(edited) != written(unedited), edit.__name__
            assert all(saved[i] == unedited for i in (0, 1, 3, 4)), edit.__name__

    # A copy and its original go their own ways, before and after a buffer is taken.
    sprite = qrv.open(path)
    frame = sprite[0]
    copy = frame.copy()
    numpy.asarray(copy)[0, 0] = 50
    assert frame.pixels[0] == 1 and sprite[1].pixels[0] == 1
    view = numpy.asarray(frame)
    later = frame.copy()
    view[0, 0] = 60
    frame.pixels = b"\x61\x62\x63\x64"
    assert view[0, 0] == 0x61 and frame.pixels[0] == 0x61
    assert later.pixels[0] == 1 and copy.pixels[0] == 50 and sprite[1].pixels[0] == 1

    # A frame that alone holds the pixels the file gave takes them over without a copy, and
    # another entry of the frame is then read afresh.
    sprite = qrv.open(path)
    frame = sprite[0]
    held = qrv._qrv._held()[2]
    numpy.asarray(frame)[0, 0] = 70
    assert qrv._qrv._held()[2] == held
    assert sprite[1] == unedited and sprite[0].pixels[0] == 70


def test_frames_given_new_pixels_while_a_save_runs_are_written_whole():
    # The writer runs without the interpreter lock: a thread that gives the frames new pixels
    # meanwhile neither frees the pixels it writes nor tears a frame (each is one value).
    frames = [qrv.Frame(256, 256, bytes(256 * 256), palette=palette(i)) for i in range(6)]
    done = threading.Event()

    def edit():
        value = 0
        while not done.is_set():
            value += 1
            frames[value % 6].pixels = bytes([value % 256]) * (256 * 256)

    editor = threading.Thread(target=edit)
    editor.start()
    try:
        saves = [qrv.to_bytes(frames) for _ in range(150)]
    finally:
        done.set()
        editor.join()
    for data in saves[::10]:
        assert all(len(set(frame.pixels)) == 1 for frame in qrv.open(data))
