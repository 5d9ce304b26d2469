#!/usr/bin/env bash
# Builds the libraries the helper links (the resampler soxr, libjpeg-turbo, utf8proc) from
# their release sources as static archives for macOS 14.0, each architecture on its own and
# then joined (arm64 + x86_64), into PREFIX: PREFIX/include, PREFIX/lib/*.a and
# PREFIX/lib/pkgconfig. With PREFIX first in CMAKE_PREFIX_PATH and PKG_CONFIG_PATH, the
# helper depends on nothing outside /usr/lib and /System/Library, and runs on any Mac from
# 14.0.
#
# The versions are Debian 12's, the ones every test here runs against, so the helper's output
# is computed by the same code on both systems. Each source is checked against its SHA-256
# (Debian's and the projects' release files are the same bytes) before anything of it runs.
#
# Usage (on a Mac, with cmake, ninja and nasm): scripts/macos-deps.sh PREFIX
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archs=(arm64 x86_64)
jobs=$(sysctl -n hw.ncpu 2>/dev/null || echo 2)

# name | version | archive | sha256 | where to fetch it (tried in turn)
sources=(
  "soxr|0.1.3|soxr-0.1.3-Source.tar.xz|b111c15fdc8c029989330ff559184198c161100a59312f5dc19ddeb9b5a15889|https://deb.debian.org/debian/pool/main/libs/libsoxr/libsoxr_0.1.3.orig.tar.xz https://downloads.sourceforge.net/project/soxr/soxr-0.1.3-Source.tar.xz"
  "libjpeg-turbo|2.1.5|libjpeg-turbo-2.1.5.tar.gz|254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c|https://deb.debian.org/debian/pool/main/libj/libjpeg-turbo/libjpeg-turbo_2.1.5.orig.tar.gz https://github.com/libjpeg-turbo/libjpeg-turbo/releases/download/2.1.5/libjpeg-turbo-2.1.5.tar.gz"
  "utf8proc|2.8.0|utf8proc-2.8.0.tar.gz|a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc|https://deb.debian.org/debian/pool/main/u/utf8proc/utf8proc_2.8.0.orig.tar.gz https://github.com/JuliaStrings/utf8proc/archive/refs/tags/v2.8.0.tar.gz"
)

# Each library's own switches for one slice: static only, no tests or extras, nothing that
# would need a library of its own (OpenMP).
options_for() { # name arch
  case $1 in
    soxr)
      # soxr chooses its SIMD code by CMAKE_SYSTEM_PROCESSOR, which CMake sets to the
      # processor of the machine that builds, whatever CMAKE_OSX_ARCHITECTURES says, and
      # overwrites when it is given alone: only with the system named as well (a build "for
      # another Darwin", CMAKE_CROSSCOMPILING, which soxr uses only to skip its tests) does
      # each slice name its own processor, so that the x86_64 slice gets the SSE (and AVX)
      # code on an arm64 runner too.
      echo "-DCMAKE_SYSTEM_NAME=Darwin" "-DCMAKE_SYSTEM_VERSION=$(uname -r)" \
        "-DCMAKE_SYSTEM_PROCESSOR=$2"
      echo -DBUILD_TESTS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
      # soxr 0.1.3 has SIMD code for x86 and for 32-bit ARM only (its NEON paths test
      # __arm__, which 64-bit ARM does not define), and on "arm64" it would try 32-bit ARM
      # flags: the arm64 slice takes the plain engine, as Debian's arm64 build does.
      if [ "$2" = arm64 ]; then echo -DWITH_CR32S=OFF -DWITH_CR64S=OFF; fi
      ;;
    # libjpeg-turbo takes its SIMD code (NEON, SSE2/AVX2) from CMAKE_OSX_ARCHITECTURES itself.
    libjpeg-turbo) echo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF ;;
    utf8proc) echo -DUTF8PROC_ENABLE_TESTING=OFF ;;
  esac
}

