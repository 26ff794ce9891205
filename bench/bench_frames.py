#!/usr/bin/env python3
"""The frames the benchmarks measure by: 600 frames of 320x200, an ellipse that moves and
changes size from frame to frame, filled with runs of 1 to 6 pixels of colours 1..255, on 0.

    python3 bench/bench_frames.py WORK [--sprite-only]

writes WORK/qrv/WALK.QRV (600 frames) and, unless --sprite-only, WORK/small/WALK.QRV (the first
60), WORK/frames.raw (the same pixels, frame after frame) and WORK/palette.bin (the palette in
8-bit components). The folders must exist. bench/web.py imports frames() and sprite_file().
"""

import random
import struct
import sys

WIDTH, HEIGHT = 320, 200
COUNT = 600

_rng = random.Random(5)
PALETTE = bytes(_rng.randrange(64) for _ in range(768))  # 6-bit components
_texture = bytearray()
while len(_texture) < 1 << 16:
    _texture += bytes([_rng.randrange(1, 256)]) * _rng.randrange(1, 7)
_TEXTURE = bytes(_texture)


def frame(i):
    pixels = bytearray(WIDTH * HEIGHT)
    cx, cy = 100 + (i * 7) % 120, 100
    rx, ry = 50 + (i % 30), 80 - (i % 20)
    for y in range(HEIGHT):
        dy = (y - cy) / ry
        if abs(dy) >= 1:
            continue
        half = int(rx * (1 - dy * dy) ** 0.5)
        x0, x1 = max(0, cx - half), min(WIDTH, cx + half)
        start = (i * 977 + y * 331) % (len(_TEXTURE) - WIDTH)
        pixels[y * WIDTH + x0:y * WIDTH + x1] = _TEXTURE[start:start + x1 - x0]
    return bytes(pixels)


def frames(count=COUNT):
    return [frame(i) for i in range(count)]


def sprite_file(pixel_frames):
    """A sprite file of the frames, each centred on its origin, with the common palette."""
    header = bytearray(872)
    header[0:4] = b"QRV\0"
    struct.pack_into("<i", header, 4, 1)
    header[8:24] = b"KOVA Sprite File"
    struct.pack_into("<i", header, 24, len(pixel_frames))
    header[28:28 + 768] = PALETTE
    offsets, body, at = [], bytearray(), 872 + 4 * len(pixel_frames)
    for pixels in pixel_frames:
        offsets.append(at + len(body))
        body += struct.pack("<5i", WIDTH, HEIGHT, -WIDTH // 2, -HEIGHT // 2, 0) + bytes(60) + pixels
    return bytes(header) + struct.pack("<%di" % len(pixel_frames), *offsets) + bytes(body)


def main():
    work = sys.argv[1]
    sprite_only = sys.argv[2:] == ["--sprite-only"]
    all_frames = frames()
    with open(work + "/qrv/WALK.QRV", "wb") as f:
        f.write(sprite_file(all_frames))
    if sprite_only:
        return
    with open(work + "/small/WALK.QRV", "wb") as f:
        f.write(sprite_file(all_frames[:60]))
    with open(work + "/frames.raw", "wb") as f:
        f.write(b"".join(all_frames))
    with open(work + "/palette.bin", "wb") as f:
        f.write(bytes(v << 2 for v in PALETTE))


if __name__ == "__main__":
    main()
