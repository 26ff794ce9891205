"""The module as careful Python is: file objects read through what they read, paths as the
file system has them, wrong arguments named, edits never dropped, writes made whole, files
closed, and the public API alone in help()."""

import gzip
import io
import os
import pydoc
import subprocess
import sys

import numpy
import pytest
from PIL import Image

import qrv
from conftest import SAMPLE, made_frames, palette, sprite_bytes


class Wrapper:
    """A file object of its own: reads come through read() and seek(); fileno() names another
    file."""

    def __init__(self, stream, other=None, seekable=True):
        self._stream = stream
        self._other = other
        self._seekable = seekable

    def read(self, count=-1):
        return self._stream.read(count)

    def seekable(self):
        return self._seekable

    def seek(self, offset, whence=0):
        if not self._seekable:
            raise io.UnsupportedOperation("seek")
        return self._stream.seek(offset, whence)

    def tell(self):
        return self._stream.tell()

    def fileno(self):
        return self._other.fileno() if self._other else 2**40


def test_file_objects_are_read_through_what_they_read(tmp_path):
    expected = list(qrv.open(SAMPLE))
    packed = tmp_path / "walk.qrv.gz"
    packed.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    other = tmp_path / "other.qrv"
    other.write_bytes(sprite_bytes(made_frames(), palette(0)))
    with open(other, "rb") as decoy:
        sources = [
            gzip.open(packed),
            Wrapper(open(SAMPLE, "rb"), other=decoy),  # its descriptor is another file's
            Wrapper(open(SAMPLE, "rb")),  # fileno() out of any range
            Wrapper(io.BytesIO(SAMPLE.read_bytes()), seekable=False),  # read whole
        ]
        for source in sources:
            assert list(qrv.open(source)) == expected
    with gzip.open(packed) as stream:
        with Image.open(stream) as image:
            assert image.n_frames == len(expected)
            image.seek(9)
            assert image.crop(image.info["frame_box"]).tobytes() == expected[9].pixels
    # A file object standing past the start is read from there.
    behind = io.BytesIO(b"prefix" + SAMPLE.read_bytes())
    behind.seek(6)
    assert list(qrv.open(behind)) == expected


def test_a_file_objects_exception_ends_the_read_it_cut_short():
    class Failing(io.BytesIO):
        fail = False

        def read(self, count=-1):
            if self.fail:
                raise ConnectionResetError("the network went away")
            return super().read(count)

    stream = Failing(SAMPLE.read_bytes())
    sprite = qrv.open(stream)
    stream.fail = True
    with pytest.raises(ConnectionResetError, match="went away"):
        sprite[5]
    stream.fail = False
    assert sprite[5] == qrv.open(SAMPLE)[5]
    stream.fail = True
    with pytest.raises(ConnectionResetError):
        qrv.open(stream)


def test_paths_with_nul_and_names_that_are_not_utf8(tmp_path):
    with pytest.raises(ValueError, match="null byte"):
        qrv.open(str(SAMPLE) + "\0.png")
    with pytest.raises(ValueError, match="null byte"):
        qrv.save(str(tmp_path / "out.qrv") + "\0.png", qrv.open(SAMPLE))
    with pytest.raises(ValueError, match="null byte"):
        qrv.save(os.fsencode(tmp_path / "out.qrv") + b"\0", qrv.open(SAMPLE))
    assert os.listdir(tmp_path) == []
    name = os.fsencode(tmp_path) + b"/walk\xff\xfe.qrv"
    qrv.save(name, qrv.open(SAMPLE))
    decoded = os.fsdecode(name)
    assert os.listdir(tmp_path) == [os.fsdecode(b"walk\xff\xfe.qrv")]
    assert open(name, "rb").read() == SAMPLE.read_bytes()
    assert len(qrv.open(decoded)) == len(qrv.open(os.fsdecode(name).encode(
        "utf-8", "surrogateescape").decode("utf-8", "surrogateescape"))) == 10
    with Image.open(name) as image:  # Pillow opens bytes names itself
        image.save(os.fsencode(tmp_path) + b"/copy\xff.qrv", "QRV", save_all=True)
    assert qrv.open(os.fsdecode(os.fsencode(tmp_path) + b"/copy\xff.qrv")).size == SAMPLE.stat(
    ).st_size
    with pytest.raises(FileNotFoundError) as raised:
        qrv.open(os.fsdecode(os.fsencode(tmp_path) + b"/missing\xff.qrv"))
    assert raised.value.filename == os.fsdecode(os.fsencode(tmp_path) + b"/missing\xff.qrv")


