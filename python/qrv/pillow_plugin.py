"""Sprite files as one of Pillow's formats; `import qrv` registers it when Pillow is installed.

Opening. ``PIL.Image.open`` knows a sprite file by its first bytes ("QRV"), whatever its name.
Every frame is shown on the animation's common canvas, as Pillow's GIF, APNG and WebP plugins
show theirs and as ``qrvtool export --format gif|webp`` writes it: each frame at its origin
offset around one common origin (the viewer's crosshair), the canvas the union of the frames
that are not empty, index 0 (transparent) around the frame. ``size`` is the canvas's for every
frame. The image is in mode "P" with the frame's palette as 8-bit RGB (each 6-bit v shown as
``(v << 2) | (v >> 4)``) and ``info["transparency"] = 0``. ``n_frames``, ``is_animated``,
``seek()`` and ``tell()`` reach the other frames; after ``seek(n)`` the palette and ``info``
are frame n's:

``info["frame_box"]``
    (left, top, right, bottom): where the frame's own pixels lie on the canvas;
    ``im.crop(im.info["frame_box"])`` is the frame as the file holds it.
``info["origin"]``
    the frame's origin offset (x, y).
``info["duration"]``, ``info["loop"]``, ``info["disposal"]``
    how long the frame shows in milliseconds at the viewer's speed key 1 (8 retraces of
    60 Hz), spread as ``qrvtool export`` spreads them (133, 133, 134, ...); 0: the animation
    loops for ever; 2: the frame is cleared before the next (GIF's "restore to background",
    which Pillow's GIF writer takes from here; without it, it draws each frame over the one
    before, and transparent pixels show the frame before).
``info["description"]``, ``info["version"]``, ``info["extra_records"]``, ``info["qrv_header"]``
    the file's description (16 bytes), version word, extra records (32-byte bytes objects)
    and its whole 872-byte header (the header palette and reserved fields with them).
``info["qrv_palette"]``
    the frame's palette as the file holds it: 768 components, 0..63.

``im.draft("RGBA", None)`` makes the frames from the current one on RGBA images instead (index
0 fully transparent): Pillow's WebP and APNG writers need them (its WebP writer drops the
transparency of "P" frames; its APNG writer keeps one palette for every frame).
``im.durations(step)`` lists every frame's duration in milliseconds in steps of ``step``
milliseconds: Pillow's WebP and APNG writers take one duration for every frame unless given
a list, and its GIF writer cuts each frame's to whole hundredths, so
``duration=im.durations()`` (WebP, APNG) and ``duration=im.durations(10)`` (GIF) give the
timing of ``qrvtool export``. A frame the reader refuses raises qrv.Error (a ValueError) with
the reader's reason from ``seek`` (from ``Image.open`` for frame 0); a file of no frames is no
picture and is not recognised; a canvas Pillow would refuse as a decompression bomb (frames
far apart) raises ``PIL.Image.DecompressionBombError`` from ``Image.open``. ``close()``, the ``with`` block and the garbage collector
close the file.

Saving. ``im.save("out.qrv")`` writes one frame, ``im.save("out.qrv", save_all=True,
append_images=[...])`` every frame of the image and of the images appended. An image with
``info["frame_box"]`` (a frame of an opened sprite file, a copy of one, or an image given its
info) is cut to that box, widened to take in every pixel of it that is not transparent (index 0
in "P" and "L", alpha 0 otherwise); the box's origin moves with its top-left corner. Each frame
takes ``info["origin"]`` when it has one, else the bottom centre (-(width // 2), -height), as
``qrvtool pack`` does. Images in mode "P" keep their indices and palettes (8-bit components c
stored as c >> 2; a palette unchanged from ``info["qrv_palette"]`` as that holds it), as do
images in mode "L" with ``info["qrv_palette"]`` (``Image.fromarray`` of a frame's indices with
its info); images in other modes are quantised together to one palette with the quantiser of
``qrvtool pack`` (alpha below 128 becomes index 0). ``description``, ``version`` and
``extra_records`` come from the save's arguments, else from the first image's ``info``; the
header's other fields and palette from its ``info["qrv_header"]``. ``duration`` and ``loop``
are taken and left: a sprite file holds no timing (the viewer's speed key sets it). A sprite
file opened and saved with ``save_all`` gives the bytes ``qrv.save`` gives for it.
"""

from PIL import Image, ImageFile, ImagePalette, ImageSequence

import qrv

FORMAT = "QRV"

# The viewer's speed key 1: a frame every 8 retraces of 60 Hz.
_FRAME_SECONDS = 8 / 60


def _accept(prefix):
    return prefix[:3] == b"QRV"


