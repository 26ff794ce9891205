#!/usr/bin/env python3
"""QRVVIEW's web page in headless Chromium, served on 127.0.0.1 under its
Content-Security-Policy: after every key the canvas must equal, pixel for pixel, the native
viewer's headless capture at the same key read, and the program must end as the native one does.

    python3 tests/web/test_page.py [unittest options]

Needs the page (scripts/build-web.sh: build-web/site/, or QRV_WEB_SITE) and the native viewer
(build/QRVVIEW, or QRV_QRVVIEW_PATH). Ends with one line "web: N passed, N failed".
"""

import base64
import io
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser import run_counted, start_chromium  # noqa: E402
from csp_server import Server  # noqa: E402
from sprite_files import Frame, palette, sprite_file  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SITE = pathlib.Path(os.environ.get("QRV_WEB_SITE", ROOT / "build-web" / "site"))
NATIVE_VIEWER = pathlib.Path(os.environ.get("QRV_QRVVIEW_PATH", ROOT / "build" / "QRVVIEW"))
QRVTOOL = NATIVE_VIEWER.parent / "qrvtool"
AXE = pathlib.Path(os.environ.get("QRV_AXE", ROOT / "build-node" / "node_modules" / "axe-core" /
                                  "axe.min.js"))
SHOTS = pathlib.Path(os.environ.get("QRV_WEB_SHOTS", ROOT / "build-web" / "screenshots"))
SITE_FILES = {"index.html", "page.js", "dos.js", "workbench.js", "page.css", "icon.svg",
              "QRVVIEW.js", "QRVVIEW.wasm", "workbench_module.js", "workbench_module.wasm",
              "tools.js", "tools_worker.js", "qrvtool.js", "qrvtool.wasm"}

# Key names of QRV_KEYS and the keys WebDriver types for them.
KEYS = {
    "Space": Keys.SPACE, "Enter": Keys.RETURN, "Backspace": Keys.BACKSPACE, "Tab": Keys.TAB,
    "Esc": Keys.ESCAPE, "Up": Keys.ARROW_UP, "Down": Keys.ARROW_DOWN, "Left": Keys.ARROW_LEFT,
    "Right": Keys.ARROW_RIGHT, "F4": Keys.F4, "a": "a", "Z": "Z", "0": "0", "1": "1", "9": "9",
}

# Every kind of key the viewer acts on, in an order that steps both ways past both ends, zooms,
# moves the window while magnified and while not, and ends with Esc.
STEPPING = ["Space", "Space", "Backspace", "Backspace", "Backspace", "Tab", "Right", "Right",
            "Up", "Down", "Left", "F4", "Right", "F4", "Enter", "a", "Z", "Esc"]


def sprite_fixtures():
    """The sprite files of the picture tests: name -> bytes."""
    several = sprite_file([
        Frame(1, 1),
        Frame(3, 7, -1, -3),
        Frame(33, 17, -16, -8, palette=palette(1)),
        Frame(641, 5, -320, 0, palette=palette(2)),
        Frame(7, 481, 0, -240),
        Frame(251, 131, -125, -130, palette=palette(3)),
    ], header_palette=palette(4))
    outside = sprite_file([
        Frame(9, 9, 300, 230),               # partly off the bottom right
        Frame(20, 20, -400, -400),           # above the storage
        Frame(900, 3, -100, 200),            # wider than a storage row
        Frame(10, 10, 100000, 100000),       # far below and to the right
        Frame(5, 5, -2**31, -2**31),         # at the limits of a 32-bit number
        Frame(4, 4, 2**31 - 1, 2**31 - 1),
        Frame(17, 300, -8, 150),             # through row 479 and on
    ])
    # A frame larger than the file between two the reader takes.
    refused = bytearray(sprite_file([Frame(11, 11, -5, -5), Frame(3, 3), Frame(13, 5, 0, 0)]))
    second_frame = int.from_bytes(refused[872 + 4:872 + 8], "little")
    refused[second_frame:second_frame + 8] = (100000).to_bytes(4, "little") * 2
    return {
        "several.qrv": several,
        "outside.qrv": outside,
        "no_frames.qrv": sprite_file([]),
        "refused.qrv": bytes(refused),
        "walk.qrv": (ROOT / "samples" / "walk.qrv").read_bytes(),
    }


