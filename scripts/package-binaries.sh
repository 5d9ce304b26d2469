#!/usr/bin/env bash
# Moves the binaries staged in the three npm packages' folders (`cmake --install`) from one
# CI job to another as one tar file, which keeps the helper executable.
#
# Usage: scripts/package-binaries.sh pack PLATFORM OUT.tar    PLATFORM: darwin or linux
#        scripts/package-binaries.sh unpack IN.tar
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  pack)
    [ $# -eq 3 ] || { echo "usage: $0 pack PLATFORM OUT.tar" >&2; exit 2; }
    platform=$2
    out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
    cd "$root"
    folders=()
    for parent in desktop/native/systemaudio/js/bin desktop/native/glass/prebuilds \
      desktop/native/notifications/prebuilds; do
      found=no
      for folder in "$parent/$platform"-*; do
        [ -d "$folder" ] || continue
        folders+=("$folder")
        found=yes
      done
      [ "$found" = yes ] || { echo "package-binaries: nothing staged in $parent/$platform-*" >&2; exit 1; }
    done
    tar -cf "$out" "${folders[@]}"
    tar -tvf "$out"
    ;;
  unpack)
    [ $# -eq 2 ] || { echo "usage: $0 unpack IN.tar" >&2; exit 2; }
    tar -xvf "$2" -C "$root"
    ;;
  *) echo "usage: $0 pack PLATFORM OUT.tar | unpack IN.tar" >&2; exit 2 ;;
esac