def _start_ms(n, step=1):
    """Start of frame n in milliseconds, in whole steps, rounded down as qrvtool does."""
    return int(n * _FRAME_SECONDS * 1000 // step) * step


def _rgba_palette(rgb):
    """A 1024-byte RGBA palette of 768 8-bit components: entry 0 transparent."""
    rgba = bytearray(1024)
    rgba[0::4] = rgb[0::3]
    rgba[1::4] = rgb[1::3]
    rgba[2::4] = rgb[2::3]
    rgba[3::4] = b"\xff" * 256
    rgba[3] = 0
    return bytes(rgba)


def _check_canvas(width, height):
    """Refuses a canvas Pillow would refuse as a decompression bomb (twice
    Image.MAX_IMAGE_PIXELS; with no limit set, sides beyond Pillow's 32-bit ones) before any
    memory is taken for it: frames far apart make a canvas far larger than the file."""
    limit = Image.MAX_IMAGE_PIXELS
    if width >= 2**31 or height >= 2**31 or (limit and width * height > 2 * limit):
        raise Image.DecompressionBombError(
            f"the frames stand on a canvas of {width} x {height} pixels, more than "
            f"{2 * limit if limit else 'Pillow takes'}")


class QrvImageFile(ImageFile.ImageFile):
    """A sprite file opened by Pillow: one frame at a time on the animation's canvas."""

    format = FORMAT
    format_description = "QRV sprite file"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        try:
            self._sprite = qrv.open(self.fp)
        except qrv.Error as error:
            raise SyntaxError(str(error)) from error
        if len(self._sprite) == 0:
            self._sprite.close()
            raise SyntaxError("a sprite file of no frames holds no picture")
        self._boxes = self._sprite._reader.frame_boxes()
        left = top = right = bottom = None
        for box in self._boxes:
            if box is None or box[0] == 0 or box[1] == 0:
                continue
            width, height, x, y = box
            left = x if left is None else min(left, x)
            top = y if top is None else min(top, y)
            right = x + width if right is None else max(right, x + width)
            bottom = y + height if bottom is None else max(bottom, y + height)
        if left is None:  # no frame holds a pixel: one transparent pixel around the origin
            left, top, right, bottom = 0, 0, 1, 1
        self._corner = (left, top)
        self._canvas = (right - left, bottom - top)
        _check_canvas(*self._canvas)
        self._frame_mode = "P"
        self._frame_index = -1
        self.seek(0)

    @property
    def n_frames(self):
        """The number of frames in the file."""
        return len(self._sprite)

    @property
    def is_animated(self):
        """Whether the file has more than one frame."""
        return len(self._sprite) > 1

    def durations(self, step=1):
        """Every frame's duration in milliseconds, in whole steps of `step` milliseconds (10:
        GIF's hundredths of a second), spread so that the total time is right."""
        step = qrv._index(step, "step")
        if step < 1:
            raise ValueError(f"step must be 1 or more, not {step}")
        return [_start_ms(n + 1, step) - _start_ms(n, step) for n in range(self.n_frames)]

    def draft(self, mode, size):
        """``draft("RGBA", None)`` gives the frames as RGBA images from now on, ``draft("P",
        None)`` as palette images again; returns (mode, box of the canvas) when it changed."""
        if mode not in ("P", "RGBA") or mode == self._frame_mode:
            return None
        self._frame_mode = mode
        index, self._frame_index = self._frame_index, -1
        self.seek(index)
        return (mode, (0, 0) + self.size)

    def seek(self, frame):
        """Makes frame the current one; its palette, box and origin come with it."""
        if frame == self._frame_index or not self._seek_check(frame):
            return
        loaded = self._sprite[frame]
        self._frame_index = frame
        self._set_mode(self._frame_mode)
        self._size = self._canvas
        left = loaded.origin[0] - self._corner[0]
        top = loaded.origin[1] - self._corner[1]
        rgb = loaded.rgb_palette()
        if self._frame_mode == "P":
            self.palette = ImagePalette.raw("RGB", rgb)
            self.info["transparency"] = 0
        else:
            self.palette = None
            self._rgba = _rgba_palette(rgb)
            self.info.pop("transparency", None)
        header = self._sprite.header
        self.info.update({
            "frame_box": (left, top, left + loaded.width, top + loaded.height),
            "origin": loaded.origin,
            "duration": _start_ms(frame + 1) - _start_ms(frame),
            "loop": 0,
            "disposal": 2,
            "description": self._sprite.description,
            "version": self._sprite.version,
            "extra_records": self._sprite.extra_records,
            "qrv_header": header,
            "qrv_palette": loaded.palette,
        })
        self.tile = []
        self._draw(loaded)

    def _set_mode(self, mode):
        # Later Pillows keep the mode behind a property.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def tell(self):
        """The index of the current frame."""
        return self._frame_index

    def _draw(self, frame):
        # The frame is drawn on the canvas as soon as it is chosen: Pillow's writers read the
        # image of a frame an iterator has moved to without loading it.
        box = self.info["frame_box"]
        if (frame.width, frame.height) == self.size:
            picture = Image.frombytes("P", self.size, frame.pixels)
        else:
            picture = Image.new("P", self.size)
            if frame.width and frame.height:
                picture.paste(Image.frombytes("P", (frame.width, frame.height), frame.pixels),
                              box[:2])
        if self._frame_mode == "P":
            self.im = picture.im
        else:
            picture.putpalette(self._rgba, "RGBA")
            self.im = picture.convert("RGBA").im
        Image.Image.load(self)

    def _close_sprite(self):
        sprite = getattr(self, "_sprite", None)
        if sprite is not None:
            sprite.close()

    def close(self):
        """Closes the sprite file and the file Pillow opened; the image is unusable after."""
        self._close_sprite()
        super().close()

    def __exit__(self, *exc_info):
        self._close_sprite()
        return super().__exit__(*exc_info)

    def _close_fp(self):
        # What later Pillows call from close() and __exit__.
        self._close_sprite()
        parent = getattr(super(), "_close_fp", None)
        if parent is not None:
            parent()


def _frame_box(image):
    """The part of an image that is its frame, and whether that is its info["frame_box"]: the
    box widened to take in every pixel of the image that is not transparent, or, for an image
    without a box that lies in it (a crop of a frame, say), the whole image."""
    width, height = image.size
    box = image.info.get("frame_box")
    whole = (0, 0, width, height)
    if box is None:
        return whole, False
    left, top, right, bottom = (int(v) for v in box)
    empty = right <= left or bottom <= top
    if not empty and not (0 <= left < right <= width and 0 <= top < bottom <= height):
        return whole, False
    if image.mode in ("P", "L"):
        shown = image.getbbox()
    elif "A" in image.getbands():
        shown = image.getchannel("A").getbbox()
    else:
        shown = None
    if shown is None:
        return (left, top, right, bottom), True
    if empty:
        return shown, True
    return (min(left, shown[0]), min(top, shown[1]), max(right, shown[2]),
            max(bottom, shown[3])), True


def _six_bit(components):
    return bytes(c >> 2 for c in components[:768]).ljust(768, b"\0")


def _frame_of(image):
    """An image (one frame of it) as a qrv.Frame, or its RGBA bytes for quantising."""
    box, boxed = _frame_box(image)
    width, height = box[2] - box[0], box[3] - box[1]
    origin = image.info.get("origin")
    if origin is None:
        origin = (-(width // 2), -height)
    elif boxed:
        kept = image.info["frame_box"]
        origin = (origin[0] + box[0] - kept[0], origin[1] + box[1] - kept[1])
    if box != (0, 0) + image.size:
        image = image.crop(box)
    kept_palette = image.info.get("qrv_palette")
    if image.mode == "P":
        components = bytes((image.getpalette() or [])[:768]).ljust(768, b"\0")
        palette = _six_bit(components)
        if kept_palette is not None and \
                qrv.Frame(0, 0, palette=kept_palette).rgb_palette() == components:
            palette = kept_palette  # unchanged: as the file held it, above 63 too
        return qrv.Frame(width, height, image.tobytes(), origin=origin, palette=palette)
    if image.mode == "L" and kept_palette is not None:
        return qrv.Frame(width, height, image.tobytes(), origin=origin, palette=kept_palette)
    return (image.convert("RGBA").tobytes(), width, height, origin)


def _frames(images):
    """qrv.Frame objects of every image; those not in mode "P" quantised to one palette."""
    frames = [_frame_of(image) for image in images]
    pending = [i for i, frame in enumerate(frames) if isinstance(frame, tuple)]
    if pending:
        palette, indices = qrv.quantise([frames[i][:3] for i in pending])
        for i, data in zip(pending, indices):
            _, width, height, origin = frames[i]
            frames[i] = qrv.Frame(width, height, data, origin=origin, palette=palette)
    return frames


def _write(fp, images, encoderinfo):
    info = images[0].info if images else {}
    fields = {}
    for key in ("description", "version", "extra_records"):
        value = encoderinfo.get(key, info.get(key))
        if value is not None:
            fields[key] = value
    header = info.get("qrv_header")
    if header is not None:
        fields["header"] = header
    fp.write(qrv.to_bytes(_frames(images), **fields))


def _save(im, fp, filename):
    _write(fp, [im], im.encoderinfo)


def _save_all(im, fp, filename):
    images = []
    for source in [im] + list(im.encoderinfo.get("append_images", [])):
        current = source.tell()
        for frame in ImageSequence.Iterator(source):
            images.append(frame.copy())
        source.seek(current)
    _write(fp, images, im.encoderinfo)


def register():
    """Registers the format with Pillow: opening, saving, saving all frames, ".qrv"."""
    Image.register_open(FORMAT, QrvImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    Image.register_extension(FORMAT, ".qrv")
