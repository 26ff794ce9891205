"""The Pillow plugin: sprite files through Image.open and Image.save."""

import io

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import qrv
from conftest import SAMPLE, made_frames, palette, pixels, run, sprite_bytes
from test_reading import exported


def canvas_of(frames):
    """The common canvas of frames (x, y, width, height) as qrvtool's animations lay it out:
    (left, top, right, bottom) of the frames that hold pixels."""
    boxes = [(f.origin[0], f.origin[1], f.origin[0] + f.width, f.origin[1] + f.height)
             for f in frames if f.width and f.height]
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes),
            max(b[3] for b in boxes))


@pytest.mark.parametrize("source", ["sample", "made"])
def test_every_frame_equals_qrvtool_export_on_the_common_canvas(qrvtool, made_file, tmp_path,
                                                                source):
    path = SAMPLE if source == "sample" else made_file
    expected = exported(qrvtool, path, tmp_path / "png")
    left, top, right, bottom = canvas_of(qrv.open(path))
    renamed = tmp_path / "no_extension"  # known by its first bytes, not its name
    renamed.write_bytes(path.read_bytes())
    with Image.open(renamed) as image:
        assert (image.format, image.mode, image.n_frames) == ("QRV", "P", len(expected))
        assert image.is_animated
        seen = []
        for frame in ImageSequence.Iterator(image):
            assert frame.size == (right - left, bottom - top)
            box = frame.info["frame_box"]
            origin = frame.info["origin"]
            assert box[:2] == (origin[0] - left, origin[1] - top)
            own = frame.crop(box)
            seen.append((own.size, own.tobytes(), bytes(frame.getpalette()[:768]), origin))
            # Around its box the canvas is transparent.
            assert frame.info["transparency"] == 0
            outside = frame.copy()
            outside.paste(0, box)
            assert outside.getbbox() is None
        assert seen == expected


def test_size_palette_box_and_origin_follow_seek():
    sprite = qrv.open(SAMPLE)
    with Image.open(SAMPLE) as image:
        canvas = image.size
        for index in (3, 0, 9, 9, 4):
            image.seek(index)
            frame = sprite[index]
            assert image.tell() == index and image.size == canvas
            left, top, right, bottom = image.info["frame_box"]
            assert (right - left, bottom - top) == (frame.width, frame.height)
            assert image.info["origin"] == frame.origin
            assert image.crop(image.info["frame_box"]).tobytes() == frame.pixels
            assert bytes(image.getpalette()) == frame.rgb_palette()
            assert image.info["qrv_palette"] == frame.palette
        with pytest.raises(EOFError):
            image.seek(10)
        assert image.tell() == 4


def test_timing_and_the_files_fields_are_in_info():
    records = [bytes(range(i, i + 32)) for i in (0, 40)]
    data = sprite_bytes(made_frames(), palette(0), version=7, description=b"Walk cycle\xb0 A\0\0\0",
                        extra_records=records, reserved=b"kept")
    with Image.open(io.BytesIO(data)) as image:
        durations = []
        for frame in ImageSequence.Iterator(image):
            assert (frame.info["loop"], frame.info["version"]) == (0, 7)
            assert frame.info["description"] == b"Walk cycle\xb0 A\0\0\0"
            assert frame.info["extra_records"] == records
            assert frame.info["qrv_header"] == data[:872]
            durations.append(frame.info["duration"])
        # 8 retraces of 60 Hz a frame, spread so that the total is right.
        assert durations == [133, 133, 134, 133] == image.durations()
        assert image.durations(10) == [130, 130, 140, 130]
        with pytest.raises(ValueError, match="step"):
            image.durations(0)