@pytest.mark.parametrize("call, error, named", [
    (lambda: qrv.open(SAMPLE, max_pixels=2**63), ValueError, "max_pixels"),
    (lambda: qrv.open(SAMPLE, max_pixels=-1), ValueError, "max_pixels"),
    (lambda: qrv.open(SAMPLE, max_pixels="many"), TypeError, "max_pixels"),
    (lambda: qrv.open(12), TypeError, "source"),
    (lambda: qrv.Frame(2**40, 1), ValueError, "width"),
    (lambda: qrv.Frame(1, "2"), TypeError, "height"),
    (lambda: qrv.Frame(1, 1, origin=(2**31, 0)), ValueError, "origin x"),
    (lambda: qrv.Frame(1, 1, origin=(0, 1.5)), TypeError, "origin y"),
    (lambda: qrv.Frame(1, 1, origin="xy"), TypeError, "origin"),
    (lambda: qrv.Frame(1, 1, origin=(1, 2, 3)), TypeError, "origin"),
    (lambda: qrv.Frame(1, 1, pixels=5), TypeError, "pixels"),
    (lambda: qrv.Frame(1, 1, palette=b"\0"), ValueError, "palette"),
    (lambda: qrv.open(SAMPLE)["one"], TypeError, "frame indices"),
    (lambda: qrv.save(12, []), TypeError, "target"),
    (lambda: qrv.to_bytes(5), TypeError, "frames"),
    (lambda: qrv.to_bytes([], version=2**31), ValueError, "version"),
    (lambda: qrv.to_bytes([], version="1"), TypeError, "version"),
    (lambda: qrv.to_bytes([], description=3), TypeError, "description"),
    (lambda: qrv.to_bytes([], description="\u4e00"), ValueError, "description"),
    (lambda: qrv.to_bytes([], header=b"short"), ValueError, "header"),
    (lambda: qrv.to_bytes([], extra_records=b"x" * 32), TypeError, "extra_records"),
    (lambda: qrv.quantise([(bytes(4), 1, -1)]), ValueError, "height"),
    (lambda: qrv.quantise(5), TypeError, "pictures"),
])
def test_wrong_arguments_are_named(call, error, named):
    with pytest.raises(error, match=named):
        call()


def test_frames_of_a_file_keep_their_edits(tmp_path):
    sprite = qrv.open(SAMPLE)
    sprite[3].origin = (0, 0)
    numpy.asarray(sprite[2])[0, 0] = 77
    sprite[1].palette = bytes(768)
    assert sprite[3] is sprite[3] and sprite[3].origin == (0, 0)
    assert sprite[4] is not sprite[4]  # frames not changed are read anew, not kept
    qrv.save(tmp_path / "x.qrv", sprite)
    saved, original = qrv.open(tmp_path / "x.qrv"), qrv.open(SAMPLE)
    assert saved[3].origin == (0, 0) and saved[3].pixels == original[3].pixels
    assert saved[2].pixels[0] == 77 and saved[2].pixels[1:] == original[2].pixels[1:]
    assert saved[1].palette == bytes(768)
    assert [saved[i] for i in (0, 4, 5, 6, 7, 8, 9)] == [original[i] for i in (0, 4, 5, 6, 7,
                                                                               8, 9)]
    # A copy is no frame of the file; a closed file still gives the frames it kept.
    copy = sprite[5].copy()
    copy.origin = (1, 1)
    assert sprite[5].origin == original[5].origin
    sprite.close()
    assert sprite[3].origin == (0, 0)
    with pytest.raises(ValueError, match="closed"):
        sprite[6]


