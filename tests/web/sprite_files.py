"""A small writer of QRV sprite files, for the page's tests and benchmark.

All numbers are 32-bit little-endian. SpriteHeader (872 bytes): magic "QRV\\0", version 1,
"KOVA Sprite File", frame count at 24, the header palette (768 bytes of 0..63) at 28, the
extra-record count at 796 and offset at 804. The frame offset table follows at 872. A frame is
an 80-byte FrameHeader (width, height, origin x, origin y, palette offset, 60 reserved bytes),
its pixels, and, when the palette offset is not 0, 768 bytes of its own palette there.
"""

import struct

HEADER_BYTES = 872
FRAME_HEADER_BYTES = 80
PALETTE_BYTES = 768


class Frame:
    def __init__(self, width, height, origin_x=0, origin_y=0, pixels=None, palette=None):
        self.width = width
        self.height = height
        self.origin_x = origin_x
        self.origin_y = origin_y
        count = max(width, 0) * max(height, 0)
        # A pattern that shows every row and column, with colour 0 (transparent) here and there.
        self.pixels = pixels if pixels is not None else bytes(
            (x * 7 + y * 13) % 256 if (x + y) % 5 else 0 for y in range(max(height, 0))
            for x in range(max(width, 0)))
        assert pixels is not None or len(self.pixels) == count
        self.palette = palette


def palette(seed):
    """256 entries of three 0..63 values, different for each seed."""
    return bytes((i * (seed * 2 + 3) + channel * (seed + 11)) % 64 for i in range(256)
                 for channel in range(3))


def sprite_file(frames, header_palette=None, frame_count=None):
    """The bytes of a sprite file holding `frames`, back to back after the table.
    `frame_count` overrides the count in the header (the table still has len(frames))."""
    header = bytearray(HEADER_BYTES)
    header[0:4] = b"QRV\0"
    struct.pack_into("<i", header, 4, 1)
    header[8:24] = b"KOVA Sprite File"
    struct.pack_into("<i", header, 24, len(frames) if frame_count is None else frame_count)
    header[28:28 + PALETTE_BYTES] = header_palette or palette(0)
    offsets = []
    body = bytearray()
    at = HEADER_BYTES + 4 * len(frames)
    for frame in frames:
        offset = at + len(body)
        offsets.append(offset)
        palette_offset = 0
        if frame.palette is not None:
            palette_offset = offset + FRAME_HEADER_BYTES + len(frame.pixels)
        body += struct.pack("<5i", frame.width, frame.height, frame.origin_x, frame.origin_y,
                            palette_offset)
        body += bytes(60) + frame.pixels
        if frame.palette is not None:
            body += frame.palette
    table = struct.pack(f"<{len(frames)}i", *offsets)
    return bytes(header) + table + bytes(body)
