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
     page's clock counts microseconds, not tenths of a millisecond; natively a whole run of
     the 600 pictures divided by 600).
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
        for _ in range(600):
            ActionChains(driver).send_keys(Keys.SPACE).perform()
            driver.execute_async_script(idle)
        page_ms = driver.execute_script(
            "return performance.getEntriesByName('qrv-picture').map(e => e.duration);")
        page_median = statistics.median(page_ms)
        native_per_picture = []
        keys = ",".join(["Space"] * 599 + ["Esc"])
        for _ in range(7):
            start = time.perf_counter()
            subprocess.run([str(NATIVE), str(root / "files" / "frames.qrv")], check=True,
                           env=dict(os.environ, QRV_DISPLAY="headless", QRV_KEYS=keys))
            native_per_picture.append((time.perf_counter() - start) * 1000 / 600)
        native_median = statistics.median(native_per_picture)
        ratio = page_median / native_median
        ok = ratio <= 3
        failed |= not ok
        print(f"one picture of 600 (320x200): page median {page_median:.3f} ms over "
              f"{len(page_ms)} keys, native headless {native_median:.3f} ms "
              f"(median of 7 runs): {ratio:.2f}x (goal <= 3x) {verdict(ok)}")
    finally:
        driver.quit()
        server.stop()
        timing_server.stop()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
