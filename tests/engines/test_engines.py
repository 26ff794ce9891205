#!/usr/bin/env python3
"""Sprite sheets of `qrvtool export --format sheet` in game engines, each loading them with its
own loader, and sprite files imported straight into Godot.

In headless Chromium: PixiJS 8 and 7 (given only the first sheet: they load the others from
meta.related_multi_packs), Phaser 4 and 3 and melonJS 18 read the default sheet (melonJS and
Phaser the array layout too), placing each frame by the sheet's anchor or pivot; Excalibur with
its Aseprite plugin, kaplay's loadAseprite, Phaser's load.aseprite (4 and 3) and melonJS read
`--layout aseprite` and centre each frame, a whole cell of the animation's common canvas, on its point.
pygame blits each frame of the default sheet at the point plus its whole-pixel origin (and, as
a game that takes the fraction would, at the point minus pivot x size, cut to whole pixels).
Godot 3 under Xvfb imports the sprite file itself through the project's import plugin, in a
project made here, and draws an AnimatedSprite of each frame on its point
(tests/engines/godot/draw.gd).

Every frame is drawn on a point, and the canvas must equal, pixel for pixel, the picture the
viewer shows of each frame with its crosshair on that point: the frame's pixels with the origin
offset from the point, colour 0 transparent. The expected picture is computed from the sprite
file itself, and for some files it is also the native viewer's own headless capture: each
frame drawn alone on the viewer's crosshair must give, laid over the viewer's screen without
the frame, the viewer's screen with it.

    python3 tests/engines/test_engines.py [unittest options]

Needs qrvtool and QRVVIEW (build/, or QRV_QRVTOOL_PATH and QRV_QRVVIEW_PATH), the engines at
the versions pinned in tests/node/package.json, installed by scripts/setup-node.sh into
build-node/ (or QRV_NODE_MODULES), Debian's python3-pygame, and godot3 and xvfb-run (QRV_GODOT
names another Godot 3).
Ends with one line "engines: N passed, N failed".
"""

import base64
import functools
import http.server
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "web"))
from browser import run_counted, start_chromium  # noqa: E402
from sprite_files import Frame, palette, sprite_file  # noqa: E402

QRVTOOL = pathlib.Path(os.environ.get("QRV_QRVTOOL_PATH", ROOT / "build" / "qrvtool"))
QRVVIEW = pathlib.Path(os.environ.get("QRV_QRVVIEW_PATH", ROOT / "build" / "QRVVIEW"))
SCREEN = (640, 480)
CROSSHAIR = (320, 240)  # where the viewer draws a frame's origin
NODE_MODULES = pathlib.Path(os.environ.get("QRV_NODE_MODULES",
                                           ROOT / "build-node" / "node_modules"))
ENGINE_FILES = {
    "pixi.min.js": NODE_MODULES / "pixi.js" / "dist" / "pixi.min.js",
    "phaser.min.js": NODE_MODULES / "phaser" / "dist" / "phaser.min.js",
    # The major versions before, installed under aliases.
    "pixi7.min.js": NODE_MODULES / "pixi.js-v7" / "dist" / "pixi.min.js",
    "phaser3.min.js": NODE_MODULES / "phaser-v3" / "dist" / "phaser.min.js",
    "melonjs.mjs": NODE_MODULES / "melonjs" / "build" / "index.js",
    "excalibur.min.js": NODE_MODULES / "excalibur" / "build" / "dist" / "excalibur.min.js",
    "excalibur-aseprite.min.js": (NODE_MODULES / "@excaliburjs" / "plugin-aseprite" / "build"
                                  / "umd" / "excalibur-aseprite.min.js"),
    "kaplay.js": NODE_MODULES / "kaplay" / "dist" / "kaplay.js",
}


def read_sprite_file(data):
    """The frames of a sprite file as the viewer draws them: (width, height, origin x, origin y,
    pixels, palette of 768 bytes of 0..63), the header palette where a frame has none."""
    count, = struct.unpack_from("<i", data, 24)
    header_palette = data[28:28 + 768]
    frames = []
    for i in range(count):
        at, = struct.unpack_from("<I", data, 872 + 4 * i)
        width, height, origin_x, origin_y, palette_at = struct.unpack_from("<4iI", data, at)
        pixels = data[at + 80:at + 80 + width * height]
        own = data[palette_at:palette_at + 768] if palette_at else header_palette
        frames.append((width, height, origin_x, origin_y, pixels, own))
    return frames


