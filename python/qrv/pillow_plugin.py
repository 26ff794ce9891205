"""Sprite files as one of Pillow's formats; `import qrv` registers it when Pillow is installed.

Opening: ``PIL.Image.open`` knows a sprite file by its first bytes ("QRV"), whatever its name.
The image is frame 0, in mode "P" with the frame's palette as 8-bit RGB (each 6-bit v shown as
``(v << 2) | (v >> 4)``) and ``info["transparency"] = 0``; ``info["origin"]`` is the frame's
origin offset (x, y). ``n_frames``, ``is_animated``, ``seek()`` and ``tell()`` reach the other
frames, and ``PIL.ImageSequence.Iterator`` goes through all of them. Frames keep their own
sizes: after ``seek(n)``, ``size``, the palette and ``info["origin"]`` are those of frame n,
as with Pillow's other formats whose frames differ in size. A frame the reader refuses raises
qrv.Error (a ValueError) with the reader's reason from ``seek`` (from ``Image.open`` for frame
0); a file of no frames is no picture and is not recognised.

Saving: ``im.save("out.qrv")`` writes one frame, ``im.save("out.qrv", save_all=True,
append_images=[...])`` every frame of the image and of the images appended. Each frame takes
``info["origin"]`` when it has one, else the bottom centre (-(width // 2), -height), as
``qrvtool pack`` does. Images in mode "P" keep their indices and palettes (8-bit components
c stored as c >> 2); images in other modes are quantised together to one palette with the
quantiser of ``qrvtool pack`` (alpha below 128 becomes index 0). ``description=b"..."`` sets
the file's description.
"""

from PIL import Image, ImageFile, ImagePalette, ImageSequence

import qrv

FORMAT = "QRV"


def _accept(prefix):
    return prefix[:3] == b"QRV"


class QrvImageFile(ImageFile.ImageFile):
    """A sprite file opened by Pillow: one frame at a time, in mode "P"."""

    format = FORMAT
    format_description = "QRV sprite file"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        try:
            self._sprite = qrv.open(self.fp)
        except qrv.Error as error:
            raise SyntaxError(str(error)) from error
        if len(self._sprite) == 0:
            raise SyntaxError("a sprite file of no frames holds no picture")
        self._frame_index = -1
        self._pending = None
        self.seek(0)

    @property
    def n_frames(self):
        """The number of frames in the file."""
        return len(self._sprite)

    @property
    def is_animated(self):
        """Whether the file has more than one frame."""
        return len(self._sprite) > 1

    def seek(self, frame):
        """Makes frame the current one; its size, palette and origin come with it."""
        if not self._seek_check(frame):
            return
        loaded = self._sprite[frame]
        self._frame_index = frame
        self._pending = loaded
        self._set_mode("P")
        self._size = (loaded.width, loaded.height)
        self.palette = ImagePalette.raw("RGB", loaded.rgb_palette())
        self.info["transparency"] = 0
        self.info["origin"] = loaded.origin
        self.tile = []
        self.im = None

    def _set_mode(self, mode):
        # Later Pillows keep the mode behind a property.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def tell(self):
        """The index of the current frame."""
        return self._frame_index

    def load(self):
        """Puts the current frame's pixels and palette in the image."""
        if self._pending is not None:
            frame, self._pending = self._pending, None
            self.im = Image.core.new("P", self.size)
            if frame.width and frame.height:
                self.frombytes(frame.pixels)
        return Image.Image.load(self)


def _frame_of(image):
    """An image (one frame of it) as a qrv.Frame, or its RGBA bytes for quantising."""
    width, height = image.size
    origin = image.info.get("origin")
    origin = tuple(origin) if origin is not None else (-(width // 2), -height)
    if image.mode == "P":
        components = image.getpalette() or []
        palette = bytes(c >> 2 for c in components[:768]).ljust(768, b"\0")
        return qrv.Frame(width, height, image.tobytes(), origin=origin, palette=palette)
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
    fp.write(qrv.to_bytes(_frames(images), description=encoderinfo.get("description")))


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
