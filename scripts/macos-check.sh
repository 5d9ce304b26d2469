#!/usr/bin/env bash
# Syntax-checks every file under a macos/ folder of the tree (the helper's platform bindings
# and the addons' bindings) with clang, against the declarations in
# desktop/native/macos-declarations/ (written by us; the Apple build uses the real SDK).
# Fails on any error or warning.
#
# Why the host triple: with an Apple target (-target arm64-apple-macos15) clang predefines
# Darwin's macros (__APPLE__, __nonnull as a nullability keyword, no __linux__), which the
# host's glibc and libstdc++ headers cannot parse, and no Apple C library exists here. The
# check therefore keeps the host triple for the C and C++ standard headers and takes the
# Objective-C semantics of the Apple runtime from -fobjc-runtime=macosx-15.0: ARC, blocks,
# bridging casts, the non-fragile ABI and Objective-C++ as the Apple compiler sees them.
#
# Usage: scripts/macos-check.sh [file...]   (default: every file under a macos/ folder)
set -euo pipefail
given=()
for f in "$@"; do given+=("$(realpath "$f")"); done
cd "$(dirname "$0")/.."

CLANG=${CLANG:-clang++-14}
command -v "$CLANG" >/dev/null || CLANG=clang++
NODE_API_INCLUDE_DIR=${NODE_API_INCLUDE_DIR:-/usr/include/node}

common=(
  -fsyntax-only -std=c++20 -fblocks -fobjc-runtime=macosx-15.0
  -Wall -Wextra -Werror -Wno-unused-command-line-argument
  -DNAPI_VERSION=8
  -isystem desktop/native/macos-declarations
  -isystem "$NODE_API_INCLUDE_DIR"
  -I desktop/native/systemaudio/Sources/KelvoraSystemAudio
  -I desktop/native/glass
  -I desktop/native/notifications/src
)

if ((${#given[@]})); then
  files=("${given[@]}")
else
  mapfile -t files < <(find desktop -path '*/node_modules' -prune -o -path '*/build*' -prune -o \
    -type f -path '*/macos/*' \( -name '*.mm' -o -name '*.m' -o -name '*.cpp' -o -name '*.h' \) \
    -print | sort)
fi
if ((${#files[@]} == 0)); then
  echo "macos-check: no files under a macos/ folder" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The declarations on their own, every header once, so an error in one not yet used by a
# binding shows too.
{
  find desktop/native/macos-declarations -name '*.h' | sort |
    sed 's|^desktop/native/macos-declarations/|#include <|; s|$|>|'
} >"$tmp/declarations.mm"
files+=("$tmp/declarations.mm")

check() {
  local f=$1 log=$2 lang
  case "$f" in
    *.h) lang=(-x objective-c++ -fobjc-arc -Wno-pragma-once-outside-header) ;;
    *.mm | *.m) lang=(-x objective-c++ -fobjc-arc) ;;
    *) lang=(-x c++) ;;
  esac
  "$CLANG" "${common[@]}" "${lang[@]}" "$f" >"$log" 2>&1 || echo "macos-check: FAILED $f" >>"$log"
}

# One clang per core; each writes its own log, shown in file order.
i=0
for f in "${files[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  check "$f" "$tmp/$i.log" &
  i=$((i + 1))
done
wait

failed=0
for ((k = 0; k < i; k++)); do
  cat "$tmp/$k.log" >&2
  if grep -q '^macos-check: FAILED' "$tmp/$k.log"; then failed=1; fi
done
if ((failed)); then exit 1; fi
echo "macos-check: ${#files[@]} files syntax-checked (declarations included)"