# The resampler engine each slice uses for the helper's conversion (scripts/soxr-engine.c):
# the SIMD engine on x86_64, as on Linux, so that both give the same samples; the plain one
# on arm64 (see options_for). A slice this Mac cannot run is judged by the engines its
# archive holds (the cache's WITH_CR32S is the option as asked, ON even when soxr found no
# SIMD code and left the engine out).
expected_engine() { case $1 in x86_64) echo cr32s ;; *) echo cr32 ;; esac; }
report_soxr_engine() { # arch
  local arch=$1 want engine
  want=$(expected_engine "$arch")
  cc -arch "$arch" -mmacosx-version-min=14.0 -I "$work/root-$arch/include" \
    "$here/soxr-engine.c" "$work/root-$arch/lib/libsoxr.a" -o "$work/soxr-engine-$arch"
  if arch "-$arch" /usr/bin/true 2>/dev/null; then
    engine=$(arch "-$arch" "$work/soxr-engine-$arch")
    echo "soxr $arch: the helper's conversion runs on the '$engine' engine"
  else
    echo "soxr $arch: engines built: $(ar t "$work/root-$arch/lib/libsoxr.a" | grep -E '^cr[0-9]+s?\.c\.o$' | tr '\n' ' ')"
    if ar t "$work/root-$arch/lib/libsoxr.a" | grep -qx 'cr32s\.c\.o'; then engine=cr32s; else engine=cr32; fi
    echo "soxr $arch: cannot run here; built with the '$engine' engine"
  fi
  [ "$engine" = "$want" ] ||
    { echo "macos-deps: soxr $arch uses '$engine', not '$want'" >&2; exit 1; }
}

fetch() { # archive sha256 urls...
  local archive=$1 sum=$2 url
  shift 2
  for url in "$@"; do
    if curl -fsSL --retry 3 -o "$work/$archive" "$url" &&
      echo "$sum  $work/$archive" | shasum -a 256 -c - >/dev/null; then
      return 0
    fi
    echo "macos-deps: $url failed or did not match its SHA-256" >&2
  done
  return 1
}

for entry in "${sources[@]}"; do
  IFS='|' read -r name version archive sum urls <<<"$entry"
  echo "== $name $version"
  # shellcheck disable=SC2086  # the list of places is split on purpose
  fetch "$archive" "$sum" $urls
  mkdir -p "$work/$name-src"
  tar -xf "$work/$archive" -C "$work/$name-src" --strip-components 1
  # Libraries go to PREFIX/lib (CMAKE_INSTALL_DEFAULT_LIBDIR is libjpeg-turbo's name for it).
  for arch in "${archs[@]}"; do
    # shellcheck disable=SC2046  # the options are split on purpose
    cmake -S "$work/$name-src" -B "$work/$name-$arch" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_OSX_ARCHITECTURES="$arch" \
      -DCMAKE_OSX_DEPLOYMENT_TARGET=14.0 \
      -DCMAKE_INSTALL_PREFIX="$work/root-$arch" \
      -DCMAKE_INSTALL_DEFAULT_LIBDIR=lib \
      -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
      -DBUILD_SHARED_LIBS=OFF \
      $(options_for "$name" "$arch") >"$work/$name-$arch.log" 2>&1 ||
      { cat "$work/$name-$arch.log" >&2; exit 1; }
    cmake --build "$work/$name-$arch" -j "$jobs" >>"$work/$name-$arch.log" 2>&1 ||
      { cat "$work/$name-$arch.log" >&2; exit 1; }
    cmake --install "$work/$name-$arch" >>"$work/$name-$arch.log" 2>&1 ||
      { cat "$work/$name-$arch.log" >&2; exit 1; }
    case $name in
      soxr) report_soxr_engine "$arch" ;;
      # Its configuration says which SIMD code it took ("SIMD extensions: ...").
      libjpeg-turbo) echo "libjpeg-turbo $arch: $(grep -m 1 -o 'SIMD extensions: .*' "$work/$name-$arch.log" || echo 'no SIMD report')" ;;
    esac
  done
done

# One tree: the headers and pkg-config files of the first architecture (the others' must be
# the same), every archive joined from all architectures.
first=${archs[0]}
for arch in "${archs[@]:1}"; do
  diff -r "$work/root-$first/include" "$work/root-$arch/include" ||
    { echo "macos-deps: the headers differ between $first and $arch" >&2; exit 1; }
done
rm -rf "${prefix:?}/include" "${prefix:?}/lib"
mkdir -p "$prefix/lib"
cp -R "$work/root-$first/include" "$prefix/include"
cp -R "$work/root-$first/lib/pkgconfig" "$prefix/lib/pkgconfig"
# The .pc files name the build's own prefix.
sed -i '' "s|$work/root-$first|$prefix|g" "$prefix"/lib/pkgconfig/*.pc
for lib in "$work/root-$first"/lib/*.a; do
  name=$(basename "$lib")
  inputs=()
  for arch in "${archs[@]}"; do inputs+=("$work/root-$arch/lib/$name"); done
  lipo -create "${inputs[@]}" -output "$prefix/lib/$name"
done
if ls "$work"/root-*/lib/*.dylib >/dev/null 2>&1; then
  echo "macos-deps: a shared library was built" >&2
  exit 1
fi
for lib in "$prefix"/lib/*.a; do lipo -info "$lib"; done
