#!/usr/bin/env bash
# The habits every change keeps: clang-format's layout and the clang-tidy checks of
# .clang-tidy, over the project's own C, C++ and Objective-C++ sources. Configures a compile
# database of its own in build/lint/ (no build needed).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.mm')
echo "lint: clang-format over ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# Only what the compile database builds here (the Apple bindings are checked by
# scripts/macos-cross.sh); headers through the files that include them.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '/macos/' | sed "s|^|$PWD/|")
echo "lint: clang-tidy over ${#units[@]} translation units"
# Each file is checked on its own includes, which also catches a file that leans on what the
# builds give it: the precompiled headers (which clang cannot read anyway) and the files
# before it in its unity unit.
cmake -S . -B build/lint -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_PCH=OFF \
  -DKELVORA_UNITY=OFF >/dev/null
run-clang-tidy -quiet -p build/lint -j "$(nproc)" "${units[@]}" > build/clang-tidy.log 2>&1 || {
  grep -E "warning:|error:" build/clang-tidy.log | sort -u | head -50
  echo "lint: clang-tidy found the above (whole log: build/clang-tidy.log)" >&2
  exit 1
}
