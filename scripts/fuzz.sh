#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/: clang, libFuzzer, ASan+UBSan) and runs each for a
# bounded time, starting from its corpus in fuzz/corpus/ (copied, so the tree is never
# written). Any finding (crash, sanitizer report, leak, timeout, out of memory) fails the
# run; its input is kept in build-fuzz/findings/ (fuzz/README.md says what to do with it).
#   scripts/fuzz.sh [seconds-per-target] [target...]
#   scripts/fuzz.sh --build-only                     builds them and runs nothing
# FUZZ_JOBS (default 2) targets run at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
seconds="${1:-60}"
shift || true
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f")
    targets+=("${n%_fuzz.cpp}")
  done
fi
jobs="${FUZZ_JOBS:-2}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVORA_FUZZ=ON -DKELVORA_BENCH=OFF >/dev/null
ninja -C build-fuzz "${targets[@]/#/fuzz_}"
if [ "$build_only" = 1 ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$root/build-fuzz/findings"
mkdir -p "$findings"

run_one() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/cwd" "$work/$t/artifacts"
  cp -r "fuzz/corpus/$t/." "$work/$t/corpus/"
  # Scenario files may name files relative to the working directory: an empty one.
  if (cd "$work/$t/cwd" &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$root/build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=16384 -print_final_stats=1 \
        -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus") >"$work/$t/log" 2>&1; then
    echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$') runs in ${seconds} s, no finding"
  else
    echo "fuzz_$t: FINDING" >&2
    tail -n 60 "$work/$t/log" >&2
    cp "$work/$t/artifacts/"* "$findings/" 2>/dev/null || true
    echo "fuzz_$t: input kept in $findings" >&2
    touch "$work/$t.failed"
  fi
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
done
wait
if compgen -G "$work/*.failed" >/dev/null; then exit 1; fi
