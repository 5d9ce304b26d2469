#!/usr/bin/env bash
# Installs the packed packages into a fresh project, as a desktop application would, and
# runs the helper and the addons through them (scripts/package-smoke.js): what an
# application installs must work, not only what the build left behind.
#
# Usage: scripts/package-smoke.sh DIST      (DIST holds the three .tgz of scripts/package-npm.sh)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIST" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "$1" && pwd)
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
tarballs=("$dist"/*.tgz)
[ "${#tarballs[@]}" -eq 3 ] || { echo "package-smoke: expected three tarballs in $dist" >&2; exit 2; }
cd "$project"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "${tarballs[@]}"
cp "$here/package-smoke.js" .
node package-smoke.js
