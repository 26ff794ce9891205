#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds and runs every suite once normally and
# once with AddressSanitizer and UndefinedBehaviorSanitizer, then runs every fuzz target for a
# bounded time (QRV_FUZZ_SECONDS, default 60) from a fixed seed (QRV_FUZZ_SEED); builds the
# Debian package and runs the programs from it (scripts/test-package.sh); tests the web page,
# and the sprite sheets in game engines, in headless Chromium. Ends with one line:
# "tests: N passed, N failed, N skipped" (a test that skips itself, as ctest's "Skipped" or
# pytest's "skipped", is counted apart, never as passed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
skipped=0

# Runs ctest in build folder $1, keeps the counts of its summary line; the tests it lists as
# "(Skipped)" (they ended with their SKIP_RETURN_CODE) are counted as skipped, not passed.
run_suites() {
  local status=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" 2>&1 | tee "$logs/ctest.log" || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest.log" |
    tail -n 1)
  if [ -z "$summary" ]; then
    echo "ctest in $1 printed no summary" >&2
    failed=$((failed + 1))
    return
  fi
  local total bad skips
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  skips=$(grep -cE '^\s*[0-9]+ - .* \(Skipped\)$' "$logs/ctest.log" || true)
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
  [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
}

echo "== Build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_suites build

if [ -f scripts/test-package.sh ]; then
  echo "== The Debian package, installed into a temporary root"
  bash scripts/test-package.sh build 2>&1 | tee "$logs/package.log" || true
  package_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$logs/package.log" | tail -n 1)
  if [ -z "$package_summary" ]; then
    echo "the package test printed no summary" >&2
    failed=$((failed + 1))
  else
    passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$package_summary")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$package_summary")))
  fi
fi

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRV_SANITIZE=ON -DQRV_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suites build-sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== The Python module"
# The pytest suite with the module of each build, counted test by test. The sanitizer build's
# module runs in Debian's interpreter, which loads the sanitizer's runtime first (the path the
# build found, QRV_PYTHON_PRELOAD); the interpreter's own allocations are not checked for leaks.
# No test collected (pytest's status 5) is a failure.
run_python_suite() {
  local build=$1 status=0
  local -a env=(PYTHONPATH="$build/python" QRV_BUILD_DIR="$build" PYTHONDONTWRITEBYTECODE=1)
  if [ ! -d "$build/python/qrv" ]; then
    echo "no Python module in $build (python3-dev and pybind11-dev missing?)" >&2
    failed=$((failed + 1))
    return
  fi
  local preload
  preload=$(sed -n 's/^QRV_PYTHON_PRELOAD:INTERNAL=//p' "$build/CMakeCache.txt")
  if [ -n "$preload" ]; then
    env+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  env "${env[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests 2>&1 |
    tee "$logs/pytest.log" || status=$?
  local summary count
  summary=$(grep -E '^=*.* in [0-9.]+s' "$logs/pytest.log" | tail -n 1)
  count=$(grep -oE '[0-9]+ passed' <<<"$summary" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + count))
  count=$(grep -oE '[0-9]+ skipped' <<<"$summary" | grep -oE '[0-9]+' || echo 0)
  skipped=$((skipped + count))
  for kind in failed error errors; do
    count=$(grep -oE "[0-9]+ $kind\b" <<<"$summary" | grep -oE '[0-9]+' || echo 0)
    failed=$((failed + count))
  done
  if [ "$status" -ne 0 ] && ! grep -qE '[0-9]+ (failed|errors?)\b' <<<"$summary"; then
    echo "pytest in $build ended with status $status" >&2
    failed=$((failed + 1))
  fi
}
run_python_suite build
run_python_suite build-sanitize

if [ -f fuzz/run.sh ]; then
  echo "== Fuzz every reader"
  if bash fuzz/run.sh "${QRV_FUZZ_SECONDS:-60}"; then
    passed=$((passed + 1))
  else
    echo "fuzzing found a fault (inputs in fuzz/findings/)" >&2
    failed=$((failed + 1))
  fi
fi

echo "== The viewer's web page in headless Chromium"
# The page is built and tested on every machine the suite runs on: a page that cannot be
# built is a failure, never a skip.
if QRV_SKIP_SETUP=1 bash scripts/build-web.sh; then
  status=0
  /usr/bin/python3 tests/web/test_page.py 2>&1 | tee "$logs/web.log" || status=$?
  summary=$(grep -E '^web: [0-9]+ passed, [0-9]+ failed$' "$logs/web.log" | tail -n 1)
  if [ -z "$summary" ]; then
    echo "the page's tests printed no summary" >&2
    failed=$((failed + 1))
  else
    good=$(sed -E 's/^web: ([0-9]+) passed.*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$summary")
    passed=$((passed + good))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
  fi
  # The page's export and pack against build/qrvtool, byte for byte.
  status=0
  /usr/bin/python3 tests/web/test_formats.py 2>&1 | tee "$logs/web-formats.log" || status=$?
  summary=$(grep -E '^web-formats: [0-9]+ passed, [0-9]+ failed$' "$logs/web-formats.log" |
    tail -n 1)
  if [ -z "$summary" ]; then
    echo "the page's export and pack tests printed no summary" >&2
    failed=$((failed + 1))
  else
    good=$(sed -E 's/^web-formats: ([0-9]+) passed.*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$summary")
    passed=$((passed + good))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
  fi
else
  echo "the web page could not be built (scripts/build-web.sh)" >&2
  failed=$((failed + 1))
fi

echo "== Sprite sheets in game engines (PixiJS, Phaser, melonJS, Excalibur, kaplay) in headless Chromium, sprite files in Godot"
# The engines come from build-node/ (scripts/setup.sh installs them at pinned versions) and the
# sheets from build/qrvtool.
status=0
/usr/bin/python3 tests/engines/test_engines.py 2>&1 | tee "$logs/engines.log" || status=$?
summary=$(grep -E '^engines: [0-9]+ passed, [0-9]+ failed$' "$logs/engines.log" | tail -n 1)
if [ -z "$summary" ]; then
  echo "the engine tests printed no summary" >&2
  failed=$((failed + 1))
else
  good=$(sed -E 's/^engines: ([0-9]+) passed.*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$summary")
  passed=$((passed + good))
  failed=$((failed + bad))
  [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
fi

echo
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