def expand(value):
    """A 6-bit palette component as 8 bits, as the sheet's PNG holds it."""
    value = min(value, 63)
    return (value << 2) | (value >> 4)


def layout_of(frames, row_width=1000, gap=2):
    """Where each frame's top-left corner goes on the canvas: rows left to right, `gap` pixels
    apart, so no frame can cover another's place. Answers the corners and the canvas size."""
    corners, x, y, row_height, width = [], gap, gap, 0, 0
    for w, h, *_ in frames:
        if x + w + gap > row_width and x > gap:
            x, y, row_height = gap, y + row_height + gap, 0
        corners.append((x, y))
        width = max(width, x + w + gap)
        row_height = max(row_height, h)
        x += w + gap
    return corners, width, y + row_height + gap


def viewer_picture(frames, corners, width, height):
    """Each frame with its top-left at its corner, index 0 transparent, as RGBA."""
    canvas = bytearray(4 * width * height)
    for (w, h, _ox, _oy, pixels, colours), (cx, cy) in zip(frames, corners):
        for y in range(h):
            for x in range(w):
                index = pixels[y * w + x]
                if index == 0:
                    continue
                at = 4 * ((cy + y) * width + cx + x)
                canvas[at:at + 4] = bytes(expand(c) for c in colours[3 * index:3 * index + 3]) + b"\xff"
    return canvas


