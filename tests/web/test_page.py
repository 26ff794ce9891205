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
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from csp_server import Server  # noqa: E402
from sprite_files import Frame, palette, sprite_file  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SITE = pathlib.Path(os.environ.get("QRV_WEB_SITE", ROOT / "build-web" / "site"))
NATIVE_VIEWER = pathlib.Path(os.environ.get("QRV_QRVVIEW_PATH", ROOT / "build" / "QRVVIEW"))
CHROMIUM = os.environ.get("QRV_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("QRV_CHROMEDRIVER", "/usr/bin/chromedriver")
SITE_FILES = {"index.html", "page.js", "page.css", "icon.svg", "QRVVIEW.js", "QRVVIEW.wasm"}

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
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1200,900"]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_script_timeout(30)

    def close(self):
        self.driver.quit()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def put(self, name, data):
        path = self.root / "files" / name
        path.write_bytes(data)
        return path

    def open(self, name):
        self.driver.get(f"{self.server.url}index.html?file=files/{name}")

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
        with self.subTest("a file the server does not have"):
            status, output, _ = native_run(page.root / "files" / "missing.qrv", ["Esc"])
            page.open("missing.qrv")
            self.assertEqual(page.exited(), status)
            self.assertEqual(page.output(), output)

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
        page.driver.get(f"{page.server.url}index.html")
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


class CountingResult(unittest.TextTestResult):
    """Counts each test and each failed subtest case."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.failed = 0
        self._failed_ids = set()

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self._failed_ids:
            self.passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed += 1

    def addError(self, test, err):
        super().addError(test, err)
        self.failed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._failed_ids.add(test.id())
            self.failed += 1


def main():
    runner = unittest.TextTestRunner(resultclass=CountingResult, verbosity=2)
    program = unittest.main(testRunner=runner, exit=False)
    result = program.result
    failed = result.failed
    if not result.wasSuccessful() and failed == 0:
        failed = 1  # a failure outside any test (the module's set-up)
    print(f"web: {result.passed} passed, {failed} failed")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
