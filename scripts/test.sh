#!/usr/bin/env bash
# Sets up, builds and runs every test: the macOS cross-compile, the normal build and
# its tests, lint (layout and clang-tidy), the whole suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the queue, capture and simulated audio tests under
# ThreadSanitizer, and the fuzz targets for about a minute each (KELVORA_FUZZ_SECONDS).
#
# A suite spends most of its time waiting on real time (black-box runs, sound servers, node),
# so the compiler work of the next stages runs beside it at the lowest priority, where the
# tests leave the processors idle: lint and the sanitizer build beside the normal suite, the
# ThreadSanitizer and fuzz builds beside the sanitizer suite, the fuzz runs beside the
# ThreadSanitizer suite. Their output is in build-logs/ and is shown when the run waits for them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Every stage says what it cost, so that the slow ones stand out.
TIMEFORMAT='   took %0R s (CPU: %0U s user, %0S s system)'
jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "$@")
}

# beside NAME COMMAND...: runs the command (a function too) in the background at nice 19, in a
# process group of its own so that a failed run can end it. joined NAME: waits for it, shows
# its output, and fails the run if it failed.
logs=build-logs
rm -rf "$logs" && mkdir -p "$logs"
declare -A beside_pids=()
set -m
beside() {
  local name=$1; shift
  (renice -n 19 -p "$BASHPID" >/dev/null; time "$@") >"$logs/$name.log" 2>&1 &
  beside_pids[$name]=$!
}
joined() {
  local name=$1 status=0
  wait "${beside_pids[$name]}" || status=$?
  unset "beside_pids[$name]"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "== $name failed (status $status)" >&2
    exit "$status"
  fi
}
end_beside() {
  for pid in "${beside_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
trap end_beside EXIT

tsan_areas=(core capture controller simaudio contract_dispatch)
tsan_targets=()
for area in "${tsan_areas[@]}"; do tsan_targets+=("kelvora_${area}_tests"); done

lint_and_asan_build() {
  echo "== lint"
  time bash scripts/lint.sh
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)"
  time bash scripts/build.sh asan
}
tsan_and_fuzz_builds() {
  echo "== ThreadSanitizer build (build-tsan/): only the programs its stage runs"
  time bash scripts/build.sh tsan "${tsan_targets[@]}"
  echo "== fuzz build (build-fuzz/)"
  time bash scripts/fuzz.sh --build-only
}

echo "== macOS bindings: cross-compiled for arm64 and x86_64 macOS (build-macos-cross/)"
time bash scripts/macos-cross.sh

echo "== build (build/)"
time bash scripts/build.sh default

echo "== tests (build/); beside them lint and the sanitizer build"
beside lint-and-asan-build lint_and_asan_build
time run_ctest build
joined lint-and-asan-build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests (build-asan/); beside them the ThreadSanitizer and fuzz builds"
beside tsan-and-fuzz-builds tsan_and_fuzz_builds
time ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan
joined tsan-and-fuzz-builds

# The PulseAudio tests stay out: libpulse is not instrumented, and a mutex it allocates on its
# own thread and publishes through its own atomics is reported as a race when another thread
# locks it (seen on a fresh machine), which no suppression short of all of libpulse would hide.
# The fuzz targets run for a fixed time each, so beside these tests they cost no wall time; at
# nice 19 they take only what the tests leave.
echo "== ThreadSanitizer: queues, capture and simulated audio (build-tsan/); the soak runs on one thread and is left out; beside them the fuzz targets"
beside fuzz bash scripts/fuzz.sh "${KELVORA_FUZZ_SECONDS:-60}"
time TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan --no-tests=error \
  -R "^($(IFS='|'; echo "${tsan_areas[*]}"))\\." -E "Soak\\."

echo "== fuzz targets, ${KELVORA_FUZZ_SECONDS:-60} s each, two at a time (build-fuzz/)"
joined fuzz