def test_saves_into_file_objects_are_whole_or_raise():
    data = qrv.to_bytes(qrv.open(SAMPLE))

    class Short(io.RawIOBase):
        def __init__(self, most):
            self.most, self.data = most, bytearray()

        def writable(self):
            return True

        def write(self, buffer):
            if self.most is None:
                return None
            taken = bytes(buffer[:self.most])
            self.data += taken
            return len(taken)

    short = Short(4096)
    qrv.save(short, qrv.open(SAMPLE))
    assert bytes(short.data) == data
    with pytest.raises(OSError, match="took 0 of"):
        qrv.save(Short(0), qrv.open(SAMPLE))
    with pytest.raises(BlockingIOError):
        qrv.save(Short(None), qrv.open(SAMPLE))

    class Quiet:  # a writer that says nothing of what it took
        data = b""

        def write(self, buffer):
            self.data += bytes(buffer)

    quiet = Quiet()
    qrv.save(quiet, qrv.open(SAMPLE))
    assert quiet.data == data


def test_every_kind_of_source_by_name():
    kinds = qrv._qrv.SourceKind
    assert set(kinds.__members__) == {"BYTES", "PATH", "DESCRIPTOR", "STREAM"}
    data = SAMPLE.read_bytes()
    with open(SAMPLE, "rb") as stream:
        readers = {
            "BYTES": qrv._qrv.Reader(data, kinds.BYTES, qrv.MAX_PIXELS),
            "PATH": qrv._qrv.Reader(os.fsencode(SAMPLE), kinds.PATH, qrv.MAX_PIXELS),
            "DESCRIPTOR": qrv._qrv.Reader(stream.fileno(), kinds.DESCRIPTOR, qrv.MAX_PIXELS),
            "STREAM": qrv._qrv.Reader(io.BytesIO(data), kinds.STREAM, qrv.MAX_PIXELS, None,
                                      len(data)),
        }
    assert set(readers) == set(kinds.__members__)
    for name, reader in readers.items():
        assert [reader.load(i).pixels for i in range(reader.frame_count)] == [
            f.pixels for f in qrv.open(SAMPLE)], name


def test_closing_releases_the_file_under_a_low_descriptor_limit():
    script = f"""
import resource, qrv
from PIL import Image
resource.setrlimit(resource.RLIMIT_NOFILE, (48, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
path = {str(SAMPLE)!r}
kept = []  # closed, but alive: only closing can give their descriptors back
for _ in range(1000):
    with Image.open(path) as image:
        image.load()
    kept.append(image)
    image = Image.open(path)
    image.seek(4)
    image.close()
    kept.append(image)
    with qrv.open(path) as sprite:
        sprite[1]
    kept.append(sprite)
    with open(path, "rb") as stream:
        with Image.open(stream) as image:
            image.seek(9)
    kept.append(image)
print("done")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.stdout == "done\n", result.stderr


def test_help_shows_the_public_api_alone_with_docstrings():
    text = pydoc.render_doc(qrv, renderer=pydoc.plaintext)
    listed = [line.strip() for line in text.splitlines() if line.startswith("    ")]
    for name in qrv.__all__:
        assert getattr(qrv, name).__doc__ or name == "MAX_PIXELS", name
        assert any(line.startswith(name) or line.startswith(f"class {name}")
                   for line in listed), name
    hidden = [line for line in listed
              if line.startswith("_") and not line.startswith("__") and line != "_qrv"]
    assert hidden == []
    assert "qrv._qrv" not in text
