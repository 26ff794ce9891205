"""The Pillow plugin: sprite files through Image.open and Image.save."""

import io

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import qrv
from conftest import SAMPLE, palette, pixels, run, sprite_bytes
from test_reading import exported


@pytest.mark.parametrize("source", ["sample", "made"])
def test_every_frame_equals_qrvtool_export(qrvtool, made_file, tmp_path, source):
    path = SAMPLE if source == "sample" else made_file
    expected = exported(qrvtool, path, tmp_path / "png")
    renamed = tmp_path / "no_extension"  # known by its first bytes, not its name
    renamed.write_bytes(path.read_bytes())
    with Image.open(renamed) as image:
        assert (image.format, image.mode, image.n_frames) == ("QRV", "P", len(expected))
        assert image.is_animated
        seen = []
        for frame in ImageSequence.Iterator(image):
            seen.append((frame.size, frame.tobytes(), bytes(frame.getpalette()[:768]),
                         frame.info["origin"]))
            assert frame.info["transparency"] == 0
        assert seen == expected


def test_size_palette_and_origin_follow_seek():
    sprite = qrv.open(SAMPLE)
    with Image.open(SAMPLE) as image:
        for index in (3, 0, 9, 9, 4):
            image.seek(index)
            frame = sprite[index]
            assert image.tell() == index
            assert image.size == (frame.width, frame.height)
            assert image.info["origin"] == frame.origin
            assert image.tobytes() == frame.pixels
            assert bytes(image.getpalette()) == frame.rgb_palette()
        with pytest.raises(EOFError):
            image.seek(10)
        assert image.tell() == 4


def test_refused_frames_and_files_that_are_no_pictures(tmp_path):
    frames = [(2, 2, (0, 0), pixels(2, 2, 0), None), (-1, 4, (0, 0), b"", None),
              (3, 1, (1, 1), pixels(3, 1, 1), None)]
    with Image.open(io.BytesIO(sprite_bytes(frames, palette(0)))) as image:
        assert image.n_frames == 3 and image.is_animated
        with pytest.raises(qrv.Error, match="negative"):
            image.seek(1)
        image.seek(2)
        assert image.tobytes() == pixels(3, 1, 1)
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
    for data in (sprite_bytes([], palette(0)), b"QRV" + bytes(10), b"QRW" + single[3:]):
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(data))


def test_save_all_of_an_opened_file_gives_its_frames(tmp_path, made_file):
    for path in (SAMPLE, made_file):
        with Image.open(path) as image:
            image.seek(2)
            image.save(tmp_path / "all.qrv", save_all=True)
            assert image.tell() == 2  # the image is left at its frame
        assert list(qrv.open(tmp_path / "all.qrv")) == list(qrv.open(path))
    # Frames appended from other images, each origin its own.
    with Image.open(SAMPLE) as first, Image.open(made_file) as second:
        first.save(tmp_path / "both.qrv", save_all=True, append_images=[second])
    assert list(qrv.open(tmp_path / "both.qrv")) == list(qrv.open(SAMPLE)) + list(
        qrv.open(made_file))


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
