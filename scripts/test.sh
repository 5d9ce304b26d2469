#!/usr/bin/env bash
# Sets up, builds and runs every test: the macOS bindings' syntax check, the normal build with
# its lint (layout and clang-tidy), then the whole suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the queue, capture and simulated audio tests under
# ThreadSanitizer, and last the fuzz targets for about a minute each (KELVORA_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "$@")
}

echo "== macOS bindings: syntax check against desktop/native/macos-declarations"
bash scripts/macos-cross.sh

echo "== build and test (build/)"
bash scripts/build.sh default
bash scripts/lint.sh
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
bash scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

# The PulseAudio tests stay out: libpulse is not instrumented, and a mutex it allocates on its
# own thread and publishes through its own atomics is reported as a race when another thread
# locks it (seen on a fresh machine), which no suppression short of all of libpulse would hide.
echo "== ThreadSanitizer: queues, capture and simulated audio (build-tsan/); the soak runs on one thread and is left out"
tsan_areas=(core capture controller simaudio contract_dispatch)
tsan_targets=()
for area in "${tsan_areas[@]}"; do tsan_targets+=("kelvora_${area}_tests"); done
bash scripts/build.sh tsan "${tsan_targets[@]}"  # only the programs this stage runs
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan --no-tests=error \
  -R "^($(IFS='|'; echo "${tsan_areas[*]}"))\\." -E "Soak\\."

echo "== fuzz targets, ${KELVORA_FUZZ_SECONDS:-60} s each, two at a time (build-fuzz/)"
bash scripts/fuzz.sh "${KELVORA_FUZZ_SECONDS:-60}"
