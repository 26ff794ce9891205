"""QRV sprite files: multi-frame 8-bit indexed sprite animations.

Every frame has its own size and origin offset, and uses the file's palette or one of its
own (256 entries of red, green and blue, each 0..63).

    import qrv
    sprite = qrv.open("walk.qrv")
    frames = list(sprite)  # each access reads a frame of its own: keep them to edit them
    for frame in frames:
        frame.origin = (frame.origin[0] + 2, frame.origin[1])
    qrv.save("shifted.qrv", frames, palette=sprite.palette)

Reading and writing release the interpreter lock, so threads can read many files at once.
When Pillow is installed, importing qrv also makes the format one of Pillow's:
``PIL.Image.open("walk.qrv")`` opens a sprite file (see qrv.pillow_plugin).
"""

import io as _io
import os as _os
import stat as _stat
import struct as _struct
import weakref as _weakref

from . import _qrv

__all__ = [
    "MAX_PIXELS",
    "Error",
    "Frame",
    "SpriteFile",
    "open",
    "save",
    "to_bytes",
    "quantise",
]

#: The largest frame, in pixels, that reading accepts unless told otherwise: Pillow's own
#: point for refusing a picture as a decompression bomb (twice Image.MAX_IMAGE_PIXELS).
MAX_PIXELS = _qrv.MAX_PIXELS

Error = _qrv.Error
Error.__doc__ = """Raised for bytes that are not a sprite file, or a frame the reader refuses.

The message is the reader's reason. A ValueError: files that cannot be opened or saved
raise OSError instead, with the system's reason.
"""
Error.__module__ = __name__

Frame = _qrv.Frame
Frame.__module__ = __name__

_HEADER_BYTES = 872
_DESCRIPTION = slice(8, 24)
_VERSION = slice(4, 8)
_Source = _qrv.SourceKind


class SpriteFile:
    """A sprite file open for reading; qrv.open makes one.

    It is a sequence of frames: len(), iteration, indexing (negative too) and slicing give
    qrv.Frame objects. A frame is read from the file when it is asked for, and only the frames
    the caller keeps stay in memory, with one exception: a frame that may have been changed
    (an attribute set, a buffer of its pixels taken, as numpy.asarray does) is kept by the
    file, so that asking for it again gives that same frame and saving the file saves the
    change: ``sprite[3].origin = (0, 0); qrv.save("x.qrv", sprite)`` writes the new origin.
    Entries that name one frame (one offset) give frames that share its pixels and palette,
    read once while any of them is held; a frame that changes them takes its own first, so an
    edit of one entry never shows in another, and a save writes what each entry holds.
    Use it as a context manager, or call close(), to close the file at once.
    """

    def __init__(self, reader):
        self._reader = reader
        self._edited = {}
        self._keeper = _keeper(self)

    def __len__(self):
        return self._reader.frame_count

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._load(i) for i in range(*index.indices(len(self)))]
        index = _index(index, "frame indices")
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError("frame index out of range")
        return self._load(index)

    def __iter__(self):
        for index in range(len(self)):
            yield self._load(index)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        state = "closed " if self.closed else ""
        return f"<qrv.SpriteFile {state}of {len(self)} frames>"

    def _load(self, index):
        frame = self._edited.get(index)
        if frame is None:
            frame = self._reader.load(index)
            frame._keep_with(self._keeper, index)
        return frame

    def _frames_to_save(self):
        """Every frame for a save, in order: a frame that several entries name (one offset)
        and that was not changed is loaded once and passed once, however many entries share
        it, so a file of a million entries of one frame costs one frame."""
        loaded = {}
        frames = []
        for index in range(len(self)):
            frame = self._edited.get(index)
            if frame is None:
                offset = self._reader.offset(index)
                frame = loaded.get(offset)
                if frame is None:
                    frame = loaded[offset] = self._load(index)
            frames.append(frame)
        return frames

    def close(self):
        """Closes the file; reading frames not yet kept afterwards raises ValueError."""
        self._reader.close()

    @property
    def closed(self):
        """Whether close() has been called."""
        return self._reader.closed

    @property
    def size(self):
        """The file's size in bytes."""
        return self._reader.size

    @property
    def header(self):
        """The 872-byte header, byte for byte as read."""
        return self._reader.header

    @property
    def version(self):
        """The header's version word (not examined by the reader; our writer puts 1)."""
        return self._reader.version

    @property
    def description(self):
        """The header's 16-byte description as bytes (b"KOVA Sprite File" from our writer)."""
        return self._reader.description

    @property
    def extra_records(self):
        """The extra records as a list of 32-byte bytes objects, as read."""
        return self._reader.extra_records

    @property
    def palette(self):
        """The header palette: 768 components (0..63) as bytes."""
        return self._reader.palette

    @property
    def problems(self):
        """What is wrong with the file, as `qrvtool info` names it: a list of phrases.

        Frames the reader refuses ("frame 3: refused by the reader: ..."), frames whose bytes
        reach past the end of the file, frames that share an offset, palette components above
        63. Empty for a sound file.
        """
        return self._reader.problems()

    def save(self, target, **fields):
        """Saves the file's frames to target; qrv.save with this file as frames."""
        save(target, self, **fields)


