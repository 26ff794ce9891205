#!/usr/bin/env python3
"""The web page: its size and speed in headless Chromium on 127.0.0.1.

    python3 bench/web.py [native build folder, default build/]

Builds nothing: run scripts/build-web.sh (build-web/site/) and the native build first.
Measures the workbench (the page's default view), against these goals:
  W1. the files the workbench's first view loads (HTML, scripts, style, the sprite module):
      at most 150 KB;
  W2. from navigation to the first picture on the stage: at most 300 ms (median);
  W3. on a file of 5,000 frames, choosing the next frame and a nudge (the key's handler, which
      draws the stage): the new picture within one refresh, 16 ms (median and slowest);
  W4. a drag (the browser's own mouse events, one move a refresh): 60 pictures a second;
  W5. a file of 10,000 frames, from navigation to its stage and strip shown: under 1 s;
  W6. 20 files opened in turn: memory (JavaScript heap after a collection, and the module's)
      flat, the last no more than 1.5x the first plus 4 MB;
  W7. nothing happening: below 1 % of a core over 5 s (Chromium's TaskDuration).
and the DOS view (?view=dos), the viewer itself:
  1. every file it loads: at most 300 KB uncompressed;
  2. from navigation to the first picture on the canvas: at most 300 ms (median);
  3. waiting for a key: the page's CPU (Chromium's TaskDuration) over 5 s below 1 %;
  4. playing at key 1: below 5 % of a core over 5 s;
  5. drawing and presenting one picture of the converter benchmark's 600 frames (320x200):
     at most 3x the native headless viewer's time per picture (medians; in the page from the
     key read's return to the picture on the canvas, served cross-origin isolated so that the
     page's clock counts microseconds, not tenths of a millisecond), with the keys typed one
     at a time (each after the viewer has gone idle) and in bursts of 15 (the keyboard BIOS's
     buffer, as the native key script types them); natively a run of 600 pictures less a run
     of none, over 600; three rounds of all of them in turn, pooled.
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "web"))
sys.path.insert(0, str(ROOT / "bench"))
import bench_frames  # noqa: E402
from csp_server import Server  # noqa: E402
from sprite_files import Frame, sprite_file  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SITE = pathlib.Path(os.environ.get("QRV_WEB_SITE", ROOT / "build-web" / "site"))
NATIVE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build") / "QRVVIEW"


def verdict(ok):
    return "ok" if ok else "MISSED"


def workbench_figures(driver, server, timing_server, root):
    """The workbench's measures; True when every goal is met."""
    files = root / "files"
    (files / "five_thousand.qrv").write_bytes(
        sprite_file([Frame(48, 64, -24 + i % 5, -64 + i % 3) for i in range(5000)]))
    (files / "many.qrv").write_bytes(
        sprite_file([Frame(24, 32, -12 + i % 7, -32 + i % 5) for i in range(10000)]))
    for n in range(20):
        (files / f"turn{n}.qrv").write_bytes(
            sprite_file([Frame(30 + n, 40 + 2 * n, -n, -n) for _ in range(100 + 20 * n)]))
    ready = ("qrvWorkbench.ready().then(() => requestAnimationFrame(() =>"
             " arguments[0](performance.now())));")
    ok_all = True

    def goal(ok):
        nonlocal ok_all
        ok_all &= ok
        return verdict(ok)

    # W1. What the workbench loads.
    del server.requests[:]
    driver.get(f"{server.url}index.html?file=files/walk.qrv")
    driver.execute_async_script(ready)
    loaded = {r.split("?")[0].lstrip("/") for r in server.requests} - {"files/walk.qrv"}
    size = sum((root / name).stat().st_size for name in loaded)
    print(f"workbench: the files it loads ({', '.join(sorted(loaded))}): {size / 1024:.1f} KB "
          f"uncompressed (goal <= 150 KB) {goal(size <= 150 * 1024)}")

    # W2. Navigation to the first picture on the stage.
    times = []
    for _ in range(15):
        driver.get("about:blank")
        driver.get(f"{server.url}index.html?file=files/walk.qrv")
        times.append(driver.execute_async_script(ready))
    first = statistics.median(times)
    print(f"workbench: navigation to the first picture: median {first:.0f} ms of {len(times)}, "
          f"fastest {min(times):.0f} ms (goal <= 300 ms) {goal(first <= 300)}")

    # W3. Choosing a frame and a nudge on 5,000 frames, from the key event to the picture
    # drawn (the handler draws it; the browser shows it at the next refresh), and to that
    # refresh.
    driver.get(f"{timing_server.url}index.html?bench&file=files/five_thousand.qrv")
    driver.execute_async_script(ready)
    timing = """
        const [target, key, count, done] = arguments;
        const element = document.getElementById(target);
        element.focus();
        const handled = [], shown = [];
        let i = 0;
        function next() {
          if (i++ === count) { done([handled, shown]); return; }
          const start = performance.now();
          element.dispatchEvent(new KeyboardEvent("keydown", {key, bubbles: true}));
          handled.push(performance.now() - start);
          requestAnimationFrame(() => {
            shown.push(performance.now() - start);
            setTimeout(next, 0);
          });
        }
        next();"""
    for label, target, key in [("choosing the next frame", "wb-strip", "ArrowDown"),
                               ("a nudge", "wb-stage", "ArrowRight")]:
        handled, shown = driver.execute_async_script(timing, target, key, 300)
        worst = max(handled)
        print(f"workbench, 5,000 frames, {label}: drawn {statistics.median(handled):.2f} ms "
              f"median, {worst:.2f} ms slowest of {len(handled)}; to the next refresh "
              f"{statistics.median(shown):.1f} ms median (goal: drawn within 16 ms) "
              f"{goal(worst <= 16)}")

    # W4. A drag: the browser's own mouse events through the DevTools protocol, sent faster
    # than the display refreshes for 2 s; of the refreshes in that time, those that had a new
    # picture (the browser hands the page one pointer move a refresh).
    driver.execute_script("""
        performance.clearMeasures();
        window.refreshes = [];
        window.recording = true;
        const tick = t => { refreshes.push(t); if (recording) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);""")
    x, y = driver.execute_script(
        "const r = document.getElementById('wb-stage').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2];")

    def mouse(kind, px, py):
        driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
            "type": kind, "x": px, "y": py, "button": "left",
            "buttons": 0 if kind == "mouseReleased" else 1, "clickCount": 1})

    mouse("mousePressed", x, y)
    start = time.monotonic()
    moves = 0
    while time.monotonic() - start < 2:
        moves += 1
        mouse("mouseMoved", x + (moves % 150), y + (moves % 60))
    mouse("mouseReleased", x, y)
    refreshes, drawn, ends = driver.execute_script("""
        recording = false;
        const drawn = performance.getEntriesByName('qrv-stage');
        return [refreshes, drawn.map(e => e.duration), drawn.map(e => e.startTime)];""")
    # Refresh intervals from the first picture to the last, and those with a picture in them.
    inside = [t for t in refreshes if ends[0] <= t <= ends[-1]]
    with_picture = sum(1 for a, b in zip(inside, inside[1:]) if any(a <= e < b for e in ends))
    seconds = (inside[-1] - inside[0]) / 1000
    rate = with_picture / seconds
    refresh_rate = (len(inside) - 1) / seconds
    print(f"workbench, a drag: {rate:.1f} refreshes a second with a new picture, of "
          f"{refresh_rate:.1f} ({moves} mouse moves sent in 2 s, {len(drawn)} pictures drawn, "
          f"each in {statistics.median(drawn):.2f} ms median, {max(drawn):.2f} ms slowest) "
          f"(goal 60 a second) {goal(rate >= 57)}")

    # W5. 10,000 frames.
    times = []
    for _ in range(5):
        driver.get("about:blank")
        driver.get(f"{server.url}index.html?file=files/many.qrv")
        times.append(driver.execute_async_script(ready))
    rows = driver.execute_script("return qrvWorkbench.state().rows;")
    opened = statistics.median(times)
    print(f"workbench, 10,000 frames: navigation to the stage and strip shown: median "
          f"{opened:.0f} ms of {len(times)} ({rows} strip rows made) (goal < 1000 ms) "
          f"{goal(opened < 1000)}")

    # W6. Memory over 20 files opened in turn, dropped on the page as a person drops them.
    driver.get(f"{server.url}index.html")
    driver.execute_async_script(ready)
    driver.execute_cdp_cmd("Performance.enable", {})

    def memory():
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        heap = next(m["value"] for m in metrics if m["name"] == "JSHeapUsedSize")
        return heap, driver.execute_script("return qrvWorkbench.state().memory;")

    drop = """
        const [url, done] = arguments;
        fetch(url).then(r => r.arrayBuffer()).then(bytes => {
          const transfer = new DataTransfer();
          transfer.items.add(new File([bytes], url.replace(/^.*\//, "")));
          document.body.dispatchEvent(new DragEvent("drop",
              {dataTransfer: transfer, bubbles: true, cancelable: true}));
          setTimeout(() => qrvWorkbench.ready().then(() => requestAnimationFrame(done)), 50);
        });"""
    samples = []
    for n in range(20):
        driver.execute_async_script(drop, f"files/turn{n}.qrv")
        driver.execute_script("document.getElementById('wb-strip').scrollTop = 1e9;")
        driver.execute_async_script("setTimeout(arguments[0], 100);")
        samples.append(memory())
    heaps = [h for h, _ in samples]
    module = [m for _, m in samples]
    flat = heaps[-1] <= 1.5 * heaps[0] + 4e6 and module[-1] <= 1.5 * module[0] + 4e6
    print(f"workbench, 20 files in turn: JavaScript heap {heaps[0] / 1e6:.1f} MB after the "
          f"first, {max(heaps) / 1e6:.1f} MB most, {heaps[-1] / 1e6:.1f} MB after the last; "
          f"the module's memory {module[0] / 1e6:.1f} / {max(module) / 1e6:.1f} / "
          f"{module[-1] / 1e6:.1f} MB (goal flat) {goal(flat)}")

    # W7. Nothing happening.
    driver.get(f"{server.url}index.html?file=files/walk.qrv")
    driver.execute_async_script(ready)
    time.sleep(1)
    quiet = busy_share(driver)
    print(f"workbench, nothing happening: {100 * quiet:.2f} % of a core over 5 s "
          f"(goal < 1 %) {goal(quiet < 0.01)}")
    return ok_all


