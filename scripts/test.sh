#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the queue and capture tests under
# ThreadSanitizer, and last the fuzz targets for about a minute each (KELVORA_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "$@")
}

echo "== build and test (build/)"
bash scripts/build.sh default
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
bash scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

echo "== ThreadSanitizer: queues and capture (build-tsan/); the soak runs on one thread and is left out"
bash scripts/build.sh tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan --no-tests=error -R "^(core|capture|controller|simaudio)\\." -E "Soak\\."

echo "== fuzz targets, ${KELVORA_FUZZ_SECONDS:-60} s each, two at a time (build-fuzz/)"
bash scripts/fuzz.sh "${KELVORA_FUZZ_SECONDS:-60}"