def _keeper(sprite):
    """The hook every frame of `sprite` calls with its index before it may change: the file
    keeps the frame. One for the file, however many frames it gives; it holds the file weakly,
    so a frame kept elsewhere does not keep the file open."""
    owner = _weakref.ref(sprite)

    def keep(index, frame):
        sprite = owner()
        if sprite is not None:
            sprite._edited.setdefault(index, frame)

    return keep


def _index(value, what):
    try:
        return value.__index__()
    except AttributeError:
        raise TypeError(f"{what} must be integers, not {type(value).__name__}") from None


def _is_path(source):
    return isinstance(source, (str, bytes, _os.PathLike))


def _path_bytes(path, what):
    """A path (str, bytes or os.PathLike) as the file system's bytes; str names that are not
    UTF-8 come as os.fsdecode gives them. A NUL byte is refused, as open() refuses it."""
    try:
        encoded = _os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), "
                        f"not {type(path).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"{what} holds an embedded null byte: {path!r}")
    return encoded


def open(source, *, max_pixels=MAX_PIXELS):  # noqa: A001 - the module's reading entry
    """Opens a sprite file and returns a qrv.SpriteFile.

    source is a path (str or os.PathLike; a name that is not UTF-8 as os.fsdecode gives it),
    the file's bytes (bytes, bytearray, memoryview, any contiguous buffer) or a binary file
    object. A plain file (what the built-in open() gives) at its start is read through its
    descriptor as frames are asked for, and may be closed afterwards; any other file object
    (gzip.open(...), io.BytesIO, a wrapper) is read through its read() and seek() from where
    it stands, as frames are asked for, and must stay open while they are; one that cannot
    seek is read whole. A frame of more than max_pixels pixels raises qrv.Error when it is
    read, before any memory is taken for it.

    Raises OSError when the file cannot be opened, qrv.Error when it is not a sprite file,
    TypeError or ValueError for arguments of the wrong kind.
    """
    if isinstance(source, (str, _os.PathLike)):
        reader = _qrv.Reader(_path_bytes(source, "source"), _Source.PATH, max_pixels, source)
    elif hasattr(source, "read"):
        reader = _file_object_reader(source, max_pixels)
    else:
        try:
            memoryview(source)
        except TypeError:
            raise TypeError("source must be a path, the file's bytes or a binary file object, "
                            f"not {type(source).__name__}") from None
        reader = _qrv.Reader(source, _Source.BYTES, max_pixels)
    return SpriteFile(reader)


def _file_object_reader(stream, max_pixels):
    name = getattr(stream, "name", None)
    descriptor = _plain_file_at_start(stream)
    if descriptor is not None:
        return _qrv.Reader(descriptor, _Source.DESCRIPTOR, max_pixels, name)
    size = _size_from_here(stream)
    if size is None:
        data = stream.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"source must be a binary file object: its read() gave "
                            f"{type(data).__name__}")
        return _qrv.Reader(data, _Source.BYTES, max_pixels)
    return _qrv.Reader(stream, _Source.STREAM, max_pixels, name, size)


def _plain_file_at_start(stream):
    """The descriptor of a plain file object (io.FileIO, or a buffered reader of one, as open()
    gives) standing at the start of a regular file, else None: only there is the descriptor
    sure to read what the object reads."""
    raw = stream
    if type(stream) in (_io.BufferedReader, _io.BufferedRandom):
        raw = stream.raw
    if type(raw) is not _io.FileIO:
        return None
    try:
        descriptor = stream.fileno()
        if stream.tell() != 0 or not _stat.S_ISREG(_os.fstat(descriptor).st_mode):
            return None
    except (OSError, ValueError):
        return None
    return descriptor


def _size_from_here(stream):
    """How many bytes a file object holds from where it stands, leaving it there; None when it
    cannot seek. A stream that cannot seek from its end (gzip) is read through once to count
    them, holding no more than a piece at a time."""
    try:
        if hasattr(stream, "seekable") and not stream.seekable():
            return None
        start = stream.tell()
    except (OSError, ValueError, AttributeError):
        return None
    try:
        end = stream.seek(0, _os.SEEK_END)
        if end is None:
            end = stream.tell()
    except (OSError, ValueError):
        end = start
        while True:
            piece = stream.read(1 << 20)
            if not piece:
                break
            end += len(piece)
    stream.seek(start)
    return max(0, end - start)


