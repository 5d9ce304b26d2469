#!/usr/bin/env bash
# Configures and builds one variant.
#   scripts/build.sh            -> build/        (release-like, warnings as errors)
#   scripts/build.sh asan       -> build-asan/   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh tsan       -> build-tsan/   (ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-default}"
case "$variant" in
  default) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # Sanitized builds at -O1: fast enough for the long virtual-time tests, still exact reports;
  # line tables (-g1) are all a report's stack needs, and much cheaper to build than -g.
  asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DKELVORA_SANITIZE=address -DKELVORA_BENCH=OFF) ;;
  tsan) dir=build-tsan; extra=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DKELVORA_SANITIZE=thread -DKELVORA_BENCH=OFF) ;;
  *) echo "usage: $0 [default|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DKELVORA_WERROR=ON "${extra[@]}" >/dev/null
ninja -C "$dir" "${@:2}"
