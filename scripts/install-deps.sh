#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config git clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # sanitizer runtime for the clang-built leak checks
  libclang-rt-14-dev
  # scenario files of the simulation
  nlohmann-json3-dev
  # audio: resampling, the Linux sound server client and a server for its tests
  libspeexdsp-dev libsoxr-dev libpulse-dev pulseaudio pulseaudio-utils sox
  # window capture: JPEG encoding and an independent decoder for the tests
  libjpeg62-turbo-dev libjpeg-turbo-progs
  # Unicode normalisation and grapheme clusters
  libutf8proc-dev
  # addons: Node.js with its Node-API headers
  nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from a distribution other than Debian's own; what matters is the
# runtime and its Node-API headers.
if [ -f /usr/include/node/node_api.h ] && command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Node's headers are only in the packaged Node.js when it comes from Debian with libnode-dev.
if [ ! -f /usr/include/node/node_api.h ]; then
  $SUDO apt-get install -y -qq --no-install-recommends libnode-dev >/dev/null
fi