def viewer_captures(data, count):
    """The native viewer's headless pictures of frames 0..count-1 of a sprite file (Space steps
    to the next frame), as 640x480 RGB."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "walk.qrv").write_bytes(data)
        keys = ["Space"] * (count - 1) + ["Esc"]
        env = dict(os.environ, QRV_DISPLAY="headless", QRV_KEYS=",".join(keys),
                   QRV_CAPTURE=str(folder))
        subprocess.run([str(QRVVIEW), "walk.qrv"], cwd=folder, env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        shots = sorted(folder.glob("*.png"))[:count]
        assert len(shots) == count, shots
        return [Image.open(p).convert("RGB").tobytes() for p in shots]


def without_pixels(data):
    """The same sprite file with every frame's pixels made 0: the viewer's screen without them."""
    out = bytearray(data)
    count, = struct.unpack_from("<i", data, 24)
    for i in range(count):
        at, = struct.unpack_from("<I", data, 872 + 4 * i)
        width, height = struct.unpack_from("<2i", data, at)
        out[at + 80:at + 80 + width * height] = bytes(width * height)
    return bytes(out)


def as_viewer_shows(rgba, background):
    """An engine's 640x480 RGBA picture laid over the viewer's screen without the frame: each
    opaque pixel as the viewer shows its colour (the palette's 6 bits halved to 5, each shown as
    (v << 3) | (v >> 2)); a transparent one shows the screen behind."""
    out = bytearray(background)
    for i in range(SCREEN[0] * SCREEN[1]):
        alpha = rgba[4 * i + 3]
        if alpha == 0:
            continue
        assert alpha == 255, f"pixel {i} half transparent: {alpha}"
        for c in range(3):
            v = rgba[4 * i + c] >> 3
            out[3 * i + c] = (v << 3) | (v >> 2)
    return bytes(out)


def differences(actual, expected, frames, corners, width):
    """Empty when the pictures match (a transparent pixel only has to be transparent), else
    which frames differ and where."""
    if len(actual) != len(expected):
        return [f"canvas of {len(actual)} bytes, expected {len(expected)}"]
    wrong = [i for i in range(0, len(expected), 4)
             if not (actual[i + 3] == 0 and expected[i + 3] == 0)
             and actual[i:i + 4] != expected[i:i + 4]]
    if not wrong:
        return []
    report = []
    for k, ((w, h, ox, oy, *_), (cx, cy)) in enumerate(zip(frames, corners)):
        inside = [i for i in wrong if cx <= (i // 4) % width < cx + w and cy <= (i // 4) // width < cy + h]
        if inside:
            p = inside[0] // 4
            report.append(f"frame {k} ({w} x {h}, origin {ox}, {oy}): {len(inside)} pixels differ,"
                          f" the first at ({p % width - cx}, {p // width - cy}):"
                          f" {tuple(actual[inside[0]:inside[0] + 4])} against"
                          f" {tuple(expected[inside[0]:inside[0] + 4])}")
    outside = len(wrong) - sum(int(r.split(": ")[1].split()[0]) for r in report)
    if outside:
        report.append(f"{outside} pixels outside every frame's place are drawn")
    return report


def made_frames(seed_palettes):
    """Odd sizes and origins of both signs (the origin inside, left of, right of, above and
    below the frame); `seed_palettes`: whether some frames have palettes of their own."""
    shapes = [(1, 1, 0, 0), (3, 7, -1, -3), (33, 17, -16, -8), (5, 9, 4, 2), (17, 3, -20, 5),
             (9, 9, 7, -12), (31, 15, 0, -15), (2, 13, -1, 13), (7, 1, -7, -1), (11, 5, 3, -40)]
    frames = []
    for k, (w, h, ox, oy) in enumerate(shapes):
        own = palette(k + 1) if seed_palettes and k % 3 == 1 else None
        frames.append(Frame(w, h, ox, oy, palette=own))
    return frames


def many_frames():
    """600 frames of 3 x 5, of 8 origins, all on the header palette."""
    origins = [(-1, -5), (0, 0), (2, -1), (-4, 3), (1, 6), (-3, -2), (5, 5), (-1, -9)]
    return [Frame(3, 5, *origins[k % 8],
                  pixels=bytes((k + 5 * y + x) % 255 + 1 if (x + y + k) % 4 else 0
                               for y in range(5) for x in range(3)))
            for k in range(600)]


# name: (sprite file bytes or None for the sample, export options, sheets expected; the same
# two for the Aseprite layout, whose cells are the whole common canvas). None for the sheets
# expected: more than one.
CASES = {
    "sample": (None, [], 1, [], 1),
    "sample_sheets": (None, ["--max-width", "100", "--max-height", "100"], 5,
                      ["--max-width", "200", "--max-height", "400"], 2),
    "made_own_palettes": (sprite_file(made_frames(True)), [], 1, [], 1),
    "made_one_palette_sheets": (sprite_file(made_frames(False)),
                                ["--max-width", "40", "--max-height", "30"], None,
                                ["--max-width", "90", "--max-height", "170"], None),
    "made_own_palettes_sheets": (sprite_file(made_frames(True)),
                                 ["--max-width", "40", "--max-height", "30"], None,
                                 ["--max-width", "90", "--max-height", "170"], None),
    "many_600_frames_3_sheets": (sprite_file(many_frames()),
                                 ["--max-width", "200", "--max-height", "24"], 3,
                                 ["--max-width", "1000", "--max-height", "100"], 3),
}


def case_bytes(case):
    return CASES[case][0] or (ROOT / "samples" / "walk.qrv").read_bytes()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".mjs": "text/javascript",
                      ".json": "application/json"}

    def log_message(self, *args):
        pass


class Browser:
    """Headless Chromium and a file server on 127.0.0.1 for one folder."""

    def __init__(self, root):
        handler = functools.partial(_QuietHandler, directory=str(root))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        host, port = self.httpd.server_address
        self.url = f"http://{host}:{port}/"
        # WebGL without a GPU: ANGLE on the SwiftShader software rasteriser.
        self.driver = start_chromium(
            ["--headless", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
            script_timeout=120)

    def run(self, call, page="engines.html"):
        """Opens the page afresh and awaits `call`, a promise of the page's script."""
        self.driver.get(self.url + page)
        result = self.driver.execute_async_script(
            f"const done = arguments[0]; Promise.resolve().then(() => {call}).then("
            "v => done({value: v}), e => done({error: String(e && e.stack || e)}));")
        if "error" in result:
            log = "\n".join(entry["message"] for entry in self.driver.get_log("browser"))
            raise AssertionError(f"{result['error']}\n{log}")
        return result["value"]

    def close(self):
        self.driver.quit()
        self.httpd.shutdown()
        self.httpd.server_close()


work = None
browser = None


def setUpModule():
    global work, browser
    for program in (QRVTOOL, QRVVIEW):
        if not program.is_file():
            raise RuntimeError(f"no {program}: build first")
    for name, path in ENGINE_FILES.items():
        if not path.is_file():
            raise RuntimeError(f"no {path}: scripts/setup-node.sh installs the engines")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-engines-"))
    (work / "lib").mkdir()
    for name, path in ENGINE_FILES.items():
        shutil.copy(path, work / "lib" / name)
    for name in ("engines.html", "engines-previous.html", "engines.js"):
        shutil.copy(HERE / name, work / name)
    browser = Browser(work)


