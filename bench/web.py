#!/usr/bin/env python3
"""The viewer's web page: its size and speed in headless Chromium on 127.0.0.1.

    python3 bench/web.py [native build folder, default build/]

Builds nothing: run scripts/build-web.sh (build-web/site/) and the native build first.
Measures, against these goals:
  1. the whole page, every file it loads: at most 300 KB uncompressed;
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

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SITE = ROOT / "build-web" / "site"
NATIVE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build") / "QRVVIEW"


def verdict(ok):
    return "ok" if ok else "MISSED"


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
        # 1. Size.
        size = sum(p.stat().st_size for p in SITE.iterdir() if p.is_file())
        ok = size <= 300 * 1024
        failed |= not ok
        print(f"page size: {size / 1024:.1f} KB uncompressed (goal <= 300 KB) {verdict(ok)}")

        # 2. Navigation to the first picture.
        times = []
        for _ in range(15):
            driver.get("about:blank")
            driver.get(f"{server.url}index.html?file=files/walk.qrv")
            times.append(driver.execute_async_script(
                "qrv.idle().then(() => arguments[0](performance.now()));"))
        first = statistics.median(times)
        ok = first <= 300
        failed |= not ok
        print(f"navigation to the first picture: median {first:.0f} ms of {len(times)}, "
              f"fastest {min(times):.0f} ms (goal <= 300 ms) {verdict(ok)}")

        # 3, 4. CPU while waiting for a key and while playing at key 1.
        driver.execute_cdp_cmd("Performance.enable", {})

        def busy_share(seconds=5.0):
            def task_seconds():
                metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
                return next(m["value"] for m in metrics if m["name"] == "TaskDuration")
            start_task, start = task_seconds(), time.monotonic()
            time.sleep(seconds)
            return (task_seconds() - start_task) / (time.monotonic() - start)

        driver.get(f"{server.url}index.html?file=files/walk.qrv")
        driver.execute_async_script(idle)
        time.sleep(0.5)
        waiting = busy_share()
        ok = waiting < 0.01
        failed |= not ok
        print(f"waiting for a key: {100 * waiting:.2f} % of a core over 5 s (goal < 1 %) "
              f"{verdict(ok)}")
        ActionChains(driver).send_keys("1").perform()
        time.sleep(0.5)
        playing = busy_share()
        ok = playing < 0.05
        failed |= not ok
        print(f"playing at key 1: {100 * playing:.2f} % of a core over 5 s (goal < 5 %) "
              f"{verdict(ok)}")
        ActionChains(driver).send_keys("0").perform()
        driver.execute_async_script(idle)

        # 5. One picture of the 600 frames, in the page and natively.
        driver.get(f"{timing_server.url}index.html?bench&file=files/frames.qrv")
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

        print("one picture of 600 (320x200), medians, page from the key read's return:")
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