def _save_fields(frames, palette, description, version, extra_records, header):
    """The frames as a list and the header, palette and extra records a save writes."""
    if header is not None:
        try:
            header = bytes(header)
        except TypeError:
            raise TypeError(f"header must be bytes, not {type(header).__name__}") from None
        if len(header) != _HEADER_BYTES:
            raise ValueError(f"header must hold {_HEADER_BYTES} bytes, not {len(header)}")
        if palette is None:
            palette = header[28:796]
    if isinstance(frames, SpriteFile):
        if header is None:
            header = frames.header
        if palette is None:
            palette = frames.palette
        if extra_records is None:
            extra_records = frames.extra_records
    try:
        frames = frames._frames_to_save() if isinstance(frames, SpriteFile) else list(frames)
    except TypeError:
        raise TypeError("frames must be an iterable of qrv.Frame or a qrv.SpriteFile, "
                        f"not {type(frames).__name__}") from None
    if description is not None or version is not None:
        if header is None:
            header = b"QRV\0" + _struct.pack("<i", 1) + b"KOVA Sprite File"
            header += bytes(_HEADER_BYTES - len(header))
        header = bytearray(header)
        if description is not None:
            if isinstance(description, str):
                try:
                    description = description.encode("latin-1")
                except UnicodeEncodeError:
                    raise ValueError("description must be bytes, or a str of characters "
                                     "below U+0100") from None
            try:
                description = bytes(memoryview(description))
            except TypeError:
                raise TypeError("description must be bytes or a str, "
                                f"not {type(description).__name__}") from None
            if len(description) > 16:
                raise ValueError("description holds at most 16 bytes, not "
                                 f"{len(description)}")
            header[_DESCRIPTION] = description.ljust(16, b"\0")
        if version is not None:
            version = _index(version, "version")
            if not -2**31 <= version < 2**31:
                raise ValueError(f"version must be a 32-bit signed integer, not {version}")
            header[_VERSION] = _struct.pack("<i", version)
    if extra_records is None:
        extra_records = []
    elif isinstance(extra_records, (bytes, bytearray, str)):
        raise TypeError("extra_records must be a list of 32-byte records")
    return frames, header, palette, list(extra_records)


def save(target, frames, *, palette=None, description=None, version=None, extra_records=None,
         header=None):
    """Writes frames as a sprite file through the library's writer.

    target is a path (str, bytes or os.PathLike), saved safely (the file appears under its
    name only once whole; a failed save leaves what stood there), or a binary file object,
    which is written to in full (write() is called again for what a short write left; a raw
    file that takes nothing raises BlockingIOError). frames is an iterable of qrv.Frame or a
    qrv.SpriteFile: a file opened and saved untouched gives the same bytes, since its header
    fields, header palette and extra records come along.

    palette is the header palette (768 components; default: the file's, else the first
    frame's); a frame whose palette differs from it stores its own, and a frame without one
    takes it. description (at most 16 bytes, padded with zeros) and version set those header
    fields; extra_records is a list of 32-byte records. header (872 bytes, another file's
    SpriteFile.header) gives the fields the writer does not decide (the version, the
    description, the magic's last byte, the reserved words) and the header palette, as a
    qrv.SpriteFile saved gives its own.

    Raises OSError when the file cannot be saved, qrv.Error when the frames cannot make one,
    TypeError or ValueError for arguments of the wrong kind.
    """
    frames, header, palette, records = _save_fields(frames, palette, description, version,
                                               extra_records, header)
    if _is_path(target):
        _qrv.write(_path_bytes(target, "target"), frames, header, palette, records, target)
    elif hasattr(target, "write"):
        _write_all(target, _qrv.write(None, frames, header, palette, records))
    else:
        raise TypeError("target must be a path or a binary file object, "
                        f"not {type(target).__name__}")


def _write_all(stream, data):
    """Writes all of data to a file object, again and again after short writes."""
    view = memoryview(data)
    while view:
        written = stream.write(view)
        if written is None:
            if isinstance(stream, _io.RawIOBase):
                raise BlockingIOError(0, "the file took no bytes (it does not block)")
            return  # a file object that says nothing of what it took: it took it all
        if not 0 < written <= len(view):
            raise OSError(f"the file took {written} of {len(view)} bytes")
        view = view[written:]


def to_bytes(frames, *, palette=None, description=None, version=None, extra_records=None,
             header=None):
    """The bytes of the sprite file that qrv.save would write for the same arguments."""
    frames, header, palette, records = _save_fields(frames, palette, description, version,
                                               extra_records, header)
    return _qrv.write(None, frames, header, palette, records)


def quantise(pictures, *, dither=False):
    """Maps true-colour pictures to one palette, as `qrvtool pack` does.

    pictures is a list of (rgba, width, height): rgba is width x height x 4 bytes of red,
    green, blue and alpha. Returns (palette, indices): the 768-component palette (0..63) of at
    most 255 colours chosen for all of them together, and for each picture its width x height
    palette indices. Entry 0 is left for transparency: a pixel whose alpha is below 128
    becomes 0. dither spreads the error Floyd-Steinberg fashion.
    """
    try:
        pictures = [tuple(picture) for picture in pictures]
    except TypeError:
        raise TypeError("pictures must be a list of (rgba, width, height)") from None
    return _qrv.quantise(pictures, bool(dither))


try:
    import PIL.Image  # noqa: F401 - only to know whether Pillow is there
except ImportError:
    pass
else:
    from . import pillow_plugin

    pillow_plugin.register()
