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

import os as _os
import stat as _stat
import struct as _struct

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


class SpriteFile:
    """A sprite file open for reading; qrv.open makes one.

    It is a sequence of frames: len(), iteration, indexing (negative too) and slicing give
    qrv.Frame objects. Each access reads the frame from the file again and gives a frame of
    its own, so only the frames the caller keeps stay in memory. Use it as a context manager,
    or call close(), to close the file at once.
    """

    def __init__(self, reader):
        self._reader = reader

    def __len__(self):
        return self._reader.frame_count

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._load(i) for i in range(*index.indices(len(self)))]
        index = _index(index)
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
        return self._reader.load(index)

    def close(self):
        """Closes the file; reading frames afterwards raises ValueError."""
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


def _index(value):
    try:
        return value.__index__()
    except AttributeError:
        raise TypeError(
            f"frame indices must be integers or slices, not {type(value).__name__}"
        ) from None


def _is_path(source):
    return isinstance(source, (str, _os.PathLike))


def open(source, *, max_pixels=MAX_PIXELS):  # noqa: A001 - the module's reading entry
    """Opens a sprite file and returns a qrv.SpriteFile.

    source is a path (str or os.PathLike), the file's bytes (bytes, bytearray, memoryview) or
    a binary file object: one at the start of a regular file is read from as frames are
    asked for (the file may be closed afterwards), any other is read whole from where it
    stands. A frame of more than max_pixels pixels raises
    qrv.Error when it is read, before any memory is taken for it.

    Raises OSError when the file cannot be opened, qrv.Error when it is not a sprite file.
    """
    max_pixels = _index(max_pixels)
    if _is_path(source):
        reader = _qrv.Reader(_os.fsdecode(_os.fspath(source)), _PATH, max_pixels)
    elif hasattr(source, "read"):
        descriptor = _regular_file_at_start(source)
        if descriptor is not None:
            reader = _qrv.Reader(descriptor, _DESCRIPTOR, max_pixels)
        else:
            reader = _qrv.Reader(source.read(), _BYTES, max_pixels)
    else:
        reader = _qrv.Reader(source, _BYTES, max_pixels)
    return SpriteFile(reader)


_BYTES, _PATH, _DESCRIPTOR = 0, 1, 2


def _regular_file_at_start(stream):
    """The descriptor of a file object standing at the start of a regular file, else None:
    such a file is read where it lies, frame by frame, rather than copied whole."""
    try:
        descriptor = stream.fileno()
        if stream.tell() != 0 or not _stat.S_ISREG(_os.fstat(descriptor).st_mode):
            return None
    except (AttributeError, OSError, ValueError):
        return None
    return descriptor


def _fields(frames, palette, description, version, extra_records):
    """The frames as a list and the header, palette and extra records a save writes."""
    header = None
    if isinstance(frames, SpriteFile):
        header = frames.header
        if palette is None:
            palette = frames.palette
        if extra_records is None:
            extra_records = frames.extra_records
    frames = list(frames)
    if description is not None or version is not None:
        if header is None:
            header = b"QRV\0" + _struct.pack("<i", 1) + b"KOVA Sprite File"
            header += bytes(_HEADER_BYTES - len(header))
        header = bytearray(header)
        if description is not None:
            if isinstance(description, str):
                description = description.encode("latin-1")
            description = bytes(description)
            if len(description) > 16:
                raise ValueError("a description holds at most 16 bytes")
            header[_DESCRIPTION] = description.ljust(16, b"\0")
        if version is not None:
            header[_VERSION] = _struct.pack("<i", version)
    return frames, header, palette, list(extra_records or [])


def save(target, frames, *, palette=None, description=None, version=None, extra_records=None):
    """Writes frames as a sprite file through the library's writer.

    target is a path, saved safely (the file appears under its name only once whole; a failed
    save leaves what stood there), or a binary file object, which is written to. frames is an
    iterable of qrv.Frame or a qrv.SpriteFile: a file opened and saved untouched gives the same
    bytes, since its header fields, header palette and extra records come along.

    palette is the header palette (768 components; default: the file's, else the first
    frame's); a frame whose palette differs from it stores its own, and a frame without one
    takes it. description (at most 16 bytes, padded with zeros) and version set those header
    fields; extra_records is a list of 32-byte records.

    Raises OSError when the file cannot be saved, qrv.Error when the frames cannot make one.
    """
    frames, header, palette, records = _fields(frames, palette, description, version,
                                               extra_records)
    if _is_path(target):
        _qrv.write(_os.fsdecode(_os.fspath(target)), frames, header, palette, records)
    else:
        target.write(_qrv.write(None, frames, header, palette, records))


def to_bytes(frames, *, palette=None, description=None, version=None, extra_records=None):
    """The bytes of the sprite file that qrv.save would write for the same arguments."""
    frames, header, palette, records = _fields(frames, palette, description, version,
                                               extra_records)
    return _qrv.write(None, frames, header, palette, records)


def quantise(pictures, *, dither=False):
    """Maps true-colour pictures to one palette, as `qrvtool pack` does.

    pictures is a list of (rgba, width, height): rgba is width x height x 4 bytes of red,
    green, blue and alpha. Returns (palette, indices): the 768-component palette (0..63) of at
    most 255 colours chosen for all of them together, and for each picture its width x height
    palette indices. Entry 0 is left for transparency: a pixel whose alpha is below 128
    becomes 0. dither spreads the error Floyd-Steinberg fashion.
    """
    return _qrv.quantise([tuple(p) for p in pictures], dither)


try:
    import PIL.Image  # noqa: F401 - only to know whether Pillow is there
except ImportError:
    pass
else:
    from . import pillow_plugin

    pillow_plugin.register()
