#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs every target for SECONDS seconds, all at once, each on a copy of its seed
# corpus under -rss_limit_mb=512 (1024 for pack's readers) and -malloc_limit_mb=256: an input
# that makes a reader allocate past that is a finding like a crash, and so is one that makes a
# target hold more than its bound on cost for the input's size (fuzz/checks/cost.h). Prints the
# executions of every target and fails when any target reports a finding; the inputs that
# caused them are kept in fuzz/findings/<target>/.
#
# usage: fuzz/run.sh [SECONDS, default 60]
# QRV_FUZZ_WORKERS=N runs N processes per target that share one corpus (default 1).
# QRV_FUZZ_KEEP=DIR keeps the grown corpora in DIR/<target>/ instead of removing them.
# QRV_FUZZ_BUILD=DIR builds in DIR instead of build-fuzz/.
# QRV_FUZZ_SEED=N starts worker w of every target from seed N + w (default 1), so that a run of
# the test suite explores the same inputs on every machine and a finding there is found again
# here; QRV_FUZZ_SEED=random lets libFuzzer choose, for campaigns that look for new faults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
workers=${QRV_FUZZ_WORKERS:-1}
seed=${QRV_FUZZ_SEED:-1}
if [ "$seed" != random ] && ! [[ "$seed" =~ ^[0-9]+$ ]]; then
  echo "QRV_FUZZ_SEED must be a number or random, not '$seed'" >&2
  exit 2
fi
build=${QRV_FUZZ_BUILD:-$root/build-fuzz}
cd "$root"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQRV_FUZZ=ON -DQRV_TESTS=OFF -DQRV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# The longest input each target is given: room for the seeds and some growth, small enough
# that every execution stays quick. Pack's readers get inputs large enough to describe what
# cost too much before (a sprite file of thousands of entries of one frame, sheet JSON of many
# empty frames), which their bound on cost then sees.
# The workbench's bound on cost allows 16 MB and 96 bytes an input byte: a file that makes it
# hold its frames many times over must be tens of kilobytes long to pass it.
declare -A max_len=([sprite_file]=16384 [pcx_image]=16384 [font]=12288 [compose_hangul]=12288
  [key_script]=4096 [pack_inputs]=2097152 [sprite_report]=16384 [workbench_module]=131072)
# The process's RSS limit (512 MB unless named). Pack's readers may hold 128 MB for their
# longest inputs (fuzz/checks/pack_inputs_check.h), and the sanitizer's allocator keeps what
# they free cached: over a campaign of minutes its RSS creeps past 512 MB with a live heap of
# 30 MB, which is no finding. What a single input costs is bounded by the target's own check.
declare -A rss_limit=([pack_inputs]=1024)

if [ -n "${QRV_FUZZ_KEEP:-}" ]; then
  scratch=$QRV_FUZZ_KEEP
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qrv-fuzz.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  targets+=("$name")
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/logs" "fuzz/findings/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -n fuzz/corpus/"$name"/* "$scratch/$name/corpus/"; fi
done

# AddressSanitizer keeps freed memory in quarantine (256 MB by default), which a quick target
# fills within minutes; a smaller one leaves the RSS limit to what the readers allocate.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

echo "Fuzzing ${targets[*]} for $seconds s each, $workers process(es) per target, seed $seed"
pids=()
for name in "${targets[@]}"; do
  for ((w = 0; w < workers; w++)); do
    seed_option=()
    if [ "$seed" != random ]; then seed_option=(-seed=$((seed + w))); fi
    "$build/fuzz/${name}_fuzz" "${seed_option[@]}" \
      -max_total_time="$seconds" -rss_limit_mb="${rss_limit[$name]:-512}" -malloc_limit_mb=256 \
      -max_len="${max_len[$name]:-16384}" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="fuzz/findings/$name/" "$scratch/$name/corpus" \
      >"$scratch/$name/logs/$w.log" 2>&1 &
    pids+=("$!:$name:$w")
  done
done

declare -A failed=()
for entry in "${pids[@]}"; do
  IFS=: read -r pid name w <<<"$entry"
  if ! wait "$pid"; then failed[$name]=1; fi
done

status=0
for name in "${targets[@]}"; do
  runs=0
  for log in "$scratch/$name"/logs/*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    runs=$((runs + ${n:-0}))
  done
  if [ -n "${failed[$name]:-}" ]; then
    status=1
    echo "$name: FINDING after $runs executions (inputs in fuzz/findings/$name/)"
    for log in "$scratch/$name"/logs/*.log; do
      grep -E -A 12 '^==[0-9]+==ERROR|runtime error|fuzz check failed|out-of-memory|malloc\(|timeout' \
        "$log" | head -n 40 || true
    done
  else
    echo "$name: $runs executions, no findings"
  fi
done
exit "$status"