def busy_share(driver, seconds=5.0):
    """The page's share of a core over `seconds` (Chromium's TaskDuration)."""
    driver.execute_cdp_cmd("Performance.enable", {})

    def task_seconds():
        metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        return next(m["value"] for m in metrics if m["name"] == "TaskDuration")
    start_task, start = task_seconds(), time.monotonic()
    time.sleep(seconds)
    return (task_seconds() - start_task) / (time.monotonic() - start)


def main():
    for needed in (SITE / "index.html", SITE / "QRVVIEW.wasm", NATIVE):
        if not needed.exists():
            sys.exit(f"no {needed}: run scripts/build-web.sh and the native build first")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-web-bench-"))
    root = work / "site"
    shutil.copytree(SITE, root)
    (root / "files").mkdir()
    shutil.copy(ROOT / "samples" / "walk.qrv", root / "files" / "walk.qrv")
    (root / "files" / "frames.qrv").write_bytes(bench_frames.sprite_file(bench_frames.frames()))
    server = Server(root)
    timing_server = Server(root, isolated=True)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1200,900"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(60)
    idle = "qrv.idle().then(arguments[0])"
    failed = False
    try:
        failed |= not workbench_figures(driver, server, timing_server, root)

        # 1. Size: what the DOS view loads, and the whole site.
        del server.requests[:]
        driver.get(f"{server.url}index.html?view=dos&file=files/walk.qrv")
        driver.execute_async_script(idle)
        loaded = {r.split("?")[0].lstrip("/") for r in server.requests} - {"files/walk.qrv"}
        size = sum((root / name).stat().st_size for name in loaded)
        whole = sum(p.stat().st_size for p in SITE.iterdir() if p.is_file())
        ok = size <= 300 * 1024
        failed |= not ok
        print(f"DOS view, the files it loads ({', '.join(sorted(loaded))}): {size / 1024:.1f} KB "
              f"uncompressed (goal <= 300 KB) {verdict(ok)}; the whole site "
              f"{whole / 1024:.1f} KB")

        # 2. Navigation to the first picture.
        times = []
        for _ in range(15):
            driver.get("about:blank")
            driver.get(f"{server.url}index.html?view=dos&file=files/walk.qrv")
            times.append(driver.execute_async_script(
                "qrv.idle().then(() => arguments[0](performance.now()));"))
        first = statistics.median(times)
        ok = first <= 300
        failed |= not ok
        print(f"DOS view, navigation to the first picture: median {first:.0f} ms of {len(times)}, "
              f"fastest {min(times):.0f} ms (goal <= 300 ms) {verdict(ok)}")

        # 3, 4. CPU while waiting for a key and while playing at key 1.
        driver.get(f"{server.url}index.html?view=dos&file=files/walk.qrv")
        driver.execute_async_script(idle)
        time.sleep(0.5)
        waiting = busy_share(driver)
        ok = waiting < 0.01
        failed |= not ok
        print(f"DOS view, waiting for a key: {100 * waiting:.2f} % of a core over 5 s (goal < 1 %) "
              f"{verdict(ok)}")
        ActionChains(driver).send_keys("1").perform()
        time.sleep(0.5)
        playing = busy_share(driver)
        ok = playing < 0.05
        failed |= not ok
        print(f"DOS view, playing at key 1: {100 * playing:.2f} % of a core over 5 s (goal < 5 %) "
              f"{verdict(ok)}")
        ActionChains(driver).send_keys("0").perform()
        driver.execute_async_script(idle)

        # 5. One picture of the 600 frames, in the page and natively.
        driver.get(f"{timing_server.url}index.html?view=dos&bench&file=files/frames.qrv")
        driver.execute_async_script(idle)
        if not driver.execute_script("return crossOriginIsolated;"):
            sys.exit("the page is not cross-origin isolated: its clock is too coarse to measure")
        # Keys go through the page's own key handler; a burst is typed before the program runs.
        type_keys = """
            const [count, done] = arguments;
            const canvas = document.getElementById("screen");
            for (let i = 0; i < count; ++i) {
              canvas.dispatchEvent(new KeyboardEvent("keydown", {code: "Space", bubbles: true}));
            }
            qrv.idle().then(done);"""
        measures = """
            const names = ["qrv-picture", "qrv-drawn"];
            const found = names.map(n => performance.getEntriesByName(n).map(e => e.duration));
            performance.clearMeasures();
            return found;"""

        def page_run(burst):
            driver.execute_script("performance.clearMeasures();")
            for _ in range(600 // burst):
                driver.execute_async_script(type_keys, burst)
            return driver.execute_script(measures)

        # Natively: the median run of 600 pictures less the median run of none, over 600. The
        # headless viewer draws into video memory and puts nothing on any screen.
        def native_run_ms(pictures):
            keys = ",".join(["Space"] * pictures + ["Esc"])
            start = time.perf_counter()
            subprocess.run([str(NATIVE), str(root / "files" / "frames.qrv")], check=True,
                           env=dict(os.environ, QRV_DISPLAY="headless", QRV_KEYS=keys))
            return (time.perf_counter() - start) * 1000

        # Rounds of every measure in turn, so that a passing load on the machine weighs on all.
        single, burst, burst_drawn, native_600, native_0 = [], [], [], [], []
        for _ in range(3):
            # One key at a time, each after the viewer has gone idle: every picture starts cold.
            found, _drawn = page_run(1)
            if len(found) != 600:
                sys.exit(f"the page measured {len(found)} pictures one at a time, not 600")
            single += found
            # Bursts of 15 keys (the keyboard BIOS's buffer), as the native key script types
            # them: each key read returns at once and the pictures run back to back.
            found, drawn = page_run(15)
            if len(found) + len(drawn) != 600:
                sys.exit(f"the page measured {len(found) + len(drawn)} pictures in bursts, "
                         "not 600")
            burst += found
            burst_drawn += drawn
            for _ in range(5):
                native_600.append(native_run_ms(600))
                native_0.append(native_run_ms(0))
        native_whole = statistics.median(native_600)
        native_per_picture = (native_whole - statistics.median(native_0)) / 600
        whole_run = native_whole / 601

        def ms(values):
            return statistics.median(values)

        print("DOS view, one picture of 600 (320x200), medians, page from the key read's return:")
        print(f"  native headless: {native_per_picture:.3f} ms a picture (run of 600 less run "
              f"of 0, over 600, of 15 runs each; no picture shown anywhere); whole run over its "
              f"pictures {whole_run:.3f} ms")
        print(f"  page, one key at a time, to the canvas: {ms(single):.3f} ms "
              f"({ms(single) / native_per_picture:.2f}x native)")
        print(f"  page, bursts of 15 keys, to the canvas: {ms(burst):.3f} ms of {len(burst)} "
              f"pictures put on it ({ms(burst) / native_per_picture:.2f}x native)")
        if burst_drawn:
            print(f"  page, bursts of 15 keys, drawn to the next key read's return with nothing "
                  f"put on the canvas (as natively): {ms(burst_drawn):.3f} ms of "
                  f"{len(burst_drawn)} ({ms(burst_drawn) / native_per_picture:.2f}x native)")
        ratio = ms(burst) / native_per_picture
        ok = ratio <= 3
        failed |= not ok
        print(f"  goal (bursts, to the canvas, against native per picture): {ratio:.2f}x "
              f"(goal <= 3x) {verdict(ok)}")
    finally:
        driver.quit()
        server.stop()
        timing_server.stop()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
