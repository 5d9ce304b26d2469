#!/usr/bin/env bash
# Packs the three npm packages (the client with its helper under bin/, the two addons with
# theirs under prebuilds/) into DEST, with whatever binaries are staged in their folders
# (`cmake --install`, or the CI's binaries of each platform unpacked there).
#
# Usage: scripts/package-npm.sh DEST
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dest=$(cd "$1" && pwd)
for package in desktop/native/systemaudio/js desktop/native/glass desktop/native/notifications; do
  (cd "$root/$package" && npm pack --silent --pack-destination "$dest" >/dev/null)
done
ls -l "$dest"
