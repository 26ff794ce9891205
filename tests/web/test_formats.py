#!/usr/bin/env python3
"""The workbench's export and pack (qrvtool compiled into the page) against the native
qrvtool, in headless Chromium under the page's Content-Security-Policy: for every file and
format, qrvWorkbench.exportFiles gives the very files `qrvtool export` writes, and
qrvWorkbench.pack the very sprite file `qrvtool pack` writes, with its exit status and lines;
where the command refuses, the page refuses with the command's words.

    python3 tests/web/test_formats.py [unittest options]

Needs the page (scripts/build-web.sh: build-web/site/, or QRV_WEB_SITE) and the native
qrvtool (build/qrvtool, or QRV_QRVTOOL_PATH). Ends with one line "web-formats: N passed,
N failed".
"""

import base64
import io
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser import run_counted, start_chromium  # noqa: E402
from csp_server import Server  # noqa: E402
from sprite_files import Frame, palette, sprite_file  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SITE = pathlib.Path(os.environ.get("QRV_WEB_SITE", ROOT / "build-web" / "site")).resolve()
QRVTOOL = pathlib.Path(os.environ.get("QRV_QRVTOOL_PATH", ROOT / "build" / "qrvtool")).resolve()
FORMATS = ("png", "sheet", "gif", "webp", "pcx")


def noise(width, height, seed, colours=256):
    rng = random.Random(seed)
    return bytes(rng.randrange(colours) for _ in range(width * height))


def export_fixtures():
    """The sprite files exported: name -> bytes."""
    rng = random.Random(7)
    return {
        "walk.qrv": (ROOT / "samples" / "walk.qrv").read_bytes(),
        # Frames of their own palettes and of the header's, the smallest, a row wider than
        # the screen, a column taller than it, and origins far off and at the 32-bit limits.
        "palettes.qrv": sprite_file([
            Frame(1, 1),
            Frame(3, 7, -1, -3, palette=palette(1)),
            Frame(641, 5, -320, 0, palette=palette(2)),
            Frame(7, 481, 0, -240),
            Frame(33, 17, -2**31, 2**31 - 1, palette=palette(3)),
            Frame(20, 20, 100000, -100000),
        ], header_palette=palette(4)),
        # Every colour, scattered: what compresses worst and quantises most.
        "noise.qrv": sprite_file([
            Frame(160, 120, -80, -120, pixels=noise(160, 120, 1)),
            Frame(97, 61, -48, -61, pixels=noise(97, 61, 2), palette=palette(5)),
            Frame(160, 120, -80, -120, pixels=noise(160, 120, 3, colours=16)),
        ]),
        # One frame; and many small ones that move (an animation's timing and canvas).
        "one.qrv": sprite_file([Frame(50, 40, -25, -40)]),
        "many.qrv": sprite_file([
            Frame(8 + i % 9, 6 + i % 7, -rng.randrange(-20, 20), -rng.randrange(-20, 20))
            for i in range(40)]),
        # Enough frames that the page exports PNG and PCX in shares on several workers.
        "long.qrv": long_file(150),
    }


def long_file(count):
    return sprite_file([
        Frame(5 + i % 23, 4 + i % 17, -i % 9, -i % 13, palette=palette(i % 4) if i % 5 else None)
        for i in range(count)], header_palette=palette(6))


def png_with_chunks(image, chunks):
    """`image` as PNG with the chunks (type, data) put before its IDAT."""
    out = io.BytesIO()
    image.save(out, "PNG")
    data = out.getvalue()
    at = data.index(b"IDAT") - 4
    extra = b"".join(struct.pack(">I", len(body)) + kind + body +
                     struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
                     for kind, body in chunks)
    return data[:at] + extra + data[at:]


def drawn(width, height, seed, colours=None, mode="RGBA"):
    """A picture as a modder draws one: true colour (with some transparent pixels), or of
    `colours` colours at most."""
    rng = random.Random(seed)
    image = Image.new(mode, (width, height))
    table = [(rng.randrange(256), rng.randrange(256), rng.randrange(256))
             for _ in range(colours or 1)]
    pixels = []
    for y in range(height):
        for x in range(width):
            rgb = table[rng.randrange(colours)] if colours else (
                (x * 5 + seed * 31) % 256, (y * 3 + x) % 256, rng.randrange(256))
            alpha = 0 if (x * 3 + y) % 11 == 0 else 255
            pixels.append(rgb + (alpha,) if mode == "RGBA" else rgb)
    image.putdata(pixels)
    return image