def test_refused_frames_and_files_that_are_no_pictures(tmp_path):
    frames = [(2, 2, (0, 0), pixels(2, 2, 0), None), (-1, 4, (0, 0), b"", None),
              (3, 1, (1, 1), pixels(3, 1, 1), None)]
    with Image.open(io.BytesIO(sprite_bytes(frames, palette(0)))) as image:
        assert image.n_frames == 3 and image.is_animated
        with pytest.raises(qrv.Error, match="negative"):
            image.seek(1)
        image.seek(2)
        assert image.size == (4, 2)  # frames 0 and 2: the refused one stands nowhere
        assert image.crop(image.info["frame_box"]).tobytes() == pixels(3, 1, 1)
        with pytest.raises(qrv.Error, match="negative"):
            list(ImageSequence.Iterator(image))
    # A frame 0 the reader refuses: Image.open raises with the reason.
    with pytest.raises(qrv.Error, match="negative"):
        Image.open(io.BytesIO(sprite_bytes(frames[1:], palette(0))))
    single = sprite_bytes(frames[:1], palette(0))
    with pytest.raises(qrv.Error, match="outside the file"):
        Image.open(io.BytesIO(single[:880]))
    with Image.open(io.BytesIO(single)) as image:
        assert image.n_frames == 1 and not image.is_animated
    # An empty frame 0 is an empty canvas; the canvas is that of the frames with pixels.
    empty_first = sprite_bytes([(0, 0, (5, 5), b"", None)] + frames[2:], palette(0))
    with Image.open(io.BytesIO(empty_first)) as image:
        assert (image.size, image.n_frames, image.getbbox()) == ((3, 1), 2, None)
        assert image.info["frame_box"][2:] == image.info["frame_box"][:2]
        image.seek(1)
        assert image.tobytes() == pixels(3, 1, 1)
        image.seek(0)
        image.save(io.BytesIO(), "QRV", save_all=True)
    # Frames far apart: a canvas Pillow would refuse, refused before it is made.
    apart = sprite_bytes([(1, 1, (-2**31, 0), b"\1", None), (1, 1, (2**31 - 1, 5), b"\2", None)],
                         palette(0))
    with pytest.raises(Image.DecompressionBombError, match="4294967296 x 6"):
        Image.open(io.BytesIO(apart))
    tall = sprite_bytes([(1, 1, (0, 0), b"\1", None), (1, 1, (0, 2 * Image.MAX_IMAGE_PIXELS),
                                                       b"\2", None)], palette(0))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(tall))
    # No frame with pixels at all: one transparent pixel.
    with Image.open(io.BytesIO(sprite_bytes([(0, 4, (0, 0), b"", None)], palette(0)))) as image:
        assert (image.size, image.getpixel((0, 0))) == ((1, 1), 0)
        saved = io.BytesIO()
        image.save(saved, "QRV")
        assert qrv.open(saved.getvalue())[0] == qrv.Frame(0, 4, palette=palette(0))
    for data in (sprite_bytes([], palette(0)), b"QRV" + bytes(10), b"QRW" + single[3:]):
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(data))


def test_save_all_of_an_opened_file_gives_its_bytes(tmp_path, made_file):
    records = [bytes(range(32))]
    odd = tmp_path / "odd.qrv"
    odd.write_bytes(qrv.to_bytes(qrv.open(sprite_bytes(
        made_frames(), palette(0), version=3, description=b"odd".ljust(16, b"\0"), extra_records=records,
        reserved=b"reserved words", magic=b"QRV\x07"))))
    for path in (SAMPLE, made_file, odd):
        with Image.open(path) as image:
            image.seek(2)
            image.save(tmp_path / "all.qrv", save_all=True)
            assert image.tell() == 2  # the image is left at its frame
        assert (tmp_path / "all.qrv").read_bytes() == path.read_bytes()
    # Frames appended from other images, each origin its own; the header is the first's.
    with Image.open(SAMPLE) as first, Image.open(made_file) as second:
        first.save(tmp_path / "both.qrv", save_all=True, append_images=[second])
    assert list(qrv.open(tmp_path / "both.qrv")) == list(qrv.open(SAMPLE)) + list(
        qrv.open(made_file))
    # The save's own fields win over the image's; duration and loop are taken and left.
    with Image.open(odd) as image:
        image.save(tmp_path / "fields.qrv", save_all=True, description=b"new", version=9,
                   extra_records=[], duration=[100] * 4, loop=2)
    saved = qrv.open(tmp_path / "fields.qrv")
    assert (saved.description, saved.version, saved.extra_records) == (
        b"new" + bytes(13), 9, [])
    assert saved.header[808:822] == b"reserved words" and saved.header[3] == 7
    assert list(saved) == list(qrv.open(odd))


