#!/usr/bin/env bash
# The habits every change keeps: clang-format's layout and the clang-tidy checks of
# .clang-tidy, over the project's own C, C++ and Objective-C++ sources. Needs the compile
# database of a configured build/ (scripts/build.sh default).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.mm')
echo "lint: clang-format over ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# Only what the compile database builds here (the Apple bindings are checked by
# scripts/macos-cross.sh); headers through the files that include them.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '/macos/' | sed "s|^|$PWD/|")
echo "lint: clang-tidy over ${#units[@]} translation units"
# clang cannot read the compiler's precompiled headers: the files are checked on their own
# includes instead (which also catches a file that leans on the precompiled ones).
mkdir -p build/lint
sed -e 's| -Winvalid-pch||g' -e 's| -include [^ ]*cmake_pch\.hxx||g' build/compile_commands.json \
  > build/lint/compile_commands.json
run-clang-tidy -quiet -p build/lint -j "$(nproc)" "${units[@]}" > build/clang-tidy.log 2>&1 || {
  grep -E "warning:|error:" build/clang-tidy.log | sort -u | head -50
  echo "lint: clang-tidy found the above (whole log: build/clang-tidy.log)" >&2
  exit 1
}
