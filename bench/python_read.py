#!/usr/bin/env python3
"""The Python module's two speed goals, one run, side by side:

  1. every frame of the 600-frame benchmark file (320x200, bench/bench_frames.py) read through
     the Pillow plugin, seek() and tobytes() for each, against Pillow opening and decoding the
     same 600 frames as the PNG files `qrvtool export` writes of them; the goal is 5x;
  2. numpy.asarray(frame) of a 1x1 and of a 4096x4096 frame: no copy, so the same time within
     noise.

    /usr/bin/python3 bench/python_read.py [BUILD_DIR]   (default build/)

Each side runs in turn, rounds interleaved, and the medians are compared.
"""

import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
sys.path.insert(0, str(BUILD / "python"))

import numpy  # noqa: E402
from PIL import Image  # noqa: E402

import qrv  # noqa: E402

ROUNDS = 9


def plugin_read(path):
    with Image.open(path) as image:
        for index in range(image.n_frames):
            image.seek(index)
            image.tobytes()


def png_read(paths):
    for path in paths:
        with Image.open(path) as image:
            image.tobytes()


def median_seconds(work, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def frames_goal(work_dir):
    subprocess.run([sys.executable, str(ROOT / "bench" / "bench_frames.py"), str(work_dir),
                    "--sprite-only"], check=True)
    sprite = work_dir / "qrv" / "WALK.QRV"
    subprocess.run([str(BUILD / "qrvtool"), "export", str(sprite), "-o", str(work_dir / "png")],
                   check=True, capture_output=True)
    pngs = sorted((work_dir / "png").glob("*.png"))
    assert len(pngs) == 600 and len(qrv.open(sprite)) == 600
    # The same pixels either way, before anything is timed.
    with Image.open(sprite) as image, Image.open(pngs[599]) as png:
        image.seek(599)
        assert image.tobytes() == png.tobytes()
    plugin_times, png_times = [], []
    for _ in range(ROUNDS):
        plugin_times.append(median_seconds(lambda: plugin_read(sprite), 1))
        png_times.append(median_seconds(lambda: png_read(pngs), 1))
    plugin, png = statistics.median(plugin_times), statistics.median(png_times)
    print("600 frames of 320x200, median of %d rounds:" % ROUNDS)
    print("  Pillow plugin, seek + tobytes:  %8.1f ms  (%.1f us a frame)" % (
        plugin * 1e3, plugin / 600 * 1e6))
    print("  Pillow, 600 PNG files decoded:  %8.1f ms  (%.1f us a frame)" % (
        png * 1e3, png / 600 * 1e6))
    print("  plugin %.1fx faster (goal: 5x) -> %s" % (png / plugin,
                                                  "met" if png / plugin >= 5 else "NOT met"))


def asarray_goal():
    small = qrv.Frame(1, 1)
    large = qrv.Frame(4096, 4096)
    calls = 20000

    def many(frame):
        def work():
            for _ in range(calls):
                numpy.asarray(frame)
        return work

    small_times, large_times = [], []
    for _ in range(ROUNDS):
        small_times.append(median_seconds(many(small), 1) / calls)
        large_times.append(median_seconds(many(large), 1) / calls)
    small_t, large_t = statistics.median(small_times), statistics.median(large_times)
    spread = (statistics.pstdev(small_times) + statistics.pstdev(large_times)) / 2
    view = numpy.asarray(large)
    assert not view.flags.owndata and numpy.shares_memory(view, numpy.asarray(large))
    print("numpy.asarray(frame), median of %d rounds of %d calls:" % (ROUNDS, calls))
    print("  1x1:        %6.0f ns a call" % (small_t * 1e9))
    print("  4096x4096:  %6.0f ns a call  (a copy of its 16 MiB would take about %.0f us)" % (
        large_t * 1e9, copy_time(large) * 1e6))
    print("  difference %+.0f ns, round-to-round spread %.0f ns -> %s" % (
        (large_t - small_t) * 1e9, spread * 1e9,
        "no copy" if abs(large_t - small_t) < max(3 * spread, 0.1 * small_t) else "DIFFERS"))


def copy_time(frame):
    view = numpy.asarray(frame)
    return median_seconds(lambda: view.copy(), 5)


def main():
    if not (BUILD / "python" / "qrv").is_dir():
        sys.exit(f"no Python module in {BUILD}: build it first (python3-dev, pybind11-dev)")
    with tempfile.TemporaryDirectory() as work:
        work_dir = pathlib.Path(work)
        (work_dir / "qrv").mkdir()
        frames_goal(work_dir)
    asarray_goal()


if __name__ == "__main__":
    main()