def test_frames_edited_in_pillow_keep_origins_palettes_and_the_rest(tmp_path, made_file):
    import numpy

    source = qrv.open(made_file)
    with Image.open(made_file) as image:
        frames = [frame.copy() for frame in ImageSequence.Iterator(image)]
    # Frame 1: one pixel inside its box.
    box = frames[1].info["frame_box"]
    frames[1].putpixel((box[0] + 1, box[1] + 2), 77)
    # Frame 2: a patch pasted beside its box, up and left: the box grows to take it in, and the
    # origin moves with the box's corner.
    box = frames[2].info["frame_box"]
    frames[2].paste(9, (box[0] - 2, box[1] - 1, box[0], box[1]))
    # Frame 3: a numpy edit, back through Image.fromarray with the frame's info.
    indices = numpy.asarray(frames[3]).copy()
    box = frames[3].info["frame_box"]
    indices[box[1], box[0]] = 200
    edited = Image.fromarray(indices)  # mode "L": indices of info["qrv_palette"]
    edited.info.update(frames[3].info)
    frames[3] = edited
    frames[0].save(tmp_path / "edited.qrv", save_all=True, append_images=frames[1:])
    saved = qrv.open(tmp_path / "edited.qrv")
    assert saved[0] == source[0]
    expected = source[1].copy()
    memoryview(expected)[2, 1] = 77
    assert saved[1] == expected
    grown = saved[2]
    assert grown.origin == (source[2].origin[0] - 2, source[2].origin[1] - 1)
    assert (grown.width, grown.height) == (source[2].width + 2, source[2].height + 1)
    assert grown.palette == source[2].palette
    assert numpy.array_equal(numpy.asarray(grown)[1:, 2:], numpy.asarray(source[2]))
    assert list(numpy.asarray(grown)[0]) == [9, 9] + [0] * source[2].width
    expected = source[3].copy()
    memoryview(expected)[0, 0] = 200
    assert saved[3] == expected
    assert (saved.header, saved.extra_records) == (source.header, source.extra_records)


def test_a_frame_cut_from_the_canvas_keeps_its_origin(tmp_path):
    with Image.open(SAMPLE) as image:
        image.seek(5)
        own = image.crop(image.info["frame_box"])  # info comes along, the box no longer fits
        own.save(tmp_path / "own.qrv")
    assert qrv.open(tmp_path / "own.qrv")[0] == qrv.open(SAMPLE)[5]


def test_p_images_keep_indices_and_palettes(tmp_path):
    image = Image.frombytes("P", (7, 3), pixels(7, 3, 5))
    rgb = bytes((c << 2) | (c >> 4) for c in palette(6))
    image.putpalette(rgb)
    image.info["origin"] = (4, -2)
    image.save(tmp_path / "one.qrv")
    other = Image.frombytes("P", (2, 5), pixels(2, 5, 1))
    other.putpalette(b"\xff\x80\x03" * 4)  # four entries: the rest are 0
    image.save(tmp_path / "two.qrv", save_all=True, append_images=[other])
    sprite = qrv.open(tmp_path / "two.qrv")
    assert list(qrv.open(tmp_path / "one.qrv")) == sprite[:1]
    assert sprite[0] == qrv.Frame(7, 3, pixels(7, 3, 5), origin=(4, -2), palette=palette(6))
    assert sprite[1] == qrv.Frame(2, 5, pixels(2, 5, 1), origin=(-1, -5),  # bottom centre
                                  palette=b"\x3f\x20\x00" * 4 + bytes(756))


def test_other_modes_are_quantised_as_qrvtool_pack_does(qrvtool, tmp_path):
    pictures = []
    for index, (width, height) in enumerate([(9, 7), (4, 11), (16, 16)]):
        data = bytes((x * 29 + y * 7 + index * 50 + channel * 80) % 256 if channel < 3 else
                     (0 if (x + y) % 5 == 0 else 255)
                     for y in range(height) for x in range(width) for channel in range(4))
        picture = Image.frombytes("RGBA", (width, height), data)
        picture.save(tmp_path / f"t_{index}.png")
        pictures.append(picture)
    run(qrvtool, "pack", *sorted(tmp_path.glob("t_*.png")), "-o", tmp_path / "packed.qrv")
    pictures[0].save(tmp_path / "pillow.qrv", save_all=True, append_images=pictures[1:])
    packed = list(qrv.open(tmp_path / "packed.qrv"))
    assert list(qrv.open(tmp_path / "pillow.qrv")) == packed
    assert packed[0].origin == (-4, -7)
    # An RGB image: no transparent pixel, so index 0 is never used.
    pictures[2].convert("RGB").save(tmp_path / "rgb.qrv")
    assert 0 not in qrv.open(tmp_path / "rgb.qrv")[0].pixels