def tearDownModule():
    if browser is not None:
        browser.close()
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)


def export(case, layout="hash"):
    """Exports the case's sprite file in `layout` into its own folder; answers the folder's
    name, the frames as the viewer draws them, the sheets' file names in order and where each
    frame is: its name, its sheet and its place in that sheet."""
    data, options, sheets, aseprite_options, aseprite_sheets = CASES[case]
    if layout == "aseprite":
        options, sheets = aseprite_options, aseprite_sheets
    folder = f"{case}_{layout}"
    data = case_bytes(case)
    (work / folder).mkdir(exist_ok=True)
    source = work / folder / "walk.qrv"
    source.write_bytes(data)
    run = subprocess.run([str(QRVTOOL), "export", str(source), "-o", str(work / folder),
                          "--format", "sheet", "--layout", layout, *options],
                         capture_output=True, text=True)
    assert run.returncode == 0 and run.stderr == "", run.stderr
    jsons = sorted(p.name for p in (work / folder).glob("walk_*.json"))
    if sheets is not None:
        assert len(jsons) == sheets, jsons
    else:
        assert len(jsons) > 1, jsons
    # The frames are written in order, sheet after sheet.
    places = []
    for number, name in enumerate(jsons):
        listed = json.loads((work / folder / name).read_text())["frames"]
        count = len(listed)
        places += [(number, index) for index in range(count)]
    frames = read_sprite_file(data)
    assert len(places) == len(frames), (len(places), len(frames))
    return folder, frames, jsons, places


def sheet_arguments(folder, jsons):
    return json.dumps([{"json": f"{folder}/{j}", "png": f"{folder}/{j[:-5]}.png", "name": j[:-5]}
                       for j in jsons])


# engine: (the layouts it reads, its call with {sheets}, {points}, {width}, {height}); PixiJS
# and Phaser also by their previous major versions, on a page of their own (PREVIOUS).
ENGINES = {
    "pixi": (("hash",), "drawWithPixi('{first}', {points}, 'walk', {width}, {height})"),
    "pixi7": (("hash",), "drawWithPixi7('{first}', {points}, 'walk', {width}, {height})"),
    "phaser": (("hash", "array"), "drawWithPhaser({sheets}, {points}, {width}, {height})"),
    "phaser3": (("hash", "array"), "drawWithPhaser({sheets}, {points}, {width}, {height})"),
    "melon": (("hash", "array", "aseprite"),
              "drawWithMelon({sheets}, {points}, {width}, {height}, {aseprite})"),
    "excalibur": (("aseprite",),
                  "drawWithExcalibur({sheets}, {points}, {width}, {height}, 'walk')"),
    "kaplay": (("aseprite",), "drawWithKaplay({sheets}, {points}, {width}, {height})"),
    "phaser_aseprite": (("aseprite",),
                        "drawWithPhaserAseprite({sheets}, {points}, {width}, {height})"),
    "phaser3_aseprite": (("aseprite",),
                         "drawWithPhaserAseprite({sheets}, {points}, {width}, {height})"),
}
# The engines whose version the page reports: the major version each must be.
VERSIONS = {"pixi": "8.", "pixi7": "7.", "phaser": "4.", "phaser3": "3.", "phaser_aseprite": "4.",
            "phaser3_aseprite": "3."}
PREVIOUS = {"pixi7", "phaser3", "phaser3_aseprite"}
# Phaser 3's camera puts the centre of a game of odd width or height on a whole pixel, rounding
# half a pixel up: with pixelArt (roundPixels) everything, an image at (0, 0) too, lands a
# pixel right or down, whatever the sheet says. These draw on a canvas one pixel larger where a
# side is odd, as such a game must be.
EVEN_CANVAS = {"phaser3", "phaser3_aseprite"}


