#!/usr/bin/env python3
"""The workbench's export in headless Chromium against the native command.

    python3 bench/web_formats.py [native build folder, default build/] [runs, default 5]

Builds nothing: run scripts/build-web.sh (build-web/site/, or QRV_WEB_SITE) and the native
build first. Against these goals:
  F1. what the export and pack bring when first used (tools.js, tools_worker.js, qrvtool.js,
      qrvtool.wasm):
      at most 1 MB uncompressed, and none of it in the first view;
  F2. exporting the 600 frames of 320x200 of the converter benchmark (bench/bench_frames.py)
      to PNG in the page, qrvWorkbench.exportFiles("png"), from the call to the files in the
      page's hands: at most 3x `qrvtool export FILE --format png` (medians; natively the
      whole run of the program, on as many threads as it takes, and on one for comparison).
The page's files are checked against the native ones, byte for byte, on every run (the timed
ones too: they run on the copies of the file the workers kept from the first).
"""

import hashlib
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
from browser import start_chromium  # noqa: E402
from csp_server import Server  # noqa: E402

SITE = pathlib.Path(os.environ.get("QRV_WEB_SITE", ROOT / "build-web" / "site"))
NATIVE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build") / "qrvtool"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
TOOLS = ("tools.js", "tools_worker.js", "qrvtool.js", "qrvtool.wasm")

# Runs the export in the page and hands back its time and a digest of every file (the files
# themselves stay in the page: 600 PNGs through WebDriver would be timed as well).
EXPORT = """
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    qrvWorkbench.exportFiles("png").then(async files => {
      const took = performance.now() - start;
      const digests = [];
      for (const f of files) {
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", f.bytes));
        digests.push([f.name, Array.from(digest, b => b.toString(16).padStart(2, "0")).join("")]);
      }
      done({took, digests});
    }, error => done({error: String(error)}));"""


def verdict(ok):
    return "ok" if ok else "MISSED"


def native_export(sprite, jobs=None):
    """Seconds of one native run into a fresh folder, and {name: sha256} of its files."""
    with tempfile.TemporaryDirectory() as folder:
        args = [str(NATIVE), "export", str(sprite), "--format", "png", "--output", folder]
        if jobs:
            args += ["--jobs", str(jobs)]
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        digests = {p.name: hashlib.sha256(p.read_bytes()).hexdigest()
                   for p in pathlib.Path(folder).iterdir()}
    return took, digests


def main():
    for needed in [SITE / "index.html", NATIVE] + [SITE / name for name in TOOLS]:
        if not needed.exists():
            sys.exit(f"no {needed}: run scripts/build-web.sh and the native build first")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-web-formats-bench-"))
    root = work / "site"
    shutil.copytree(SITE, root)
    (root / "files").mkdir()
    sprite = root / "files" / "frames.qrv"
    sprite.write_bytes(bench_frames.sprite_file(bench_frames.frames()))
    shutil.copy(ROOT / "samples" / "walk.qrv", root / "files" / "walk.qrv")
    server = Server(root)
    driver = start_chromium(["--headless=new", "--window-size=1200,900"], 600)
    ok_all = True
    try:
        # F1. The export code: not in the first view, and its weight.
        driver.get(f"{server.url}index.html?file=files/walk.qrv")
        driver.execute_async_script("qrvWorkbench.ready().then(arguments[0]);")
        first = {r.split("?")[0].lstrip("/") for r in server.requests}
        size = sum((root / name).stat().st_size for name in TOOLS)
        ok = size <= 1024 * 1024 and not first & set(TOOLS)
        ok_all &= ok
        print(f"export code ({', '.join(TOOLS)}): {size / 1024:.1f} KB uncompressed, "
              f"{'in' if first & set(TOOLS) else 'not in'} the first view "
              f"(goal <= 1024 KB, only when used) {verdict(ok)}")

        # F2. PNG export of 600 frames of 320x200.
        driver.get(f"{server.url}index.html?file=files/frames.qrv")
        driver.execute_async_script("qrvWorkbench.ready().then(arguments[0]);")
        native_time, native_files = native_export(sprite)
        page_times = []
        for run in range(RUNS + 1):
            result = driver.execute_async_script(EXPORT)
            if "error" in result:
                sys.exit(f"the page's export failed: {result['error']}")
            # Every run is checked: later ones run on the workers' kept copies of the file.
            if dict(result["digests"]) != native_files:
                sys.exit(f"the page's PNGs differ from the native command's (run {run})")
            if run == 0:
                # The first run loads the code and starts the workers; it is not timed.
                continue
            page_times.append(result["took"] / 1000)
        natives = [native_export(sprite)[0] for _ in range(RUNS)]
        singles = [native_export(sprite, jobs=1)[0] for _ in range(RUNS)]
        page, native, single = (statistics.median(t) for t in (page_times, natives, singles))
        ok = page <= 3 * native
        ok_all &= ok
        print(f"PNG export, 600 frames of 320x200 ({len(native_files)} files, the same bytes): "
              f"page {page * 1000:.0f} ms median of {RUNS}, native {native * 1000:.0f} ms "
              f"({os.cpu_count()} cores; {single * 1000:.0f} ms on one thread): "
              f"{page / native:.1f}x ({page / single:.1f}x one thread) "
              f"(goal <= 3x) {verdict(ok)}")
    finally:
        driver.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok_all else 1)


if __name__ == "__main__":
    main()