def as_png(image):
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def native(args, inputs):
    """qrvtool ARGS run natively in a folder holding `inputs` (name -> bytes), as the page
    runs it: (status, standard output and error, {name: bytes} of the folder out)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for name, data in inputs.items():
            (folder / name).write_bytes(data)
        (folder / "out").mkdir()
        result = subprocess.run([str(QRVTOOL), *args], cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        files = {p.name: p.read_bytes() for p in sorted((folder / "out").iterdir())}
    return result.returncode, result.stdout.decode("utf-8", "replace"), files


def native_export(name, data, fmt, frames=None, extra=()):
    args = ["export", name, "--format", fmt, "--output", "out", *extra]
    if frames:
        args += ["--frames", ",".join(str(f) for f in frames)]
    return native(args, {name: data})


class Page:
    """Chromium on a copy of the site, served under the page's policy."""

    def __init__(self):
        for needed in (SITE / "index.html", SITE / "qrvtool.wasm", QRVTOOL):
            if not needed.exists():
                raise RuntimeError(f"no {needed}: run scripts/build-web.sh and the native build")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-web-formats-"))
        self.root = self.work / "site"
        shutil.copytree(SITE, self.root)
        (self.root / "files").mkdir()
        self.server = Server(self.root)
        self.driver = start_chromium(["--headless=new", "--window-size=1200,900"], 120)

    def close(self):
        self.driver.quit()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def wait(self, script):
        return self.driver.execute_async_script(
            f"const done = arguments[0]; {script}.then(v => done({{value: v}}),"
            " e => done({error: String(e && e.message !== undefined ? e.message : e)}));")

    def open(self, name, data):
        (self.root / "files" / name).write_bytes(data)
        self.driver.get(f"{self.server.url}index.html?file=files/{name}")
        result = self.wait("qrvWorkbench.ready()")
        assert "error" not in result, result
        assert self.driver.execute_script("return qrvWorkbench.name();") == name

    def export(self, fmt, frames=None):
        """{"value": {name: bytes}} or {"error": message}."""
        result = self.wait(
            f"qrvWorkbench.exportFiles({json.dumps(fmt)}, {json.dumps(frames)}).then(files =>"
            " files.map(f => [f.name, btoa(Array.from(f.bytes, b => String.fromCharCode(b))"
            ".join(''))]))")
        if "value" in result:
            result["value"] = {name: base64.b64decode(data) for name, data in result["value"]}
        return result

    def pack(self, files):
        encoded = [[name, base64.b64encode(data).decode("ascii")] for name, data in files.items()]
        result = self.wait(
            f"qrvWorkbench.pack({json.dumps(encoded)}.map(([name, b]) => ({{name,"
            " bytes: Uint8Array.from(atob(b), c => c.charCodeAt(0))})))"
            ".then(r => ({name: r.name, status: r.status, messages: r.messages,"
            " bytes: r.bytes && btoa(Array.from(r.bytes, b => String.fromCharCode(b)).join(''))}))")
        assert "error" not in result, result
        value = result["value"]
        if value["bytes"]:
            value["bytes"] = base64.b64decode(value["bytes"])
        return value


page = None


def setUpModule():
    global page
    page = Page()


def tearDownModule():
    if page is not None:
        page.close()


class Export(unittest.TestCase):
    def check(self, name, data, fmt, frames=None):
        status, output, files = native_export(name, data, fmt, frames)
        got = page.export(fmt, frames)
        if status == 0:
            self.assertNotIn("error", got)
            self.assertTrue(files, "the command wrote files")
            self.assertEqual(sorted(got["value"]), sorted(files))
            for file_name, contents in files.items():
                self.assertEqual(got["value"][file_name], contents, file_name)
        else:
            self.assertNotIn("value", got, f"the command refused: {output}")
            self.assertIn(output.strip(), got["error"])

    def test_every_format_of_every_file_is_the_commands(self):
        for name, data in export_fixtures().items():
            page.open(name, data)
            for fmt in FORMATS:
                with self.subTest(name, format=fmt):
                    self.check(name, data, fmt)

    def test_long_files_export_in_shares_on_workers(self):
        data = export_fixtures()["long.qrv"]
        page.open("long.qrv", data)
        if page.driver.execute_script("return navigator.hardwareConcurrency;") < 2:
            self.skipTest("one core: the page exports in one run")
        del page.server.requests[:]
        for fmt in ("png", "pcx"):
            with self.subTest(format=fmt):
                self.check("long.qrv", data, fmt)
        # The workers, started for the first export, serve the next one too.
        asked = [r.split("?")[0].lstrip("/") for r in page.server.requests]
        self.assertIn("tools_worker.js", asked, "the shares ran on workers")
        # Another file of the same name opened in the same page: the workers export it, not
        # the copy of the first they kept.
        other = sprite_file([Frame(6 + i % 19, 3 + i % 11, i % 7, -i % 5) for i in range(130)],
                            header_palette=palette(2))
        opened = page.wait(
            f"qrvWorkbench.open('long.qrv', Uint8Array.from(atob("
            f"{json.dumps(base64.b64encode(other).decode('ascii'))}), c => c.charCodeAt(0)))")
        self.assertEqual(opened.get("value"), True, opened)
        with self.subTest("another file", format="png"):
            self.check("long.qrv", other, "png")

    def test_chosen_frames_are_the_commands(self):
        fixtures = export_fixtures()
        for name, frames in [("palettes.qrv", [1, 2, 5]), ("many.qrv", [0, 7, 8, 9, 39]),
                             ("noise.qrv", [2])]:
            page.open(name, fixtures[name])
            for fmt in FORMATS:
                with self.subTest(name, format=fmt, frames=frames):
                    self.check(name, fixtures[name], fmt, frames)

    def test_files_cut_short_export_as_the_command_exports_them(self):
        # Pixels cut short by the end of the file: the command writes the frame as it has it.
        # A frame header past the end: it writes the others and ends with status 2 and a line
        # naming the frame, which the page's refusal carries.
        whole = sprite_file([Frame(10, 10, -5, -10), Frame(30, 30, -15, -30)])
        # And in a file long enough to be exported in shares: one share fails, and the page
        # says what the command says of the whole export.
        long = long_file(120)
        long = long[:-(80 + 36 + 768) + 40]  # the last frame's header cut in two
        statuses = set()
        for name, data in [("cut_pixels.qrv", whole[:-100]), ("cut_header.qrv", whole[:-1000]),
                           ("long_cut.qrv", long)]:
            statuses.add(native_export(name, data, "png")[0])
            page.open(name, data)
            for fmt in FORMATS:
                with self.subTest(name, format=fmt):
                    self.check(name, data, fmt)
        self.assertEqual(statuses, {0, 2})