def native_run(path, keys):
    """Runs the native viewer headless with `keys`: (status, output, pictures as RGB bytes).
    The viewer is given the path relative to the folder above the file's, files/NAME, as the
    page gives it, so that messages naming the file read the same."""
    path = pathlib.Path(path)
    with tempfile.TemporaryDirectory() as shots:
        env = dict(os.environ, QRV_DISPLAY="headless", QRV_KEYS=",".join(keys),
                   QRV_CAPTURE=shots)
        result = subprocess.run([str(NATIVE_VIEWER), f"files/{path.name}"], env=env,
                                cwd=path.parent.parent, timeout=120, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        pictures = [Image.open(p).convert("RGB").tobytes()
                    for p in sorted(pathlib.Path(shots).glob("*.png"))]
    return result.returncode, result.stdout.decode("latin-1"), pictures


def differences(actual, expected):
    """A short description of where two 640x480 RGB pictures differ, or None."""
    if actual == expected:
        return None
    if len(actual) != len(expected):
        return f"{len(actual)} bytes against {len(expected)}"
    wrong = [i // 3 for i in range(0, len(actual), 3) if actual[i:i + 3] != expected[i:i + 3]]
    first = wrong[0]
    return (f"{len(wrong)} pixels differ, the first at ({first % 640}, {first // 640}): "
            f"{tuple(actual[3 * first:3 * first + 3])} "
            f"against {tuple(expected[3 * first:3 * first + 3])}")


class Page:
    """The browser, the server and the files they share."""

    def __init__(self):
        if not (SITE / "index.html").is_file() or not (SITE / "QRVVIEW.wasm").is_file():
            raise RuntimeError(f"no page in {SITE}: run scripts/build-web.sh first")
        if not NATIVE_VIEWER.is_file():
            raise RuntimeError(f"no native viewer {NATIVE_VIEWER}: build first")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-web-"))
        self.root = self.work / "site"
        shutil.copytree(SITE, self.root)
        (self.root / "files").mkdir()
        self.server = Server(self.root)
        self.driver = start_chromium(["--headless=new", "--window-size=1200,900"],
                                     script_timeout=30)

    def close(self):
        self.driver.quit()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def put(self, name, data):
        path = self.root / "files" / name
        path.write_bytes(data)
        return path

    def open(self, name):
        """The file in the DOS view."""
        self.driver.get(f"{self.server.url}index.html?view=dos&file=files/{name}")

    def wait(self, script):
        return self.driver.execute_async_script(
            f"const done = arguments[0]; {script}.then(v => done({{value: v}}),"
            " e => done({error: String(e)}));")

    def idle(self):
        result = self.wait("qrv.idle()")
        assert "error" not in result, result
        return True

    def exited(self):
        result = self.wait("qrv.exited()")
        return result.get("value", result.get("error"))

    def output(self):
        return self.driver.execute_script("return qrv.output();")

    def picture(self):
        url = self.driver.execute_script(
            "return document.getElementById('screen').toDataURL('image/png');")
        data = base64.b64decode(url.split(",", 1)[1])
        return Image.open(io.BytesIO(data)).convert("RGB").tobytes()

    def press(self, key):
        # Typed to the focused element, as a person types: WebDriver scrolls nothing.
        ActionChains(self.driver).send_keys(KEYS[key]).perform()

    def click(self, label):
        for button in self.driver.find_elements(By.CSS_SELECTOR, "#buttons button"):
            if button.text == label:
                button.click()
                return
        raise AssertionError(f"no button {label}")

    def until_picture_changes(self, before, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.picture() != before:
                return True
            time.sleep(0.05)
        return False


page = None


def setUpModule():
    global page
    page = Page()


def tearDownModule():
    if page is not None:
        page.close()


class ViewerPage(unittest.TestCase):
    def run_keys(self, name, data, keys):
        """Shows `name` in the page and types `keys`, comparing every key read's picture with
        the native one; returns the native run's status and output."""
        path = page.put(name, data)
        status, output, pictures = native_run(path, keys)
        page.open(name)
        for i, key in enumerate(keys[:len(pictures)]):
            page.idle()
            problem = differences(page.picture(), pictures[i])
            self.assertIsNone(problem, f"{name}: the picture before key {i} ({key})")
            page.press(key)
        return status, output

    def test_every_key_read_shows_the_native_picture(self):
        for name, data in sprite_fixtures().items():
            with self.subTest(name):
                status, output = self.run_keys(name, data, STEPPING)
                self.assertEqual(page.exited(), status)
                self.assertEqual(len(native_run(page.root / "files" / name, STEPPING)[2]),
                                 len(STEPPING), "the native viewer read every key")
                self.assertEqual(status, 0)
                self.assertEqual(page.output(), output)

    def test_fuzz_corpus_files_show_the_native_pictures(self):
        corpus = sorted((ROOT / "fuzz" / "corpus" / "sprite_file").glob("*.qrv"))
        self.assertTrue(corpus, "the sprite file corpus is there")
        for path in corpus:
            with self.subTest(path.name):
                status, output = self.run_keys(path.name, path.read_bytes(),
                                               ["Space", "Tab", "Backspace", "Esc"])
                self.assertEqual(page.exited(), status)
                self.assertEqual(page.output(), output)

    def test_files_that_cannot_be_loaded_end_with_the_native_message(self):
        cases = {
            "wrong_magic.qrv": b"QRW\0" + sprite_file([Frame(2, 2)])[4:],
            "empty.qrv": b"",
            "short.qrv": b"QR",
        }
        for name, data in cases.items():
            with self.subTest(name):
                path = page.put(name, data)
                status, output, _ = native_run(path, ["Esc"])
                self.assertTrue(output.startswith(" Cannot Load file \n"), output)
                page.open(name)
                self.assertEqual(page.exited(), status)
                self.assertEqual(page.output(), output)
                shown = page.driver.find_element(By.ID, "output").text
                self.assertEqual(shown, output.strip("\n"))
                WebDriverWait(page.driver, 5).until(
                    lambda d: d.title == "QRV sprite workbench", "the file is named no more")
        with self.subTest("a file the server does not have"):
            # Named as given, with the fetch's reason; no viewer runs on a file the page does
            # not have, and nothing of the picture before stays.
            page.open("missing.qrv")
            message = page.driver.find_element(By.ID, "message")
            WebDriverWait(page.driver, 10).until(lambda _: "cannot be fetched" in message.text)
            self.assertIn("files/missing.qrv", message.text)
            self.assertIn("404", message.text)
            self.assertFalse(page.driver.find_element(By.ID, "ended").is_displayed())
            self.assertEqual(set(page.picture()), {0}, "the picture is cleared")
            for button in page.driver.find_elements(By.CSS_SELECTOR, "#buttons button"):
                self.assertFalse(button.is_enabled(), button.text)

    def test_keys_reach_the_viewer_not_the_page(self):
        # A window smaller than the canvas: the page could scroll, and Tab could move the focus.
        page.driver.set_window_size(420, 340)
        try:
            keys = ["Space", "Down", "Down", "Right", "Tab", "Space", "Up", "Backspace", "Esc"]
            data = (ROOT / "samples" / "walk.qrv").read_bytes()
            path = page.put("small_window.qrv", data)
            status, output, pictures = native_run(path, keys)
            page.open("small_window.qrv")
            for i, key in enumerate(keys):
                page.idle()
                self.assertIsNone(differences(page.picture(), pictures[i]), f"before {key}")
                state = page.driver.execute_script(
                    "return [window.scrollX, window.scrollY, document.activeElement.id,"
                    " document.documentElement.scrollHeight > window.innerHeight];")
                self.assertEqual(state, [0, 0, "screen", True], f"before {key}")
                page.press(key)
            self.assertEqual(page.exited(), 0)
        finally:
            page.driver.set_window_size(1200, 900)

    def test_buttons_type_the_same_keys(self):
        buttons = [("step", "Space"), ("step", "Space"), ("back", "Backspace"),
                   ("zoom", "Tab"), ("step", "Space"), ("zoom", "Tab")]
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        path = page.put("buttons.qrv", data)
        _, _, pictures = native_run(path, [key for _, key in buttons] + ["Esc"])
        page.open("buttons.qrv")
        for i, (label, key) in enumerate(buttons):
            page.idle()
            self.assertIsNone(differences(page.picture(), pictures[i]), f"before {label}")
            page.click(label)
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[len(buttons)]))
        self.assertEqual(page.driver.execute_script("return document.activeElement.id;"),
                         "screen")
        page.press("Esc")
        self.assertEqual(page.exited(), 0)

    def test_play_shows_frames_and_stop_holds_one(self):
        data = sprite_file([Frame(20 + 9 * i, 10 + 5 * i, -i * 3, -i * 2) for i in range(6)])
        path = page.put("play.qrv", data)
        # The native pictures of every frame, in step mode.
        _, _, frames = native_run(path, ["Space"] * 6 + ["Esc"])
        frames = frames[:6]
        for start_key, via_button in [("1", False), ("9", False), ("1", True)]:
            with self.subTest(key=start_key, button=via_button):
                page.open("play.qrv")
                page.idle()
                before = page.picture()
                self.assertEqual(before, frames[0])
                if via_button:
                    page.click("play")
                else:
                    page.press(start_key)
                self.assertTrue(page.until_picture_changes(before), "the frames play")
                if via_button:
                    page.click("stop")
                else:
                    page.press("0")
                page.idle()
                self.assertIn(page.picture(), frames, "stopped on a frame as the viewer draws it")
                page.press("Esc")
                self.assertEqual(page.exited(), 0)

    def test_another_file_opens_without_a_reload(self):
        fixtures = sprite_fixtures()
        first = page.put("first.qrv", fixtures["walk.qrv"])
        second = page.put("second.qrv", fixtures["several.qrv"])
        _, _, first_pictures = native_run(first, ["Esc"])
        _, _, second_pictures = native_run(second, ["Space", "Esc"])
        page.open("first.qrv")
        page.idle()
        self.assertIsNone(differences(page.picture(), first_pictures[0]))
        page.driver.execute_script("window.sameDocument = true;")
        page.press("Esc")
        self.assertEqual(page.exited(), 0)
        self.assertTrue(page.driver.find_element(By.ID, "ended").is_displayed())
        page.driver.find_element(By.ID, "open").send_keys(str(second))
        page.idle()
        self.assertTrue(page.driver.execute_script("return window.sameDocument === true;"))
        self.assertIsNone(differences(page.picture(), second_pictures[0]))
        page.press("Space")
        page.idle()
        self.assertIsNone(differences(page.picture(), second_pictures[1]))
        page.press("Esc")
        self.assertEqual(page.exited(), 0)
        # A bad file chosen afterwards ends with the message, again without a reload.
        bad = page.put("bad.qrv", b"not a sprite file")
        status, output, _ = native_run(bad, ["Esc"])
        page.driver.find_element(By.ID, "open").send_keys(str(bad))
        self.assertEqual(page.exited(), status)
        self.assertEqual(status, 1)
        self.assertEqual(page.output(), output)
        self.assertTrue(page.driver.execute_script("return window.sameDocument === true;"))

    def test_a_dropped_file_is_shown(self):
        fixtures = sprite_fixtures()
        path = page.put("dropped.qrv", fixtures["several.qrv"])
        _, _, pictures = native_run(path, ["Backspace", "Esc"])
        page.driver.get(f"{page.server.url}index.html?view=dos")
        encoded = base64.b64encode(path.read_bytes()).decode("ascii")
        page.driver.execute_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
            "const transfer = new DataTransfer();"
            "transfer.items.add(new File([bytes], 'dropped.qrv'));"
            "document.body.dispatchEvent(new DragEvent('drop',"
            " {dataTransfer: transfer, bubbles: true, cancelable: true}));", encoded)
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[0]))
        page.press("Backspace")
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[1]))
        page.press("Esc")
        self.assertEqual(page.exited(), 0)

    def test_keys_the_viewer_does_not_take_stay_the_browsers(self):
        # Pause types nothing in the key table, and Ctrl combinations are the browser's
        # shortcuts: the page leaves both to the browser and the viewer sees neither.
        path = page.put("other_keys.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        _, _, pictures = native_run(path, ["Space", "Esc"])
        page.open(path.name)
        page.idle()
        page.driver.execute_script(
            "window.seen = [];"
            "document.addEventListener('keydown', e => seen.push([e.code, e.defaultPrevented]));")
        ActionChains(page.driver).send_keys(Keys.PAUSE).perform()
        ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("a").key_up(
            Keys.CONTROL).perform()
        ActionChains(page.driver).send_keys(Keys.SPACE).perform()
        page.idle()
        seen = page.driver.execute_script("return seen;")
        self.assertEqual(seen, [["Pause", False], ["ControlLeft", False], ["KeyA", False],
                                ["Space", True]])
        self.assertIsNone(differences(page.picture(), pictures[1]), "one frame on, not three")
        page.press("Esc")
        self.assertEqual(page.exited(), 0)

    def test_the_page_asks_only_for_its_own_files_and_breaks_no_policy(self):
        page.driver.get_log("browser")  # what earlier tests left
        path = page.put("requests.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        del page.server.requests[:]
        page.open(path.name)
        page.idle()
        page.press("Esc")
        self.assertEqual(page.exited(), 0)
        asked = {request.split("?")[0].lstrip("/") for request in page.server.requests}
        self.assertLessEqual(asked, SITE_FILES | {f"files/{path.name}"})
        self.assertIn(f"files/{path.name}", asked)
        problems = [entry["message"] for entry in page.driver.get_log("browser")
                    if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(problems, [])


def origin_fields(data):
    """(origin x, origin y) of every frame whose FrameHeader lies inside the file."""
    count = struct.unpack_from("<i", data, 24)[0]
    result = []
    for i in range(count):
        offset = struct.unpack_from("<i", data, 872 + 4 * i)[0]
        result.append(struct.unpack_from("<2i", data, offset + 8))
    return result


def with_origins(data, origins):
    """`data` with frame i's origin set to origins[i] where given."""
    out = bytearray(data)
    for i, origin in origins.items():
        offset = struct.unpack_from("<i", data, 872 + 4 * i)[0]
        struct.pack_into("<2i", out, offset + 8, *origin)
    return bytes(out)


def rgb_of(picture_bytes, x, y, width=640):
    at = 3 * (y * width + x)
    return tuple(picture_bytes[at:at + 3])


# The viewer's title lines and frame counter take rows 0..39; the stage has neither.
TITLE_ROWS = 40


class WorkbenchPage(unittest.TestCase):
    """The workbench, the page's default view, against the native viewer and the library."""

    def open(self, name, data=None, view=""):
        if data is not None:
            page.put(name, data)
        page.driver.get(f"{page.server.url}index.html?file=files/{name}{view}")
        self.ready()

    def ready(self):
        result = page.wait("qrvWorkbench.ready()")
        self.assertNotIn("error", result)
        # Two refreshes: whatever the last event asked for is on the canvas.
        page.wait("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def state(self):
        return page.driver.execute_script("return qrvWorkbench.state();")

    def frame(self, i):
        return page.driver.execute_script("return qrvWorkbench.frame(arguments[0]);", i)

    def origin(self, i):
        f = self.frame(i)
        return (f["x"], f["y"])

    def stage(self):
        """The stage's canvas as (width, height, RGB bytes)."""
        url = page.driver.execute_script(
            "return document.getElementById('wb-stage').toDataURL('image/png');")
        image = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")
        return image.width, image.height, image.tobytes()

    def screen_part(self, width=640, height=480):
        """The stage's picture of the viewer's screen, from its pixel (0, 0), at a scale of 1:
        RGB bytes of width x height."""
        state = self.state()
        self.assertEqual(state["scale"], 1)
        w, h, stage = self.stage()
        self.assertGreaterEqual((w, h), (width, height), "the stage holds the screen")
        left, top = state["left"], state["top"]
        return b"".join(stage[3 * ((top + y) * w + left):3 * ((top + y) * w + left + width)]
                        for y in range(height))

    def element(self, css):
        return page.driver.find_element(By.CSS_SELECTOR, css)

    def row(self, i):
        return self.element(f"#wb-frame-{i}")

    def click_row(self, i, modifier=None):
        actions = ActionChains(page.driver)
        if modifier:
            actions.key_down(modifier)
        actions.click(self.row(i))
        if modifier:
            actions.key_up(modifier)
        actions.perform()
        self.ready()

    def keys(self, css, *keys, modifier=None):
        """Types `keys` to the element `css` (focused as by Tab), with `modifier` held."""
        page.driver.execute_script("document.querySelector(arguments[0]).focus();", css)
        actions = ActionChains(page.driver)
        if modifier:
            actions.key_down(modifier)
        actions.send_keys(*keys)
        if modifier:
            actions.key_up(modifier)
        actions.perform()
        self.ready()

    def zoom(self, z):
        self.element(f'#wb-zooms button[data-zoom="{z}"]').click()
        self.ready()
        self.assertEqual(self.state()["zoom"], z)
        self.assertEqual(self.element(f'#wb-zooms button[data-zoom="{z}"]')
                         .get_attribute("aria-pressed"), "true")

    def test_the_stage_at_zoom_1_is_the_viewers_picture(self):
        data = sprite_files_several()
        path = page.put("stage.qrv", data)
        _, _, pictures = native_run(path, ["Space"] * 5 + ["Esc"])
        # A window whose stage holds the whole screen.
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1600, "height": 1100, "deviceScaleFactor": 1, "mobile": False})
        try:
            self.open("stage.qrv")
            for i in range(6):
                with self.subTest(frame=i):
                    if i > 0:
                        self.click_row(i)
                    stage = self.screen_part()
                    native = pictures[i]
                    skip = 3 * 640 * TITLE_ROWS
                    self.assertIsNone(differences(stage[skip:], native[skip:]),
                                      f"frame {i} below the title lines")
        finally:
            page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_a_drag_moves_the_origin_by_whole_sprite_pixels(self):
        self.open("drag.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        stage = self.element("#wb-stage")
        for z in (1, 2, 4):
            with self.subTest(zoom=z):
                self.zoom(z)
                before = self.origin(0)
                self.assertEqual(self.state()["scale"], z)
                ActionChains(page.driver).move_to_element(stage).click_and_hold().move_by_offset(
                    12, 0).move_by_offset(12, -16).release().perform()
                self.ready()
                self.assertEqual(self.origin(0), (before[0] + 24 // z, before[1] - 16 // z))
        with self.subTest("a finger"):
            self.zoom(2)
            before = self.origin(0)
            touch = ActionBuilder(page.driver, mouse=PointerInput(interaction.POINTER_TOUCH,
                                                                  "finger"))
            touch.pointer_action.move_to(stage).pointer_down().move_by(-10, 6).move_by(
                -10, 6).pointer_up()
            touch.perform()
            self.ready()
            self.assertEqual(self.origin(0), (before[0] - 10, before[1] + 6))
        # One undo step a drag.
        self.assertEqual(self.state()["undo"], 4)

    def test_zoom_by_the_wheel_in_whole_device_pixels(self):
        try:
            for ratio in (1, 2, 1.5):
                with self.subTest(ratio=ratio):
                    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": 1200, "height": 900, "deviceScaleFactor": ratio,
                        "mobile": False})
                    self.open("wheel.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
                    base = self.state()["scale"]
                    self.assertEqual(base, int(base), "a sprite pixel is whole device pixels")
                    stage = self.element("#wb-stage")
                    for z in (2, 3):
                        ActionChains(page.driver).scroll_from_origin(
                            ScrollOrigin.from_element(stage), 0, -100).perform()
                        self.ready()
                        self.assertEqual(self.state()["zoom"], z)
                        self.assertEqual(self.state()["scale"], z * base)
                    self.assertEqual(self.element('#wb-zooms button[data-zoom="3"]')
                                     .get_attribute("aria-pressed"), "true")
                    self.assertIn("Zoom 3", self.element("#wb-stage-state").text)
        finally:
            page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_nudges_move_every_selected_frame(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("nudge.qrv", data)
        input_origins = origin_fields(data)
        self.click_row(1)
        self.click_row(3, Keys.SHIFT)
        self.click_row(6, Keys.CONTROL)
        self.assertEqual(self.state()["selected"], [1, 2, 3, 6])
        # Without a keyboard: taps that add and take away.
        self.element("#wb-several").click()
        self.click_row(8)
        self.click_row(8)
        self.click_row(6)
        self.click_row(6)
        self.element("#wb-several").click()
        self.assertEqual(self.state()["selected"], [1, 2, 3, 6])
        self.keys("#wb-stage", Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_DOWN)
        self.keys("#wb-stage", Keys.ARROW_LEFT, modifier=Keys.SHIFT)
        for i in range(10):
            x, y = input_origins[i]
            expected = (x + 2 - 8, y + 1) if i in (1, 2, 3, 6) else (x, y)
            self.assertEqual(self.origin(i), expected, f"frame {i}")
            self.assertEqual("changed" in self.row(i).get_attribute("class"), i in (1, 2, 3, 6))
        # A value typed in a field is the origin of every chosen frame, one step to undo.
        field = self.element("#wb-origin-x")
        self.assertEqual(int(field.get_attribute("value")), input_origins[6][0] - 6)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("0", Keys.ENTER)
        self.ready()
        for i in (1, 2, 3, 6):
            self.assertEqual(self.origin(i), (0, input_origins[i][1] + 1), f"frame {i}")
        self.assertEqual(self.origin(0), input_origins[0])
        # The shift control moves them all by what it is given.
        for css, value in (("#wb-shift-x", "3"), ("#wb-shift-y", "-2")):
            shift = self.element(css)
            shift.send_keys(Keys.CONTROL, "a")
            shift.send_keys(value)
        self.element("#wb-shift").click()
        self.ready()
        for i in (1, 2, 3, 6):
            self.assertEqual(self.origin(i), (3, input_origins[i][1] - 1), f"frame {i}")
        self.element("#wb-undo").click()
        self.ready()
        for i in (1, 2, 3, 6):
            self.assertEqual(self.origin(i), (0, input_origins[i][1] + 1), f"frame {i}")

    def test_presets_set_every_chosen_frame_in_one_step(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("presets.qrv", data)
        input_origins = origin_fields(data)
        sizes = [(self.frame(i)["width"], self.frame(i)["height"]) for i in range(10)]
        self.click_row(1)
        self.click_row(4, Keys.SHIFT)
        chosen = [1, 2, 3, 4]
        steps = []

        def now():
            return [self.origin(i) for i in range(10)]

        def expect(to):
            return [to(i) if i in chosen else input_origins[i] for i in range(10)]

        self.element("#wb-centre").click()
        self.ready()
        steps.append(expect(lambda i: (-(sizes[i][0] // 2), -(sizes[i][1] // 2))))
        self.assertEqual(now(), steps[-1], "centre")
        raise_field = self.element("#wb-raise")
        raise_field.send_keys(Keys.CONTROL, "a")
        raise_field.send_keys("5")
        self.element("#wb-bottom-centre").click()
        self.ready()
        steps.append(expect(lambda i: (-(sizes[i][0] // 2), -sizes[i][1] - 5)))
        self.assertEqual(now(), steps[-1], "bottom-centre raised by 5")
        k = self.element("#wb-as-frame-k")
        k.send_keys(Keys.CONTROL, "a")
        k.send_keys("7", Keys.ENTER)
        self.ready()
        steps.append(expect(lambda i: input_origins[7]))
        self.assertEqual(now(), steps[-1], "as frame 7")
        self.assertIn("as frame 7", self.element("#message").text)
        # A frame that is not there changes nothing and says so.
        k.send_keys(Keys.CONTROL, "a")
        k.send_keys("10")
        self.element("#wb-as-frame").click()
        self.ready()
        self.assertEqual(now(), steps[-1])
        self.assertIn("0\u20139", self.element("#message").text)
        self.assertEqual(self.state()["undo"], 3)
        for back in (steps[1], steps[0], input_origins):
            self.element("#wb-undo").click()
            self.ready()
            self.assertEqual(now(), back)

    def test_bottom_centre_undo_and_redo(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("anchor.qrv", data)
        input_origins = origin_fields(data)
        self.keys("#wb-strip", "a", modifier=Keys.CONTROL)
        self.assertEqual(self.state()["selected"], list(range(10)))
        self.click_row(2)
        self.element("#wb-all").click()
        self.assertEqual(self.state()["selected"], list(range(10)))
        self.element("#wb-bottom-centre").click()
        self.ready()
        feet = []
        for i in range(10):
            f = self.frame(i)
            feet.append((-(f["width"] // 2), -f["height"]))
            self.assertEqual(self.origin(i), feet[i], f"frame {i}")
        self.keys("#wb-stage", Keys.ARROW_UP)
        body = self.element("#wb-stage")
        ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("z").key_up(
            Keys.CONTROL).perform()
        self.ready()
        self.assertEqual([self.origin(i) for i in range(10)], feet)
        self.element("#wb-undo").click()
        self.ready()
        self.assertEqual([self.origin(i) for i in range(10)], input_origins, "back to the input")
        self.assertEqual(self.state()["changed"], 0)
        self.assertEqual(page.driver.find_elements(By.CSS_SELECTOR, ".frame.changed"), [])
        body.click()
        ActionChains(page.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys(
            "z").key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        self.ready()
        self.assertEqual([self.origin(i) for i in range(10)], feet)
        self.element("#wb-redo").click()
        self.ready()
        self.assertEqual([self.origin(i) for i in range(10)],
                         [(x, y - 1) for x, y in feet])

    def download(self, act=None):
        """Clicks Save (or does `act`) and returns the bytes Chromium put in its download
        folder."""
        folder = page.work / "downloads"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        page.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(folder)})
        if act is None:
            self.element("#wb-save").click()
        else:
            act()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done = [p for p in folder.iterdir() if not p.name.endswith(".crdownload")]
            if done:
                time.sleep(0.2)
                return done[0].name, done[0].read_bytes()
            time.sleep(0.1)
        raise AssertionError("nothing was downloaded")

    def info(self, data):
        path = page.work / "saved.qrv"
        path.write_bytes(data)
        result = subprocess.run([str(QRVTOOL), "info", "--json", str(path)], check=True,
                                stdout=subprocess.PIPE)
        return json.loads(result.stdout)["files"][0]

    def test_the_saved_file_is_the_input_with_the_changed_origins(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("walk.qrv", data)
        input_origins = origin_fields(data)
        self.click_row(2)
        self.keys("#wb-stage", Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_UP)
        self.click_row(5)
        self.element("#wb-bottom-centre").click()
        self.ready()
        five = self.frame(5)
        name, saved = self.download()
        self.assertEqual(name, "walk.qrv")
        expected = {2: (input_origins[2][0] + 3, input_origins[2][1] - 1),
                    5: (-(five["width"] // 2), -five["height"])}
        self.assertEqual(saved, with_origins(data, expected))
        self.assertIn("written by the sprite writer", self.element("#message").text)
        report = self.info(saved)
        for i in range(10):
            frame = report["frames"][i]
            self.assertEqual((frame["origin_x"], frame["origin_y"]),
                             expected.get(i, input_origins[i]))
        self.assertEqual(self.state()["changed"], 0, "what is saved is the file now")

    def test_a_file_of_another_layout_keeps_it(self):
        # Extra records and a description of its own: the writer keeps them.
        data = bytearray(sprite_file([Frame(9, 7, -4, -7), Frame(5, 5, 1, 2)]))
        data[8:24] = b"Made elsewhere!!"
        struct.pack_into("<ii", data, 796, 2, 0)
        struct.pack_into("<i", data, 804, len(data))
        data += b"".join(bytes([65 + i]) * 32 for i in range(2))
        # The same frames stored last to first, with a byte between them: a layout of its own,
        # kept whole.
        frames = [Frame(9, 7, -4, -7), Frame(5, 5, 1, 2)]
        other = bytearray(sprite_file([]))
        struct.pack_into("<i", other, 24, 2)
        other += bytes(8)
        body = {}
        for i in (1, 0):
            body[i] = len(other)
            f = frames[i]
            other += struct.pack("<5i", f.width, f.height, f.origin_x, f.origin_y, 0)
            other += bytes(60) + f.pixels + b"\xff"
        struct.pack_into("<2i", other, 872, body[0], body[1])
        for name, data, how in [("records.qrv", bytes(data), "written by the sprite writer"),
                                ("reversed.qrv", bytes(other), "own layout kept")]:
            with self.subTest(name):
                self.open(name, data)
                self.keys("#wb-stage", Keys.ARROW_LEFT)
                _, saved = self.download()
                self.assertEqual(saved, with_origins(data, {0: (-5, -7)}))
                self.assertIn(how, self.element("#message").text)
                report = self.info(saved)
                self.assertEqual(len(report["extra_records"]), 2 if name == "records.qrv" else 0)
                self.assertEqual([(f["origin_x"], f["origin_y"]) for f in report["frames"]],
                                 [(-5, -7), (1, 2)])

    def test_onion_skin_shows_the_frames_around_faintly(self):
        red, green, blue = palette_with({1: (63, 0, 0), 2: (0, 63, 0), 3: (0, 0, 63)})
        frames = [Frame(10, 10, -40, -5, pixels=bytes([1]) * 100),
                  Frame(10, 10, -5, -5, pixels=bytes([2]) * 100),
                  Frame(10, 10, 30, -5, pixels=bytes([3]) * 100)]
        self.open("onion.qrv", sprite_file(frames, header_palette=red))
        self.click_row(1)
        self.element("#wb-onion-tint").click()  # untinted: the frames' own colours, faint
        row = 240 - 2  # inside all three frames, off the crosshair
        plain = self.screen_part()
        self.assertEqual(rgb_of(plain, 282, row), (0, 0, 0))
        self.element("#wb-onion-prev").click()
        self.element("#wb-onion-next").click()
        self.ready()
        self.assertEqual(self.element("#wb-onion-prev").get_attribute("aria-pressed"), "true")
        onion = self.screen_part()
        faint = round(255 * 0.35)
        for (x, expected) in [(282, (faint, 0, 0)), (352, (0, 0, faint))]:
            actual = rgb_of(onion, x, row)
            self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, expected)),
                            f"({x}, {row}): {actual} against {expected}")
        self.assertEqual(rgb_of(onion, 317, row), (0, 255, 0), "the frame itself, opaque")
        # Away from the three frames nothing changed.
        changed = [i // 3 for i in range(0, len(plain), 3)
                   if plain[i:i + 3] != onion[i:i + 3] and not (
                       280 <= (i // 3) % 640 < 290 or 350 <= (i // 3) % 640 < 360)]
        self.assertEqual(changed, [])

    def test_play_shows_every_frame_and_stop_keeps_one(self):
        data = sprite_file([Frame(20 + 9 * i, 10 + 5 * i, -i * 3, -i * 2) for i in range(6)])
        self.open("play.qrv", data)
        self.click_row(1)
        self.click_row(3, Keys.SHIFT)
        self.element("#wb-onion-next").click()
        Select(self.element("#wb-speed")).select_by_value("8")
        play = self.element("#wb-play")
        play.click()
        self.assertEqual(play.get_attribute("aria-pressed"), "true")
        seen = set()
        deadline = time.monotonic() + 10
        while len(seen) < 6 and time.monotonic() < deadline:
            # The status and the strip name the frame shown, not the one chosen.
            shown, status, marked = page.driver.execute_script(
                "return [qrvWorkbench.state().playFrame,"
                " document.getElementById('wb-stage-state').textContent,"
                " [...document.querySelectorAll('.frame.shown')].map(r => r.id)];")
            self.assertIn(f"frame {shown} of", status)
            self.assertEqual(marked, [f"wb-frame-{shown}"])
            seen.add(shown)
            time.sleep(0.01)
        self.assertEqual(seen, set(range(6)), "every frame plays")
        play.click()
        self.ready()
        state = self.state()
        self.assertFalse(state["playing"])
        self.assertEqual(play.get_attribute("aria-pressed"), "false")
        self.assertEqual(state["selected"], [1, 2, 3], "the selection stays")
        self.assertIn(state["focus"], [1, 2, 3])
        self.assertEqual(page.driver.find_elements(By.CSS_SELECTOR, ".frame.shown"), [])

    def test_files_that_cannot_be_read_clear_the_page(self):
        self.open("good.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        self.assertIn("good.qrv", page.driver.title)
        for name, data, reason in [("bad.qrv", b"not a sprite file", "not a sprite file"),
                                   ("short.qrv", b"QRV\0" + bytes(40), "header")]:
            with self.subTest(name):
                path = page.put(name, data)
                self.element("#open").send_keys(str(path))
                self.ready()
                self.assertIn(reason, self.element("#message").text)
                self.assertIn(name, self.element("#message").text)
                width, height, stage = self.stage()
                self.assertEqual(set(stage), {0}, "nothing stays on the stage")
                self.assertEqual(page.driver.find_elements(By.CSS_SELECTOR, ".frame"), [])
                self.assertNotIn("good.qrv", page.driver.title)
        with self.subTest("a file the server does not have"):
            page.driver.get(f"{page.server.url}index.html?file=files/missing.qrv")
            self.ready()
            self.assertIn("files/missing.qrv cannot be fetched", self.element("#message").text)
            self.assertIn("404", self.element("#message").text)

    def test_refused_frames_show_their_reason(self):
        data = bytearray(sprite_file([Frame(11, 11, -5, -5), Frame(3, 3), Frame(13, 5)]))
        second = struct.unpack_from("<i", data, 876)[0]
        struct.pack_into("<2i", data, second, 100000, 100000)
        self.open("refused.qrv", bytes(data))
        self.assertIn("refused: width x height is larger than the file",
                      self.row(1).text)
        self.click_row(1)
        self.assertTrue(self.element("#wb-origin-x").get_attribute("disabled"))

    def test_ten_thousand_frames_draw_only_the_strip_in_view(self):
        frames = [Frame(4 + i % 7, 4 + i % 5, -(i % 9), -(i % 11)) for i in range(10000)]
        self.open("many.qrv", sprite_file(frames))
        state = self.state()
        self.assertEqual(state["count"], 10000)
        self.assertLess(state["rows"], 40)
        self.keys("#wb-strip", Keys.END)
        self.assertEqual(self.state()["focus"], 9999)
        self.assertIn("frame 9999", self.row(9999).text)
        self.assertIn(f"origin {-(9999 % 9)}, {-(9999 % 11)}", self.row(9999).text)
        self.assertLess(self.state()["rows"], 40)

    def test_unsaved_changes_are_asked_about(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("unsaved.qrv", data)
        other = page.put("other.qrv", sprite_file([Frame(4, 4)]))
        self.keys("#wb-stage", Keys.ARROW_DOWN)
        for accept in (False, True):
            with self.subTest(accept=accept):
                self.element("#open").send_keys(str(other))
                alert = WebDriverWait(page.driver, 10).until(lambda d: d.switch_to.alert)
                self.assertIn("not saved", alert.text)
                alert.accept() if accept else alert.dismiss()
                self.ready()
                self.assertEqual(self.state()["name"], "other.qrv" if accept else "unsaved.qrv")
        # Closing asks too: the page refuses to unload while it holds changes.
        self.open("unsaved.qrv", data)
        self.keys("#wb-stage", Keys.ARROW_DOWN)
        asks = page.driver.execute_script(
            "const e = new Event('beforeunload', {cancelable: true});"
            "window.dispatchEvent(e); return e.defaultPrevented;")
        self.assertTrue(asks)
        self.keys("#wb-stage", "z", modifier=Keys.CONTROL)
        self.assertFalse(page.driver.execute_script(
            "const e = new Event('beforeunload', {cancelable: true});"
            "window.dispatchEvent(e); return e.defaultPrevented;"), "nothing left to lose")

    def test_fuzz_corpus_files_open_or_say_why(self):
        corpus = sorted((ROOT / "fuzz" / "corpus" / "sprite_file").glob("*.qrv"))
        self.assertTrue(corpus)
        page.driver.get_log("browser")
        for path in corpus:
            with self.subTest(path.name):
                self.open(path.name, path.read_bytes())
                state = self.state()
                text = self.element("#message").text
                self.assertIn(path.name, text)
                if state["name"]:
                    # Every frame in view shows its verdict; play runs and stops.
                    self.keys("#wb-strip", Keys.END)
                    self.keys("#wb-stage", Keys.ARROW_LEFT, "+", "+")
                    self.element("#wb-onion-prev").click()
                    self.ready()
                else:
                    self.assertIn("cannot be opened", text)
        problems = [entry["message"] for entry in page.driver.get_log("browser")
                    if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(problems, [])

    def test_a_million_frames_of_one_header_scroll_to_the_last(self):
        # A frame table of a million entries, every one the same small frame: the strip
        # scrolls through them all in proportion, the last row lands in view.
        count = 1000000
        frame_at = 872 + 4 * count
        data = bytearray(sprite_file([]))
        struct.pack_into("<i", data, 24, count)
        data += struct.pack("<i", frame_at) * count
        data += struct.pack("<5i", 3, 2, -1, -2, 0) + bytes(60) + bytes([1, 2, 3, 4, 5, 6])
        self.open("million.qrv", bytes(data))
        self.assertEqual(self.state()["count"], count)
        self.keys("#wb-strip", Keys.END)
        self.assertEqual(self.state()["focus"], count - 1)
        inside = page.driver.execute_script(
            "const s = document.getElementById('wb-strip').getBoundingClientRect();"
            "const r = document.getElementById('wb-frame-999999').getBoundingClientRect();"
            "return r.top >= s.top - 1 && r.bottom <= s.bottom + 1;")
        self.assertTrue(inside, "the last frame's row is in view")
        self.assertIn("3\u00d72, origin -1, -2", self.row(count - 1).text)
        self.keys("#wb-strip", Keys.PAGE_UP, Keys.ARROW_UP)
        self.assertTrue(self.row(self.state()["focus"]).is_displayed())
        self.assertLess(self.state()["rows"], 40)

    def test_the_dos_view_shows_the_same_file_as_edited(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("switch.qrv", data)
        input_origins = origin_fields(data)
        self.keys("#wb-stage", Keys.ARROW_RIGHT)
        edited = with_origins(data, {0: (input_origins[0][0] + 1, input_origins[0][1])})
        path = page.put("switch_edited.qrv", edited)
        _, _, pictures = native_run(path, ["Space", "Esc"])
        self.element("#view-dos").click()
        page.idle()
        self.assertIn("view=dos", page.driver.current_url)
        self.assertEqual(self.element("#view-dos").get_attribute("aria-pressed"), "true")
        self.assertIsNone(differences(page.picture(), pictures[0]))
        page.press("Space")
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[1]))
        self.element("#view-workbench").click()
        self.ready()
        self.assertEqual(self.origin(0), (input_origins[0][0] + 1, input_origins[0][1]),
                         "the edit is still there")

    def test_the_dos_view_ends_cleanly_and_has_touch_controls(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        path = page.put("touch.qrv", data)
        _, _, pictures = native_run(path, ["Tab", "Right", "Right", "Esc"])
        page.open("touch.qrv")
        page.idle()
        page.click("zoom")
        page.idle()
        right = self.element('#buttons button[data-code="ArrowRight"]')
        right.click()
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[2]))
        Select(self.element("#dos-speed")).select_by_value("Digit9")
        before = page.picture()
        self.assertTrue(page.until_picture_changes(before), "key 9 plays")
        # Ctrl+M leaves the picture, which takes Tab, for the buttons.
        ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("m").key_up(
            Keys.CONTROL).perform()
        self.assertEqual(page.driver.execute_script(
            "return document.activeElement.closest('#buttons') !== null;"), True)
        page.driver.execute_script("document.getElementById('screen').focus();")
        page.press("Esc")
        self.assertEqual(page.exited(), 0)
        self.assertFalse(self.element("#printed").is_displayed(), "nothing printed, nothing said")
        self.assertEqual(set(page.picture()), {0}, "the picture is cleared")
        for button in page.driver.find_elements(By.CSS_SELECTOR, "#buttons button"):
            self.assertFalse(button.is_enabled(), button.text)

    def test_the_workbench_breaks_no_policy_and_writes_no_errors(self):
        page.driver.get_log("browser")
        page.driver.execute_script("window.violations = 0;")
        self.open("quiet.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        page.driver.execute_script(
            "window.violations = 0;"
            "document.addEventListener('securitypolicyviolation', () => ++window.violations);")
        self.click_row(3)
        self.keys("#wb-stage", Keys.ARROW_LEFT, "+", "+", "+", "+")
        self.element("#wb-onion-prev").click()
        self.element("#wb-play").click()
        time.sleep(0.3)
        self.element("#wb-play").click()
        self.download()
        self.assertEqual(page.driver.execute_script("return window.violations;"), 0)
        problems = [entry["message"] for entry in page.driver.get_log("browser")
                    if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(problems, [])

    def axe(self):
        source = AXE.read_text()
        page.driver.execute_script(source)
        result = page.driver.execute_async_script(
            "const done = arguments[0];"
            "axe.run(document, {runOnly: {type: 'tag', values:"
            " ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']}})"
            ".then(r => done(r.violations.map(v => v.id + ': ' + v.help + ' ' +"
            " v.nodes.map(n => n.target.join(' ')).join(', '))), e => done(['error ' + e]));")
        return result

    def test_axe_finds_no_wcag_a_or_aa_violations(self):
        self.assertTrue(AXE.is_file(), f"{AXE}: scripts/setup.sh installs axe-core")
        page.put("axe.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        try:
            for scheme in ("light", "dark"):
                page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                with self.subTest(view="workbench", scheme=scheme):
                    self.open("axe.qrv")
                    self.click_row(1)
                    self.assertEqual(self.axe(), [])
                with self.subTest(view="dos", scheme=scheme):
                    page.open("axe.qrv")
                    page.idle()
                    self.assertEqual(self.axe(), [])
        finally:
            page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_screenshots_show_the_whole_stage_on_a_desktop_and_a_phone(self):
        SHOTS.mkdir(parents=True, exist_ok=True)
        page.put("shot.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        try:
            for name, width, height, ratio in [("desktop", 1280, 800, 1),
                                               ("phone", 390, 844, 3)]:
                with self.subTest(name):
                    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": ratio,
                        "mobile": name == "phone"})
                    self.open("shot.qrv")
                    self.click_row(3)
                    self.element("#wb-onion-prev").click()
                    page.driver.execute_script("window.scrollTo(0, 0);")
                    self.ready()
                    box = page.driver.execute_script(
                        "const r = document.getElementById('wb-stage').getBoundingClientRect();"
                        "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight,"
                        " document.documentElement.scrollWidth];")
                    left, top, right, bottom, inner_width, inner_height, scroll_width = box
                    self.assertGreaterEqual(left, 0)
                    self.assertGreaterEqual(top, 0)
                    self.assertLessEqual(right, inner_width)
                    self.assertLessEqual(bottom, inner_height)
                    self.assertLessEqual(scroll_width, inner_width, "nothing is cut off")
                    strip = page.driver.execute_script(
                        "return document.getElementById('wb-strip').getBoundingClientRect()"
                        ".top;")
                    if name == "phone":
                        self.assertGreaterEqual(strip, bottom, "the strip goes below")
                    else:
                        self.assertLess(strip, bottom, "the strip sits beside the stage")
                    page.driver.save_screenshot(str(SHOTS / f"workbench-{name}.png"))
        finally:
            page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


    # ----- files: both views, refusals, frames cut short, kept edits --------------------------
    def choose(self, path):
        """Chooses `path` in the page's file chooser, as a person does through its button."""
        self.element("#open").send_keys(str(path))

    def test_a_new_file_of_the_same_name_replaces_the_old_in_both_views(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("walk.qrv", data)
        self.keys("#wb-stage", Keys.ARROW_DOWN)
        self.element("#view-dos").click()
        page.idle()
        other_folder = page.work / "other"
        other_folder.mkdir(exist_ok=True)
        newer = sprite_files_several()
        (other_folder / "files").mkdir(exist_ok=True)
        path = other_folder / "files" / "walk.qrv"
        path.write_bytes(newer)
        _, _, pictures = native_run(path, ["Space", "Esc"])
        self.choose(path)
        alert = WebDriverWait(page.driver, 10).until(lambda d: d.switch_to.alert)
        alert.accept()
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[0]), "the DOS view runs the new file")
        page.press("Space")
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[1]))
        self.element("#view-workbench").click()
        self.ready()
        state = self.state()
        self.assertEqual((state["name"], state["count"], state["changed"]), ("walk.qrv", 6, 0),
                         "the workbench shows the new file, and the edits let go are gone")
        self.assertEqual(self.origin(1), (-1, -3))
        # And back: the DOS view runs what the workbench holds, edits and all.
        self.keys("#wb-stage", Keys.ARROW_RIGHT)
        edited = page.put("walk_edited.qrv", with_origins(newer, {0: (1, 0)}))
        _, _, pictures = native_run(edited, ["Esc"])
        self.element("#view-dos").click()
        page.idle()
        self.assertIsNone(differences(page.picture(), pictures[0]))
        self.element("#view-workbench").click()
        self.ready()

    def test_a_refused_file_is_neither_named_nor_run(self):
        self.open("good.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        png = page.put("picture.png", b"\x89PNG\r\n\x1a\n" + bytes(64))
        self.choose(png)
        self.ready()
        self.assertIn("picture.png cannot be opened: not a sprite file",
                      self.element("#message").text)
        self.assertEqual(page.driver.title, "QRV sprite workbench")
        self.assertEqual(self.element("#heading").text, "QRV sprite workbench")
        self.element("#view-dos").click()
        time.sleep(0.5)
        self.assertIn("picture.png cannot be opened", self.element("#message").text)
        self.assertFalse(self.element("#ended").is_displayed(), "no viewer ran on it")
        self.assertEqual(page.output(), "")
        self.assertEqual(set(page.picture()), {0})
        self.assertEqual(page.driver.title, "QRV sprite workbench")
        self.element("#view-workbench").click()
        self.ready()
        self.assertEqual(self.state()["name"], "")

    def test_the_chooser_says_nothing_beside_an_open_file(self):
        self.open("chosen.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        self.assertFalse(self.element("#open").is_displayed())
        bar = self.element("#bar").text
        self.assertNotIn("No file chosen", bar)
        self.assertNotIn("Choose File", bar)
        self.assertEqual(self.element("#heading").text, "chosen.qrv")
        page.driver.execute_script(
            "window.chooserOpened = 0;"
            "document.getElementById('open').addEventListener('click', e => {"
            " ++window.chooserOpened; e.preventDefault(); });")
        button = self.element("#open-button")
        self.assertTrue(button.text.startswith("Open"))
        button.click()
        self.assertEqual(page.driver.execute_script("return window.chooserOpened;"), 1)

    def info_frames(self, data):
        return self.info(data)["frames"]

    def test_every_field_of_the_module_is_read_by_name(self):
        # The module's table of names has every field the page reads, with the values of the
        # C++ enumerations; each frame's fields then match qrvtool info's.
        cut = sprite_file([Frame(9, 9, 1, 2), Frame(20, 10, -3, -4, palette=palette(1))])[:-800]
        whole = (ROOT / "samples" / "walk.qrv").read_bytes()
        for name, data in [("fields.qrv", whole), ("cut.qrv", cut)]:
            with self.subTest(name):
                self.open(name, data)
                names = page.driver.execute_script("return qrvWorkbench.names();")
                fields = ["kInfoLoad", "kInfoWidth", "kInfoHeight", "kInfoOriginX",
                          "kInfoOriginY", "kInfoPaletteOffset", "kInfoOffset", "kInfoPixelBytes",
                          "kInfoPaletteBytes"]
                self.assertEqual([names[f] for f in fields], list(range(len(fields))))
                self.assertEqual(names["kInfoFields"], len(fields))
                self.assertEqual([names[k] for k in ("kSaveFailed", "kSaveWriter", "kSaveKept",
                                                     "kSaveRewritten")], [0, 1, 2, 3])
                self.assertEqual(names["kLoaded"], 0)
                for i, expected in enumerate(self.info_frames(data)):
                    f = self.frame(i)
                    got = (f["width"], f["height"], f["x"], f["y"], f["offset"],
                           f["paletteAt"], f["load"] == names["kLoaded"])
                    self.assertEqual(got, (expected["width"], expected["height"],
                                           expected["origin_x"], expected["origin_y"],
                                           expected["offset"], expected["palette_offset"],
                                           expected["loads"]), f"frame {i}")
                    self.assertEqual(bool(f["cut"]), any(p.startswith("cut short") or
                                                         "lie inside the file" in p
                                                         for p in expected["problems"]))

    def test_a_frame_cut_short_is_marked(self):
        data = sprite_file([Frame(9, 9, 1, 2), Frame(20, 10, -3, -4, palette=palette(1))])
        self.open("cut.qrv", data[:-800])
        row = self.row(1)
        self.assertIn("cut", row.get_attribute("class").split())
        self.assertIn("cut short: 168 of 200 pixel bytes in the file", row.text)
        self.assertNotIn("cut", self.row(0).get_attribute("class").split())
        self.assertNotIn("cut short", self.row(0).text)
        self.click_row(1)
        self.assertIn("cut short by the end of the file: 168 of 200 pixel bytes and 0 of its"
                      " palette's 768 bytes in it", self.element("#wb-stage-state").text)
        # A palette cut short alone.
        self.open("palette_cut.qrv", data[:-10])
        self.assertIn("cut short: 758 of 768 palette bytes in the file", self.row(1).text)

    def test_edits_are_kept_in_the_browser_and_offered_back(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        input_origins = origin_fields(data)
        self.open("kept.qrv", data)
        self.click_row(2)
        self.keys("#wb-stage", Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_UP)
        self.click_row(4)
        self.keys("#wb-stage", Keys.ARROW_LEFT)
        edited = [self.origin(i) for i in range(10)]
        time.sleep(0.6)  # the edits are written a moment after the last
        for address in ("index.html", "index.html?file=files/kept.qrv"):
            with self.subTest(address=address):
                del page.server.requests[:]
                page.driver.get(f"{page.server.url}{address}")
                restore = WebDriverWait(page.driver, 10).until(
                    lambda d: d.find_element(By.ID, "restore").is_displayed() and
                    d.find_element(By.ID, "restore"))
                self.assertTrue(restore.text.startswith("Restore kept.qrv"), restore.text)
                self.assertIn("2 changed frames", restore.text)
                if "file=" in address:
                    self.ready()
                    self.assertEqual(self.state()["changed"], 0, "the file as fetched")
                restore.click()
                alert = None
                try:
                    alert = page.driver.switch_to.alert
                except Exception:
                    pass
                self.assertIsNone(alert, "nothing unsaved to ask about")
                self.ready()
                state = self.state()
                self.assertEqual((state["name"], state["changed"]), ("kept.qrv", 2))
                self.assertEqual([self.origin(i) for i in range(10)], edited)
                self.assertFalse(restore.is_displayed())
                # Restoring is one step to undo.
                self.keys("#wb-stage", "z", modifier=Keys.CONTROL)
                self.assertEqual([self.origin(i) for i in range(10)], input_origins)
                page.driver.execute_script("document.querySelector('#wb-redo').click();")
                self.ready()
                self.assertEqual([self.origin(i) for i in range(10)], edited)
                time.sleep(0.6)
                # Nothing was sent anywhere: the page asked only for its own files.
                methods = page.driver.execute_script(
                    "return performance.getEntriesByType('resource').map(e => e.name);")
                for url in methods:
                    self.assertTrue(url.startswith(page.server.url), url)
                asked = {r.split("?")[0].lstrip("/") for r in page.server.requests}
                self.assertLessEqual(asked, SITE_FILES | {"files/kept.qrv"})
        # A save makes the saved file the one kept, with nothing to restore.
        self.download()
        time.sleep(0.6)
        page.driver.get(f"{page.server.url}index.html")
        restore = WebDriverWait(page.driver, 10).until(
            lambda d: d.find_element(By.ID, "restore").is_displayed() and
            d.find_element(By.ID, "restore"))
        self.assertEqual(restore.text, "Restore kept.qrv")
        restore.click()
        self.ready()
        self.assertEqual(self.state()["changed"], 0)
        self.assertEqual([self.origin(i) for i in range(10)], edited)


    # ----- keys -------------------------------------------------------------------------------
    def active(self):
        return page.driver.execute_script("return document.activeElement.id;")

    def test_the_workbench_keys(self):
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        input_origins = origin_fields(data)
        self.open("keys.qrv", data)
        # Ctrl+S saves the sprite file, from the stage and from a field.
        self.keys("#wb-stage", Keys.ARROW_RIGHT)
        name, saved = self.download(lambda: self.keys("#wb-stage", "s", modifier=Keys.CONTROL))
        self.assertEqual((name, saved), ("keys.qrv", with_origins(
            data, {0: (input_origins[0][0] + 1, input_origins[0][1])})))
        self.keys("#wb-stage", Keys.ARROW_RIGHT)
        name, saved = self.download(lambda: self.keys("#wb-origin-y", "s",
                                                      modifier=Keys.CONTROL))
        self.assertEqual(origin_fields(saved)[0], (input_origins[0][0] + 2, input_origins[0][1]))
        # Enter plays and stops.
        self.keys("#wb-stage", Keys.ENTER)
        self.assertTrue(self.state()["playing"])
        self.keys("#wb-strip", Keys.ENTER)
        self.assertFalse(self.state()["playing"])
        # ? shows every key; Esc closes the list.
        self.keys("#wb-stage", "?")
        dialog = self.element("#wb-keys")
        self.assertTrue(dialog.is_displayed())
        for words in ("Ctrl+S", "Enter", "Space+drag", "Esc", "F"):
            self.assertIn(words, dialog.text)
        ActionChains(page.driver).send_keys(Keys.ESCAPE).perform()
        self.ready()
        self.assertFalse(dialog.is_displayed())
        # Ctrl+Z in an origin field undoes the workbench's last step and shows its origin.
        self.keys("#wb-stage", Keys.ARROW_DOWN)
        before = self.state()["undo"]
        field = self.element("#wb-origin-y")
        field.click()
        ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("z").key_up(
            Keys.CONTROL).perform()
        self.ready()
        self.assertEqual(self.state()["undo"], before - 1)
        self.assertEqual(self.origin(0)[1], input_origins[0][1])
        self.assertEqual(field.get_attribute("value"), str(input_origins[0][1]))
        self.assertEqual(self.active(), "wb-origin-y")
        # Esc takes the focus from the strip, or a field, back to the stage.
        for css in ("#wb-strip", "#wb-origin-x", "#wb-raise"):
            with self.subTest(back_from=css):
                self.keys(css, Keys.ESCAPE)
                self.assertEqual(self.active(), "wb-stage")


    # ----- the stage: room, pan, zoom toward the pointer, fit, onion skin, phones -------------
    def wheel(self, x, y, dx, dy, ctrl=False):
        """A wheel event at page point (x, y), as the mouse or a trackpad sends it."""
        page.driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
            "type": "mouseWheel", "x": x, "y": y, "deltaX": dx, "deltaY": dy,
            "modifiers": 2 if ctrl else 0})

    def stage_point(self, fx, fy):
        """The page point at fraction (fx, fy) of the stage canvas."""
        return page.driver.execute_script(
            "const r = document.getElementById('wb-stage').getBoundingClientRect();"
            "return [r.left + r.width * arguments[0], r.top + r.height * arguments[1]];", fx, fy)

    def under(self, x, y):
        """The screen point (sprite pixels) under page point (x, y)."""
        state = self.state()
        box = self.stage_point(0, 0)
        return ((x - box[0] - state["left"]) / state["scale"],
                (y - box[1] - state["top"]) / state["scale"])

    def test_the_stage_fills_the_room_and_pans(self):
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False})
        try:
            data = (ROOT / "samples" / "walk.qrv").read_bytes()
            self.open("pan.qrv", data)
            state = self.state()
            self.assertGreater(state["width"], 1400)
            self.assertGreater(state["height"], 700)
            box = page.driver.execute_script(
                "const r = document.getElementById('wb-stage-box').getBoundingClientRect();"
                "return [r.bottom, innerHeight];")
            self.assertLessEqual(box[0], box[1], "the stage ends inside the window")
            stage = self.element("#wb-stage")
            origins = [self.origin(i) for i in range(10)]
            # Space and a drag pan; the frame stays where it is.
            page.driver.execute_script("document.getElementById('wb-stage').focus();")
            before = self.state()
            ActionChains(page.driver).key_down(Keys.SPACE).move_to_element(stage)\
                .click_and_hold().move_by_offset(40, 0).move_by_offset(0, 30).release()\
                .key_up(Keys.SPACE).perform()
            self.ready()
            after = self.state()
            self.assertEqual((after["left"] - before["left"], after["top"] - before["top"]),
                             (40, 30))
            self.assertEqual([self.origin(i) for i in range(10)], origins)
            self.assertEqual(after["undo"], 0)
            self.assertEqual(page.driver.execute_script("return window.scrollY;"), 0)
            # The middle button pans too.
            mouse = ActionBuilder(page.driver)
            mouse.pointer_action.move_to(stage).pointer_down(button=1).move_by(-25, -10)\
                .pointer_up(button=1)
            mouse.perform()
            self.ready()
            moved = self.state()
            self.assertEqual((moved["left"] - after["left"], moved["top"] - after["top"]),
                             (-25, -10))
            self.assertEqual(moved["undo"], 0)
            # Two fingers on a trackpad (small deltas, either way) scroll the stage: it pans.
            x, y = self.stage_point(0.5, 0.5)
            for _ in range(5):
                self.wheel(x, y, 6, 4)
            self.ready()
            scrolled = self.state()
            self.assertEqual(scrolled["zoom"], 1)
            self.assertEqual((scrolled["left"] - moved["left"], scrolled["top"] - moved["top"]),
                             (-30, -20))
            self.assertEqual(page.driver.execute_script("return window.scrollY;"), 0)
            # Two fingers on a touch screen pan; the first one's drag comes to nothing.
            builder = ActionBuilder(page.driver)
            first = builder.add_pointer_input(interaction.POINTER_TOUCH, "first")
            second = builder.add_pointer_input(interaction.POINTER_TOUCH, "second")
            first.create_pointer_move(x=int(x) - 40, y=int(y))
            second.create_pointer_move(x=int(x) + 40, y=int(y))
            first.create_pointer_down()
            second.create_pause(0)
            first.create_pause(0)
            second.create_pointer_down()
            for _ in range(2):
                first.create_pointer_move(x=10, y=5, origin="pointer")
                second.create_pointer_move(x=10, y=5, origin="pointer")
            first.create_pointer_up(0)
            second.create_pointer_up(0)
            builder.perform()
            self.ready()
            touched = self.state()
            self.assertEqual((touched["left"] - scrolled["left"], touched["top"] - scrolled["top"]),
                             (20, 10))
            self.assertEqual([self.origin(i) for i in range(10)], origins)
            self.assertEqual(touched["undo"], 0)
            # Spread apart, they zoom a step toward the point between them; pinched, back.
            for spread, zoom in ((30, 2), (-40, 1)):
                point = self.under(x, y)
                builder = ActionBuilder(page.driver)
                first = builder.add_pointer_input(interaction.POINTER_TOUCH, "first")
                second = builder.add_pointer_input(interaction.POINTER_TOUCH, "second")
                gap = 60 if spread > 0 else 120
                first.create_pointer_move(x=int(x) - gap, y=int(y))
                second.create_pointer_move(x=int(x) + gap, y=int(y))
                first.create_pointer_down()
                second.create_pause(0)
                first.create_pause(0)
                second.create_pointer_down()
                first.create_pointer_move(x=-spread, y=0, origin="pointer")
                second.create_pointer_move(x=spread, y=0, origin="pointer")
                first.create_pointer_up(0)
                second.create_pointer_up(0)
                builder.perform()
                self.ready()
                self.assertEqual(self.state()["zoom"], zoom)
                self.assertLessEqual(max(abs(a - b) for a, b in zip(point, self.under(x, y))),
                                     1, "the point between the fingers stays")
            self.assertEqual([self.origin(i) for i in range(10)], origins)
        finally:
            page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_wheel_zooms_toward_the_pointer_a_step_at_a_time(self):
        self.open("zoom.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        x, y = self.stage_point(0.7, 0.3)
        point = self.under(x, y)
        self.wheel(x, y, 0, -100)  # one notch
        self.ready()
        self.assertEqual(self.state()["zoom"], 2)
        after = self.under(x, y)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(point, after)), 1,
                             "the point under the pointer stays")
        # A pinch's ten small deltas are one step, not seven.
        for _ in range(10):
            self.wheel(x, y, 0, -5, ctrl=True)
        self.ready()
        self.assertEqual(self.state()["zoom"], 3)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(point, self.under(x, y))), 1)
        for _ in range(10):
            self.wheel(x, y, 0, 5, ctrl=True)
        self.ready()
        self.assertEqual(self.state()["zoom"], 2)
        # Ten small plain deltas scroll; they zoom nothing.
        for _ in range(10):
            self.wheel(x, y, 0, -5)
        self.ready()
        self.assertEqual(self.state()["zoom"], 2)
        self.wheel(x, y, 0, 100)
        self.ready()
        self.assertEqual(self.state()["zoom"], 1)

    def test_fit_shows_the_chosen_frames_whole_at_the_largest_zoom(self):
        frames = [Frame(30, 20, -15, -20), Frame(12, 40, 100, -10), Frame(8, 8, -60, 30)]
        self.open("fit.qrv", sprite_file(frames))
        for chosen, act in [([0], lambda: self.keys("#wb-stage", "f")),
                            ([0, 1, 2], lambda: self.element("#wb-fit").click()),
                            ([2], lambda: self.keys("#wb-strip", "F"))]:
            with self.subTest(chosen=chosen):
                self.click_row(chosen[0])
                for i in chosen[1:]:
                    self.click_row(i, Keys.CONTROL)
                act()
                self.ready()
                state = self.state()
                x0 = min(320 + frames[i].origin_x for i in chosen)
                y0 = min(240 + frames[i].origin_y for i in chosen)
                x1 = max(320 + frames[i].origin_x + frames[i].width for i in chosen)
                y1 = max(240 + frames[i].origin_y + frames[i].height for i in chosen)
                s = state["scale"]
                self.assertGreaterEqual(state["left"] + x0 * s, 0)
                self.assertGreaterEqual(state["top"] + y0 * s, 0)
                self.assertLessEqual(state["left"] + x1 * s, state["width"])
                self.assertLessEqual(state["top"] + y1 * s, state["height"])
                bigger = min(8, state["zoom"] + 1)
                if state["zoom"] < 8:
                    self.assertTrue((x1 - x0) * bigger > state["width"] or
                                    (y1 - y0) * bigger > state["height"], "the largest zoom")

    def test_onion_skin_counts_tints_and_wrap(self):
        white = palette_with({1: (63, 63, 63)})[0]
        frames = [Frame(10, 10, -110 + 45 * k, -20, pixels=bytes([1]) * 100) for k in range(5)]
        self.open("onions.qrv", sprite_file(frames, header_palette=white))

        def colour(k):
            part = self.screen_part()
            return rgb_of(part, 320 - 110 + 45 * k + 5, 240 - 15)

        self.click_row(2)
        Select(self.element("#wb-onion-before")).select_by_value("2")
        Select(self.element("#wb-onion-after")).select_by_value("2")
        self.ready()
        self.assertEqual(self.element("#wb-onion-prev").get_attribute("aria-pressed"), "true")
        self.assertEqual(self.element("#wb-onion-next").get_attribute("aria-pressed"), "true")
        seen = {k: colour(k) for k in range(5)}
        self.assertEqual(seen[2], (255, 255, 255), "the frame itself")
        for k in (0, 1):
            self.assertGreater(seen[k][0], seen[k][2] + 20, f"frame {k} before, reddish")
        for k in (3, 4):
            self.assertGreater(seen[k][2], seen[k][0] + 20, f"frame {k} after, bluish")
        self.assertGreater(sum(seen[1]), sum(seen[0]), "the nearer, the stronger")
        self.assertGreater(sum(seen[3]), sum(seen[4]))
        # Untinted: grey, as faint.
        self.element("#wb-onion-tint").click()
        self.ready()
        grey = colour(1)
        self.assertEqual(len(set(grey)), 1, grey)
        self.assertAlmostEqual(grey[0], round(255 * 0.35), delta=2)
        # From frame 0: the frames before wrap to the last ones, unless wrapping is off.
        self.click_row(0)
        self.assertNotEqual(colour(4), (0, 0, 0))
        self.element("#wb-onion-wrap").click()
        self.ready()
        self.assertEqual(self.element("#wb-onion-wrap").get_attribute("aria-pressed"), "false")
        self.assertEqual((colour(4), colour(3)), ((0, 0, 0), (0, 0, 0)))
        self.assertNotEqual(colour(1), (0, 0, 0))

    def test_a_phone_scales_whole_css_pixels_and_fits_its_controls(self):
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        page.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                    {"enabled": True, "maxTouchPoints": 5})
        try:
            self.open("phone.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
            state = self.state()
            self.assertEqual(state["scale"] % 3, 0, "a sprite pixel is whole CSS pixels")
            self.assertGreaterEqual(state["scale"], 3)
            small = page.driver.execute_script(
                "return [...document.querySelectorAll('#bar button, #workbench button,"
                " #workbench select, #workbench input')]"
                ".filter(e => e.getClientRects().length > 0 && !e.closest('dialog'))"
                ".map(e => [e.id || e.textContent, e.getBoundingClientRect()])"
                ".filter(([, r]) => r.width < 44 || r.height < 44)"
                ".map(([n, r]) => n + ' ' + r.width + 'x' + r.height);")
            self.assertEqual(small, [])
            layout = page.driver.execute_script(
                "const top = id => document.getElementById(id).getBoundingClientRect().top;"
                "const tools = [...document.querySelectorAll('#wb-main .tools')]"
                ".map(t => t.getBoundingClientRect().top);"
                "return [top('wb-strip'), Math.min(...tools), innerHeight,"
                " document.documentElement.scrollWidth, innerWidth];")
            strip, tools, height, scroll_width, width = layout
            self.assertLess(strip, height, "the strip shows without scrolling")
            self.assertLess(strip, tools, "the strip before the controls")
            self.assertLessEqual(scroll_width, width)
        finally:
            page.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
            page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


    # ----- export and pack: qrvtool in the page -----------------------------------------------
    def native_tool(self, args, inputs):
        """qrvtool ARGS run natively in a folder holding `inputs` (name -> bytes), as the page
        runs it: (status, output, {name: bytes} of the folder out)."""
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            for name, data in inputs.items():
                (folder / name).write_bytes(data)
            (folder / "out").mkdir()
            result = subprocess.run([str(QRVTOOL), *args], cwd=folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            files = {p.name: p.read_bytes() for p in sorted((folder / "out").iterdir())}
        return result.returncode, result.stdout.decode("utf-8", "replace"), files

    def page_export(self, fmt, frames=None):
        result = page.wait(
            "qrvWorkbench.exportFiles(arguments[0], arguments[1]).then(files =>"
            " files.map(f => [f.name, btoa(Array.from(f.bytes, b => String.fromCharCode(b))"
            ".join(''))]))".replace("arguments[0]", json.dumps(fmt))
            .replace("arguments[1]", json.dumps(frames)))
        self.assertNotIn("error", result)
        return {name: base64.b64decode(data) for name, data in result["value"]}

    def test_export_and_pack_say_beside_them_what_they_are_distributed_under(self):
        self.open("licence.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        note = self.element("#wb-licence")
        self.assertTrue(note.is_displayed())
        self.assertIn("GNU GPL, version 3 or later", note.text)
        # The note's link is a file of the site, which says which files are under the GPL and
        # from which source packages they are built; the licences' texts are beside it.
        copying = page.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(document.querySelector('#wb-licence a').href)"
            ".then(r => r.ok ? r.text() : 'status ' + r.status).then(done, e => done(String(e)));")
        self.assertIn("qrvtool.wasm", copying)
        self.assertIn("distributed under the GNU General Public License", " ".join(copying.split()))
        if (SITE / "qrvtool.wasm").is_file():
            self.assertRegex(copying, r"\n  libimagequant_[^\n]+\n")
        self.assertIn("GNU GENERAL PUBLIC LICENSE", (SITE / "GPL-3").read_text())
        self.assertEqual((ROOT / "LICENSE").read_bytes(), (SITE / "LICENSE").read_bytes())

    def test_export_files_equal_the_native_commands(self):
        del page.server.requests[:]
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("walk.qrv", data)
        asked = {r.split("?")[0].lstrip("/") for r in page.server.requests}
        self.assertFalse(asked & {"tools.js", "tools_worker.js", "qrvtool.js", "qrvtool.wasm"},
                         "the export code comes only when first used")
        several = sprite_files_several()
        for name, contents in [("walk.qrv", data), ("several.qrv", several)]:
            self.open(name, contents)
            for fmt in ("png", "sheet", "gif", "webp", "pcx"):
                with self.subTest(name, format=fmt):
                    _, _, native = self.native_tool(
                        ["export", name, "--format", fmt, "--output", "out"], {name: contents})
                    self.assertTrue(native)
                    self.assertEqual(self.page_export(fmt), native)
        size = sum((SITE / f).stat().st_size for f in ("tools.js", "tools_worker.js", "qrvtool.js",
                                                        "qrvtool.wasm") if (SITE / f).exists())
        self.assertLessEqual(size, 1024 * 1024, "the export code weighs at most 1 MB")
        # The open file as edited, and the chosen frames.
        self.open("walk.qrv", data)
        self.keys("#wb-stage", Keys.ARROW_LEFT, Keys.ARROW_UP)
        edited = with_origins(data, {0: (origin_fields(data)[0][0] - 1,
                                         origin_fields(data)[0][1] - 1)})
        _, _, native = self.native_tool(
            ["export", "walk.qrv", "--format", "png", "--frames", "0-2,5", "--output", "out"],
            {"walk.qrv": edited})
        self.assertEqual(self.page_export("png", [0, 1, 2, 5]), native)

    def test_the_export_button_downloads_one_file_or_a_zip(self):
        import zipfile
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        self.open("walk.qrv", data)
        for fmt, expect_zip in (("gif", False), ("png", True), ("sheet", True)):
            with self.subTest(format=fmt):
                Select(self.element("#wb-export-format")).select_by_value(fmt)
                _, _, native = self.native_tool(
                    ["export", "walk.qrv", "--format", fmt, "--output", "out"], {"walk.qrv": data})
                name, got = self.download(lambda: self.element("#wb-export").click())
                if expect_zip:
                    self.assertEqual(name, f"walk_{fmt}.zip")
                    with zipfile.ZipFile(io.BytesIO(got)) as archive:
                        self.assertIsNone(archive.testzip())
                        files = {n: archive.read(n) for n in archive.namelist()}
                    self.assertEqual(files, native)
                else:
                    self.assertEqual({name: got}, native)
        # The chosen frames only.
        self.click_row(2)
        self.click_row(4, Keys.SHIFT)
        Select(self.element("#wb-export-frames")).select_by_value("chosen")
        Select(self.element("#wb-export-format")).select_by_value("pcx")
        _, _, native = self.native_tool(
            ["export", "walk.qrv", "--format", "pcx", "--frames", "2-4", "--output", "out"],
            {"walk.qrv": data})
        name, got = self.download(lambda: self.element("#wb-export").click())
        with zipfile.ZipFile(io.BytesIO(got)) as archive:
            self.assertEqual({n: archive.read(n) for n in archive.namelist()}, native)

    def pack_inputs(self):
        """Files to pack: a sprite file's PNGs with origins, true-colour PNGs with no origin,
        and a sheet."""
        data = (ROOT / "samples" / "walk.qrv").read_bytes()
        _, _, pngs = self.native_tool(["export", "walk.qrv", "--format", "png", "--frames", "0-3",
                                       "--output", "out"], {"walk.qrv": data})
        _, _, sheet = self.native_tool(["export", "walk.qrv", "--format", "sheet", "--frames",
                                        "4-6", "--prefix", "sheet", "--output", "out"],
                                       {"walk.qrv": data})
        drawn = {}
        for k in range(2):
            image = Image.new("RGBA", (23, 31))
            for y in range(31):
                for x in range(23):
                    image.putpixel((x, y), (x * 11 + k * 40, y * 8, 255 - x * 9,
                                            0 if (x + y) % 7 == 0 else 255))
            out = io.BytesIO()
            image.save(out, "PNG")
            drawn[f"drawn_{k + 1}.png"] = out.getvalue()
        return [("walk", pngs), ("drawn", drawn), ("sheet", sheet)]

    def page_pack(self, files):
        encoded = [[name, base64.b64encode(data).decode("ascii")] for name, data in files.items()]
        result = page.wait(
            f"qrvWorkbench.pack({json.dumps(encoded)}.map(([name, b]) => ({{name,"
            " bytes: Uint8Array.from(atob(b), c => c.charCodeAt(0))})))"
            ".then(r => ({name: r.name, status: r.status, messages: r.messages,"
            " bytes: r.bytes && btoa(Array.from(r.bytes, b => String.fromCharCode(b)).join(''))}))")
        self.assertNotIn("error", result)
        value = result["value"]
        if value["bytes"]:
            value["bytes"] = base64.b64decode(value["bytes"])
        return value

    def test_pack_equals_the_native_command(self):
        self.open("walk.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        for label, files in self.pack_inputs():
            with self.subTest(label):
                got = self.page_pack(files)
                name = got["name"]
                status, output, native = self.native_tool(
                    ["pack", *files, "--output", f"out/{name}"], files)
                self.assertEqual(status, 0, output)
                self.assertEqual((got["status"], got["messages"]), (status, output))
                self.assertEqual(got["bytes"], native[name])
        with self.subTest("a file pack refuses"):
            files = {"broken.png": b"\x89PNG\r\n\x1a\n" + bytes(20)}
            got = self.page_pack(files)
            status, output, _ = self.native_tool(["pack", "broken.png", "--output",
                                                  f"out/{got['name']}"], files)
            self.assertNotEqual(status, 0)
            self.assertEqual((got["status"], got["messages"], got["bytes"]),
                             (status, output, None))

    def test_packed_files_open_in_the_workbench_with_packs_lines(self):
        self.open("walk.qrv", (ROOT / "samples" / "walk.qrv").read_bytes())
        _, files = self.pack_inputs()[1]
        folder = page.work / "to_pack"
        folder.mkdir(exist_ok=True)
        paths = []
        for name, data in files.items():
            (folder / name).write_bytes(data)
            paths.append(str(folder / name))
        self.element("#wb-pack-files").send_keys("\n".join(paths))
        WebDriverWait(page.driver, 60).until(lambda d: self.state()["name"] == "drawn.qrv")
        self.ready()
        status, output, native = self.native_tool(["pack", *files, "--output", "out/drawn.qrv"],
                                                  files)
        self.assertEqual(self.state()["count"], 2)
        lines = self.element("#wb-lines")
        self.assertTrue(lines.is_displayed())
        self.assertEqual(lines.get_attribute("textContent"), output)
        self.assertIn("drawn.qrv", page.driver.title)
        self.assertEqual(page.driver.execute_script("return qrvWorkbench.bytes().length;"),
                         len(native["drawn.qrv"]))


def palette_with(entries):
    """A palette of zeros but for `entries` (index -> rgb), as one bytes object thrice."""
    values = bytearray(768)
    for index, rgb in entries.items():
        values[3 * index:3 * index + 3] = bytes(rgb)
    return bytes(values), None, None


def sprite_files_several():
    """Frames inside the screen, with palettes of their own and colour 0 here and there."""
    return sprite_file([
        Frame(1, 1),
        Frame(3, 7, -1, -3),
        Frame(33, 17, -16, -8, palette=palette(1)),
        Frame(300, 5, -150, 0, palette=palette(2)),
        Frame(7, 181, 0, -90),
        Frame(251, 131, -125, -130, palette=palette(3)),
    ], header_palette=palette(4))


if __name__ == "__main__":
    run_counted("web")
