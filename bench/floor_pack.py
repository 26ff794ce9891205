"""Packs the files of a folder whose names end in SUFFIX into one file, in name order, for
build/bench/write_floor: per file the name's length (4 bytes, little-endian), the name, the
data's length and the data.

usage: floor_pack.py SOURCE_DIR PACK SUFFIX
"""
import os
import struct
import sys

source, pack, suffix = sys.argv[1], sys.argv[2], sys.argv[3]
with open(pack, "wb") as out:
    for name in sorted(n for n in os.listdir(source) if n.endswith(suffix)):
        data = open(os.path.join(source, name), "rb").read()
        out.write(struct.pack("<I", len(name)) + name.encode() + struct.pack("<I", len(data)) + data)