def draw(engine, case, layout, points_of):
    """Exports the case and has the engine draw every frame on the point `points_of` gives for
    frame k (from its frame); answers the engine's result and the export's frames."""
    folder, frames, jsons, places = export(case, layout)
    points, width, height = points_of(frames)
    if engine in EVEN_CANVAS:
        width, height = width + width % 2, height + height % 2
    named = [{"name": f"walk_{k:04d}", "sheet": places[k][0], "index": places[k][1],
              "x": x, "y": y} for k, (x, y) in enumerate(points)]
    call = ENGINES[engine][1].format(first=f"{folder}/{jsons[0]}",
                                     sheets=sheet_arguments(folder, jsons),
                                     points=json.dumps(named), width=width, height=height,
                                     aseprite=str(layout == "aseprite").lower())
    result = browser.run(call, "engines-previous.html" if engine in PREVIOUS else "engines.html")
    if engine in VERSIONS:
        assert result["version"].startswith(VERSIONS[engine]), (engine, result["version"])
    result["jsons"] = jsons
    return result, frames, width, height


def check_durations(test, durations, frames):
    """The animation's durations at the default rate, the viewer's speed key 1 (a frame every
    8 retraces of 60 Hz): whole milliseconds that never drift, the first n frames lasting
    n * 8000 / 60 ms, cut down."""
    test.assertEqual(len(durations), len(frames))
    for n in range(len(durations) + 1):
        test.assertEqual(sum(durations[:n]), n * 8000 // 60, n)


class EngineTest(unittest.TestCase):
    def check(self, engine, case, layout):
        def points_of(frames):
            # The point the frame is drawn at: its crosshair, from which the origin offset
            # leads to the frame's top-left corner.
            corners, width, height = layout_of(frames)
            return [(cx - f[2], cy - f[3]) for f, (cx, cy) in zip(frames, corners)], width, height

        result, frames, width, height = draw(engine, case, layout, points_of)
        corners, _, _ = layout_of(frames)
        if engine in ("pixi", "pixi7"):
            # The animation, from every sheet in turn, names every frame in order.
            self.assertEqual(result["animation"], [f"walk_{k:04d}" for k in range(len(frames))])
        if "durations" in result:
            check_durations(self, result["durations"], frames)
        self.assertTrue(result["renderer"].lower().startswith("webgl"), result["renderer"])
        self.assertEqual(result["sheets"], len(result["jsons"]))
        self.assertEqual(result["missing"], [])
        # Every name is a frame of its own: none collide across the sheets.
        self.assertEqual(result["textures"], len(frames))
        actual = base64.b64decode(result["pixels"])
        expected = viewer_picture(frames, corners, width, height)
        self.assertEqual(differences(actual, expected, frames, corners, width), [])


@functools.lru_cache(maxsize=None)
def viewer_pictures(case):
    """The viewer's captures of every frame of the case, and of its screens without them."""
    data = case_bytes(case)
    count = len(read_sprite_file(data))
    return viewer_captures(data, count), viewer_captures(without_pixels(data), count)


def compare_with_viewer(test, case, frames, canvas, width, cells):
    """Each cell of `canvas` (RGBA, `width` wide) holds one frame drawn on that cell's crosshair:
    laid over the viewer's screen without the frame, it must be the viewer's screen with it."""
    captures, backgrounds = viewer_pictures(case)
    for k, (x, y) in enumerate(cells):
        with test.subTest(frame=k):
            screen = b"".join(canvas[4 * ((y + row) * width + x):
                                     4 * ((y + row) * width + x + SCREEN[0])]
                              for row in range(SCREEN[1]))
            shown = as_viewer_shows(screen, backgrounds[k])
            wrong = [i for i in range(0, len(shown), 3) if shown[i:i + 3] != captures[k][i:i + 3]]
            if wrong:
                test.fail(f"{len(wrong)} pixels differ from the viewer's, the first at"
                          f" ({wrong[0] // 3 % SCREEN[0]}, {wrong[0] // 3 // SCREEN[0]})")
            # A frame with pixels is there at all: the viewer's picture is not its background.
            if any(frames[k][4]):
                test.assertTrue(captures[k] != backgrounds[k], "the viewer shows no frame")


def screens_of(frames, columns=4):
    """Each frame alone on a screen of its own, its point on that screen's crosshair."""
    width, height = columns * SCREEN[0], -(-len(frames) // columns) * SCREEN[1]
    cells = [((k % columns) * SCREEN[0], (k // columns) * SCREEN[1]) for k in range(len(frames))]
    return cells, width, height


class ViewerTest(unittest.TestCase):
    def check(self, engine, case, layout):
        def points_of(frames):
            cells, width, height = screens_of(frames)
            return [(x + CROSSHAIR[0], y + CROSSHAIR[1]) for x, y in cells], width, height

        result, frames, width, height = draw(engine, case, layout, points_of)
        self.assertEqual(result["missing"], [])
        cells, _, _ = screens_of(frames)
        compare_with_viewer(self, case, frames, base64.b64decode(result["pixels"]), width, cells)


class PygameTest(unittest.TestCase):
    """pygame blits at whole pixels: each frame at the point plus its origin, the README's one
    line; and at the point minus pivot x size, which pygame cuts to whole pixels, as a game
    that takes the fraction would."""

    def check(self, case, by):
        os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
        os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
        import pygame  # noqa: E402 (needs the settings above)
        pygame.display.init()
        pygame.display.set_mode((1, 1))
        folder, frames, jsons, _ = export(case)
        corners, width, height = layout_of(frames)
        sheets, entries = [], {}
        for name in jsons:
            document = json.loads((work / folder / name).read_text())
            sheets.append(pygame.image.load(str(work / folder / document["meta"]["image"]))
                          .convert_alpha())
            for key, entry in document["frames"].items():
                entries[key] = (len(sheets) - 1, entry)
        screen = pygame.Surface((width, height), pygame.SRCALPHA)
        screen.fill((0, 0, 0, 0))
        for k, (f, (cx, cy)) in enumerate(zip(frames, corners)):
            x, y = cx - f[2], cy - f[3]  # the point
            sheet, entry = entries[f"walk_{k:04d}"]
            r, o, p = entry["frame"], entry["origin"], entry["pivot"]
            if by == "origin":
                screen.blit(sheets[sheet], (x + o["x"], y + o["y"]), (r["x"], r["y"], r["w"], r["h"]))
            else:
                screen.blit(sheets[sheet], (x - p["x"] * r["w"], y - p["y"] * r["h"]),
                            (r["x"], r["y"], r["w"], r["h"]))
        actual = pygame.image.tostring(screen, "RGBA")
        pygame.display.quit()
        expected = viewer_picture(frames, corners, width, height)
        self.assertEqual(differences(actual, expected, frames, corners, width), [])


GODOT = os.environ.get("QRV_GODOT", "godot3")
PLUGIN = ROOT / "godot" / "addons" / "qrv_sprites"
PROJECT = """config_version=4

[application]

config/name="Sprite files imported"

[editor_plugins]

enabled=PoolStringArray( "qrv_sprites" )

[rendering]

quality/driver/driver_name="GLES2"
"""
# Import settings written before the first import, which Godot then imports with.
IMPORT_SETTINGS = """[remap]

importer="qrv_sprites.sprite_file"
type="SpriteFrames"

[deps]

source_file="res://{name}"

[params]

{params}
"""


def _with_int(data, at, value):
    out = bytearray(data)
    struct.pack_into("<i", out, at, value)
    return bytes(out)


def broken_files():
    """name: (sprite file bytes, the words of the reason the importer gives)."""
    good = sprite_file([Frame(5, 4, -2, -3), Frame(3, 3, 1, 1, palette=palette(7))])
    first = struct.unpack_from("<i", good, 872)[0]
    second = struct.unpack_from("<i", good, 876)[0]
    return {
        "not_a_sprite_file": (b"QRX" + good[3:], "does not begin with QRV"),
        "short": (good[:600], "shorter than a sprite header"),
        "table_past_the_end": (_with_int(good, 24, 100000), "frame table runs past the end"),
        "negative_count": (_with_int(good, 24, -1), "is negative"),
        "extra_records_outside": (_with_int(_with_int(good, 796, 3), 804, len(good) - 10),
                                  "extra records"),
        "header_outside": (_with_int(good, 876, len(good) - 40), "frame 1: its header"),
        "negative_size": (_with_int(good, first, -5), "frame 0: a negative size"),
        "pixels_past_the_end": (_with_int(good, first + 4, 1 << 30), "run past the end"),
        "huge_size": (_with_int(_with_int(good, first, 1 << 30), first + 4, 1 << 30),
                      "run past the end"),
        "palette_outside": (_with_int(good, second + 16, len(good) - 100), "frame 1: its palette"),
        "canvas_too_large": (_with_int(good, first + 8, -(1 << 30)), "common canvas"),
    }


class GodotRun:
    """One Godot project made here: the plugin, every case's sprite file, the broken files; the
    editor imports them, then one run draws every job, each a picture saved by Godot."""

    def __init__(self):
        self.project = work / "godot"
        # A fresh project each time: a run whose set-up failed leaves its folder behind.
        shutil.rmtree(self.project, ignore_errors=True)
        (self.project / "addons").mkdir(parents=True)
        shutil.copytree(PLUGIN, self.project / "addons" / "qrv_sprites")
        shutil.copy(HERE / "godot" / "draw.gd", self.project / "draw.gd")
        (self.project / "project.godot").write_text(PROJECT)
        self.frames = {}
        for case in CASES:
            data = case_bytes(case)
            (self.project / f"{case}.qrv").write_bytes(data)
            self.frames[case] = read_sprite_file(data)
        # The sample again at another rate, and the 600 frames on small atlas pages.
        (self.project / "fast.qrv").write_bytes(case_bytes("sample"))
        (self.project / "fast.qrv.import").write_text(
            IMPORT_SETTINGS.format(name="fast.qrv", params="fps=12.5\natlas_size=4096"))
        (self.project / "paged.qrv").write_bytes(case_bytes("many_600_frames_3_sheets"))
        (self.project / "paged.qrv.import").write_text(
            IMPORT_SETTINGS.format(name="paged.qrv", params="fps=7.5\natlas_size=64"))
        self.frames["paged"] = self.frames["many_600_frames_3_sheets"]
        # Empty frames among others: each a transparent canvas, in its place in the animation.
        empty = sprite_file([Frame(5, 4, -2, -3), Frame(0, 7), Frame(3, 3, 1, 1, palette=palette(4)),
                             Frame(6, 0, -9, -9), Frame(1, 1, 0, 0)])
        (self.project / "empty_frames.qrv").write_bytes(empty)
        self.frames["empty_frames"] = read_sprite_file(empty)
        self.broken = broken_files()
        for name, (data, _) in self.broken.items():
            (self.project / f"broken_{name}.qrv").write_bytes(data)
        self.import_log = self.godot("--editor", "--quit")
        self.jobs = []
        for case in list(CASES) + ["paged", "empty_frames"]:
            corners, width, height = layout_of(self.frames[case])
            points = [(cx - f[2], cy - f[3]) for f, (cx, cy) in zip(self.frames[case], corners)]
            self.add_job(case, "layout", points, width, height)
        for case in ("sample", "made_own_palettes_sheets"):
            cells, width, height = screens_of(self.frames[case])
            self.add_job(case, "screens", [(x + CROSSHAIR[0], y + CROSSHAIR[1]) for x, y in cells],
                         width, height)
        self.add_job("fast", "layout", [(100, 100)], 200, 200)
        (self.project / "draw.json").write_text(json.dumps({
            "jobs": self.jobs,
            "refused": [f"res://broken_{name}.qrv" for name in self.broken]}))
        self.draw_log = self.godot("--script", "res://draw.gd")
        answer = self.project / "drawn.json"
        assert answer.is_file(), self.draw_log
        self.drawn = json.loads(answer.read_text())

    def add_job(self, case, kind, points, width, height):
        self.jobs.append({"case": case, "kind": kind, "resource": f"res://{case}.qrv",
                          "width": width, "height": height,
                          "output": str(self.project / f"{case}_{kind}.png"),
                          "points": [{"frame": k, "x": x, "y": y}
                                     for k, (x, y) in enumerate(points)]})

    def godot(self, *arguments):
        # Godot 3.2's editor now and then crashes in its own code on the way out under Xvfb
        # (signal 11 in its handler, seen once in many runs, after every import was done). A run
        # that ends in Godot's crash handler is run again, at most twice, and said on stderr;
        # any other failure fails at once.
        for attempt in range(3):
            run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", GODOT,
                                  "--path", str(self.project), *arguments],
                                 capture_output=True, text=True, timeout=300)
            output = run.stdout + run.stderr
            if run.returncode == 0 or "handle_crash: Program crashed" not in output:
                break
            print(f"Godot crashed in its own code (attempt {attempt + 1}); running it again",
                  file=sys.stderr)
        assert run.returncode == 0, output
        return output

    def job(self, case, kind):
        k = next(i for i, j in enumerate(self.jobs) if j["case"] == case and j["kind"] == kind)
        info = self.drawn["jobs"][k]
        picture = Image.open(self.jobs[k]["output"]).convert("RGBA")
        assert picture.size == (self.jobs[k]["width"], self.jobs[k]["height"]), picture.size
        return info, picture.tobytes()


@functools.lru_cache(maxsize=None)
def godot_run():
    if shutil.which(GODOT) is None or shutil.which("xvfb-run") is None:
        raise RuntimeError(f"no {GODOT} or xvfb-run: scripts/setup.sh installs them")
    return GodotRun()


class GodotTest(unittest.TestCase):
    def check_resource(self, info, frames, speed=7.5):
        """The SpriteFrames of the file: every frame an AtlasTexture without filter or mipmaps,
        all of them the size of one canvas of even width and height, looping at `speed`."""
        self.assertTrue(info["loaded"])
        self.assertEqual(info["animations"], ["default"])
        self.assertEqual(info["count"], len(frames))
        self.assertEqual(info["speed"], speed)
        self.assertTrue(info["loop"])
        self.assertEqual(set(info["kinds"]), {"AtlasTexture"})
        self.assertEqual(set(info["flags"]), {0})
        self.assertEqual(len({tuple(size) for size in info["sizes"]}), 1)
        width, height = info["sizes"][0]
        self.assertEqual((width % 2, height % 2), (0, 0))

    def check(self, case):
        run = godot_run()
        frames = run.frames[case]
        info, picture = run.job(case, "layout")
        self.check_resource(info, frames)
        corners, width, _ = layout_of(frames)
        expected = viewer_picture(frames, corners, width, len(picture) // 4 // width)
        self.assertEqual(differences(picture, expected, frames, corners, width), [])
        return info

    def check_viewer(self, case):
        run = godot_run()
        frames = run.frames[case]
        info, picture = run.job(case, "screens")
        self.check_resource(info, frames)
        cells, width, _ = screens_of(frames)
        compare_with_viewer(self, case, frames, picture, width, cells)

    def test_frames_on_several_atlas_pages(self):
        info = self.check("paged")
        self.assertGreater(info["atlases"], 1)

    def test_empty_frames_are_transparent_canvases(self):
        self.check("empty_frames")

    def test_import_settings_set_the_rate(self):
        run = godot_run()
        info, _ = run.job("fast", "layout")
        self.check_resource(info, run.frames["sample"], speed=12.5)

    def test_broken_files_are_refused_with_their_reason(self):
        run = godot_run()
        for name, (_, reason) in run.broken.items():
            with self.subTest(name):
                path = f"res://broken_{name}.qrv"
                lines = [line for line in run.import_log.splitlines()
                         if f"QRV sprite file {path} refused: " in line]
                self.assertEqual(len(lines), 1, run.import_log[-3000:])
                self.assertIn(reason, lines[0])
                self.assertIn(f"Error importing '{path}'", run.import_log)
                self.assertFalse(run.drawn["refused"][path])


def _add_tests():
    for engine, (layouts, _) in ENGINES.items():
        for layout in layouts:
            # The second layout of an engine on fewer files: the sample and sheets of each kind.
            cases = CASES if layout == layouts[0] else ("sample", "made_own_palettes_sheets",
                                                        "many_600_frames_3_sheets")
            suffix = "" if layout == layouts[0] else f"_{layout}_layout"
            for case in cases:
                setattr(EngineTest, f"test_{engine}{suffix}_{case}",
                        lambda self, e=engine, c=case, l=layout: self.check(e, c, l))
    # The viewer's own pictures, for the sample and for made frames over several sheets.
    for engine, (layouts, _) in ENGINES.items():
        for case in ("sample", "made_own_palettes_sheets"):
            setattr(ViewerTest, f"test_{engine}_{case}_as_the_viewer_shows_it",
                    lambda self, e=engine, c=case, l=layouts[0]: self.check(e, c, l))
    for case in CASES:
        for by in ("origin", "pivot"):
            setattr(PygameTest, f"test_pygame_by_{by}_{case}",
                    lambda self, c=case, b=by: self.check(c, b))
    for case in CASES:
        setattr(GodotTest, f"test_{case}", lambda self, c=case: self.check(c))
    for case in ("sample", "made_own_palettes_sheets"):
        setattr(GodotTest, f"test_{case}_as_the_viewer_shows_it",
                lambda self, c=case: self.check_viewer(c))


_add_tests()


if __name__ == "__main__":
    run_counted("engines")