def test_png_of_an_opened_frame_keeps_transparency_and_pixels(tmp_path):
    with Image.open(SAMPLE) as image:
        image.seek(5)
        image.save(tmp_path / "frame.png")
        pixels_5 = image.tobytes()
    with Image.open(tmp_path / "frame.png") as png:
        assert png.mode == "P" and png.info.get("transparency") == 0
        assert png.tobytes() == pixels_5


def decoded(path):
    """An animation as Pillow decodes it: (canvas, frame count, loop) and each frame's
    duration and RGBA pixels, fully transparent ones all (0, 0, 0, 0)."""
    import numpy

    frames = []
    with Image.open(path) as image:
        shape = (image.size, image.n_frames, image.info.get("loop"))
        for frame in ImageSequence.Iterator(image):
            rgba = numpy.array(frame.convert("RGBA"))
            rgba[rgba[:, :, 3] == 0] = 0
            frames.append((round(frame.info["duration"]), rgba.tobytes()))
    return shape, frames


@pytest.mark.parametrize("source", ["sample", "made"])
@pytest.mark.parametrize("kind", ["gif", "webp", "apng"])
def test_pillows_animation_writers_write_what_qrvtool_export_writes(qrvtool, made_file,
                                                                     tmp_path, source, kind):
    path = SAMPLE if source == "sample" else made_file
    reference = "gif" if kind == "gif" else "webp"
    run(qrvtool, "export", path, "-o", tmp_path, "--format", reference, "--prefix", "tool")
    expected = decoded(tmp_path / f"tool.{reference}")
    out = tmp_path / ("pillow.png" if kind == "apng" else f"pillow.{kind}")
    with Image.open(path) as image:
        if kind == "gif":
            image.save(out, save_all=True, duration=image.durations(10))
        else:
            image.draft("RGBA", None)
            image.save(out, save_all=True, lossless=True, duration=image.durations())
    got = decoded(out)
    if kind == "gif" and source == "made":
        # Pillow's GIF writer codes each frame against the one before, with palettes of its
        # own making: around a frame with a palette of its own, what it clears can come out
        # in the first palette's colour 0 instead of transparent. Every pixel of a frame is
        # right; only pixels transparent in qrvtool's GIF may differ.
        import numpy

        assert got[0] == expected[0]
        assert [f[0] for f in got[1]] == [f[0] for f in expected[1]]
        for (_, mine), (_, theirs) in zip(got[1], expected[1]):
            mine = numpy.frombuffer(mine, numpy.uint8).reshape(-1, 4)
            theirs = numpy.frombuffer(theirs, numpy.uint8).reshape(-1, 4)
            differ = (mine != theirs).any(axis=1)
            assert (theirs[differ, 3] == 0).all()
    else:
        assert got == expected
    if kind == "gif":
        # Without durations Pillow's GIF writer cuts each frame's to whole hundredths; the
        # canvas, the frames and their pictures stay the same.
        with Image.open(path) as image:
            image.save(out, save_all=True)
        shape, frames = decoded(out)
        assert shape == expected[0]
        assert [f[1] for f in frames] == [f[1] for f in got[1]]
        assert [f[0] for f in frames] == [d // 10 * 10 for d in qrv_durations(len(frames))]


def qrv_durations(count):
    return [(n + 1) * 400 // 3 - n * 400 // 3 for n in range(count)]


def test_draft_chooses_rgba_frames_and_back():
    with Image.open(SAMPLE) as image:
        image.seek(9)
        palette_image = image.copy()
        assert image.draft("RGBA", None) == ("RGBA", (0, 0) + image.size)
        assert image.mode == "RGBA" and image.tell() == 9
        assert image.tobytes() == palette_image.convert("RGBA").tobytes()
        assert image.getpixel((0, 0))[3] == 0
        image.seek(3)
        assert image.mode == "RGBA"
        assert image.draft("RGBA", None) is None
        image.draft("P", None)
        assert (image.mode, image.info["transparency"]) == ("P", 0)