class Pack(unittest.TestCase):
    def check(self, files, expect_status=None):
        got = page.pack(files)
        status, output, written = native(["pack", *files, "--output", f"out/{got['name']}"],
                                         files)
        if expect_status is not None:
            self.assertEqual(status, expect_status, output)
        self.assertEqual((got["status"], got["messages"]), (status, output))
        self.assertEqual(got["bytes"], written.get(got["name"]) if status == 0 else None)
        return got

    def exported(self, name, fmt, frames=None, extra=()):
        status, output, files = native_export(name, export_fixtures()[name], fmt, frames, extra)
        self.assertEqual(status, 0, output)
        return files

    def test_what_export_wrote_packs_as_the_command_packs_it(self):
        page.open("walk.qrv", export_fixtures()["walk.qrv"])
        cases = [
            ("PNGs with origins", self.exported("palettes.qrv", "png", frames=[0, 1, 2, 3, 5])),
            ("PNGs of every colour", self.exported("noise.qrv", "png")),
            ("PCX files", self.exported("palettes.qrv", "pcx", frames=[0, 1, 4, 5])),
            ("PCX files of every colour", self.exported("noise.qrv", "pcx")),
            ("a sheet", self.exported("many.qrv", "sheet")),
            ("PNGs and PCX files together",
             {**self.exported("one.qrv", "png"), **self.exported("many.qrv", "pcx", [3, 4])}),
        ]
        for label, files in cases:
            with self.subTest(label):
                self.check(files, expect_status=0)

    def test_drawn_pictures_pack_as_the_command_packs_them(self):
        page.open("walk.qrv", export_fixtures()["walk.qrv"])
        grab = struct.pack(">ii", 12, 30)
        offs = struct.pack(">iiB", -7, -19, 0)
        cases = [
            # True colour: the quantiser chooses the palette; its inexact pixels are told.
            ("true colour", {f"hero_{k}.png": as_png(drawn(41, 37, k)) for k in range(3)}),
            ("true colour, many colours", {"big_1.png": as_png(drawn(120, 80, 9)),
                                           "big_2.png": as_png(drawn(100, 70, 10))}),
            ("few colours, no alpha", {f"flat_{k}.png": as_png(drawn(30, 20, k, 12, "RGB"))
                                       for k in range(2)}),
            ("origins in grAb and oFFs", {
                "anchored_1.png": png_with_chunks(drawn(24, 32, 1, 40), [(b"grAb", grab)]),
                "anchored_2.png": png_with_chunks(drawn(24, 32, 2, 40), [(b"oFFs", offs)]),
                "anchored_3.png": as_png(drawn(24, 32, 3, 40))}),
            ("an indexed PNG", {"indexed.png": as_png(drawn(16, 16, 4, 20).convert("P"))}),
        ]
        for label, files in cases:
            with self.subTest(label):
                self.check(files, expect_status=0)

    def test_files_pack_refuses_are_refused_with_its_words(self):
        page.open("walk.qrv", export_fixtures()["walk.qrv"])
        good = as_png(drawn(10, 10, 1, 5))
        sheet = self.exported("one.qrv", "sheet")
        json_name = next(n for n in sheet if n.endswith(".json"))
        cases = [
            ("a PNG cut short", {"cut.png": good[:len(good) // 2]}),
            ("no picture at all", {"text.png": b"hello, this is no picture\n"}),
            ("a sheet without its image", {json_name: sheet[json_name]}),
            ("one bad among good ones", {"a_1.png": good, "a_2.png": b"\x89PNG\r\n\x1a\n"}),
        ]
        for label, files in cases:
            with self.subTest(label):
                got = self.check(files)
                self.assertNotEqual(got["status"], 0)
                self.assertTrue(got["messages"].strip(), "the refusal is told")


if __name__ == "__main__":
    run_counted("web-formats")
