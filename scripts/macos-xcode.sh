#!/usr/bin/env bash
# Selects a named Xcode for the rest of a CI job and says which compiler and SDK it brings,
# so that a change of the runner image's default Xcode cannot change what the build uses.
# The Xcode must carry the macOS 15 SDK or later (the capture's interfaces).
#
# Usage (on a Mac): scripts/macos-xcode.sh VERSION      e.g. 16.4
# Exports DEVELOPER_DIR through $GITHUB_ENV when it is set (GitHub Actions), and prints it.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 VERSION" >&2; exit 2; }
version=$1
app=/Applications/Xcode_$version.app
if [ ! -d "$app" ]; then
  echo "macos-xcode: no Xcode $version at $app; this runner has:" >&2
  ls -d /Applications/Xcode*.app >&2 || true
  exit 1
fi
export DEVELOPER_DIR=$app/Contents/Developer

xcodebuild -version
sdk=$(xcrun --sdk macosx --show-sdk-version)
echo "macOS SDK $sdk at $(xcrun --sdk macosx --show-sdk-path)"
xcrun clang --version | head -n 1
selected=$(xcodebuild -version | awk 'NR == 1 { print $2 }')
if [ "$selected" != "$version" ]; then
  echo "macos-xcode: asked for Xcode $version, got $selected" >&2
  exit 1
fi
if [ "${sdk%%.*}" -lt 15 ]; then
  echo "macos-xcode: the macOS $sdk SDK is older than 15" >&2
  exit 1
fi
if [ -n "${GITHUB_ENV:-}" ]; then echo "DEVELOPER_DIR=$DEVELOPER_DIR" >>"$GITHUB_ENV"; fi
echo "DEVELOPER_DIR=$DEVELOPER_DIR"
