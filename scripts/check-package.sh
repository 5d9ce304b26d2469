#!/usr/bin/env bash
# Checks every binary an npm tarball of ours carries (package/bin/<platform>-<arch>/ and
# package/prebuilds/<platform>-<arch>/): the platform folders are exactly the expected ones,
# and each binary is built for its folder's processor, for macOS 14.0 with nothing outside
# /usr/lib and /System/Library (Mach-O, checked with the Xcode tools), or for x86-64/aarch64
# Linux with no glibc newer than Debian 12's (ELF), and none names a build path.
#
# Usage: scripts/check-package.sh TARBALL "PLATFORM..." [FORBIDDEN_TEXT...]
#   e.g. scripts/check-package.sh dist/kelvora-glass-1.0.0.tgz \
#          "darwin-arm64 darwin-x64 linux-x64" "$GITHUB_WORKSPACE"
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TARBALL \"PLATFORM...\" [FORBIDDEN_TEXT...]" >&2; exit 2; }
tarball=$1
read -r -a platforms <<<"$2"
shift 2
forbidden=("$@")
MACOS_MIN=14.0
GLIBC_MAX=2.36
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
status=0
problem() { echo "check-package: $(basename "$tarball"): ${*//"$work"\//}" >&2; status=1; }

# Whether version $1 is at most $2 (dotted numbers).
version_at_most() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, "."); m = split(b, y, "."); k = n > m ? n : m
    for (i = 1; i <= k; i++) { if (x[i] + 0 < y[i] + 0) exit 0; if (x[i] + 0 > y[i] + 0) exit 1 }
    exit 0 }'
}

check_macho() { # file arch
  local f=$1 slice minos outside
  case $2 in arm64) slice=arm64 ;; x64) slice=x86_64 ;; *) problem "$f: no Mach-O slice for $2"; return ;; esac
  command -v lipo >/dev/null || { problem "$f: the Xcode tools are needed to check Mach-O files"; return; }
  if ! lipo "$f" -verify_arch "$slice" 2>/dev/null; then
    problem "$f: no $slice slice ($(lipo -archs "$f" 2>&1))"
    return
  fi
  minos=$(vtool -arch "$slice" -show-build "$f" | awk '$1 == "minos" { print $2 }')
  [ "$minos" = "$MACOS_MIN" ] || problem "$f: $slice minimum system is '$minos', not $MACOS_MIN"
  outside=$(otool -arch "$slice" -L "$f" | awk 'NR > 1 { print $1 }' |
    grep -Ev '^(/usr/lib/|/System/Library/)' || true)
  [ -z "$outside" ] || problem "$f: depends on $outside"
  echo "  $slice, macOS $minos, $(otool -arch "$slice" -L "$f" | awk 'NR > 1' | wc -l | tr -d ' ') system libraries"
}

# The ELF header's identification and machine, read as bytes: "7f454c46 2 1 62" is a 64-bit
# little-endian x86-64 file (machine 183: aarch64).
elf_header() { # file
  local bytes
  bytes=$(od -A n -t x1 -N 20 "$1" | tr -s ' \n' ' ')
  # shellcheck disable=SC2086  # the bytes are split on purpose
  set -- $bytes
  [ $# -ge 20 ] || { echo "short"; return; }
  echo "$1$2$3$4 $((16#$5)) $((16#$6)) $((16#${20}${19}))"
}

check_elf() { # file arch
  local f=$1 header want machine newest
  case $2 in x64) want=x86-64 machine=62 ;; arm64) want=aarch64 machine=183 ;; *) problem "$f: no ELF machine for $2"; return ;; esac
  header=$(elf_header "$f")
  [ "$header" = "7f454c46 2 1 $machine" ] ||
    { problem "$f: not a 64-bit little-endian $want ELF file (header $header)"; return; }
  # The newest symbol version it asks of glibc (none at all for some addons).
  newest=$({ LC_ALL=C grep -a -o 'GLIBC_[0-9][0-9.]*' "$f" || true; } | sed 's/^GLIBC_//' |
    sort -u -t . -k 1,1n -k 2,2n -k 3,3n | tail -n 1)
  if [ -n "$newest" ] && ! version_at_most "$newest" "$GLIBC_MAX"; then
    problem "$f: needs glibc $newest, newer than $GLIBC_MAX"
  fi
  if [ -n "$newest" ]; then echo "  $want ELF, glibc $newest or later"; else echo "  $want ELF, no glibc symbol versions"; fi
}

found=()
for dir in "$work"/package/bin/* "$work"/package/prebuilds/*; do
  [ -d "$dir" ] || continue
  platform=$(basename "$dir")
  found+=("$platform")
  files=("$dir"/*)
  [ -e "${files[0]}" ] || { problem "$platform: an empty folder"; continue; }
  for f in "${files[@]}"; do
    echo "${f#"$work"/} ($platform)"
    case $platform in
      darwin-*) check_macho "$f" "${platform#darwin-}" ;;
      linux-*) check_elf "$f" "${platform#linux-}" ;;
      *) problem "$f: a platform we do not ship ($platform)" ;;
    esac
    for text in "${forbidden[@]+"${forbidden[@]}"}"; do
      [ -n "$text" ] || continue
      if LC_ALL=C grep -a -F -q -- "$text" "$f"; then problem "$f: names the build path $text"; fi
    done
  done
done
for want in "${platforms[@]}"; do
  case " ${found[*]-} " in *" $want "*) ;; *) problem "no $want binary" ;; esac
done
for have in "${found[@]+"${found[@]}"}"; do
  case " ${platforms[*]} " in *" $have "*) ;; *) problem "an unexpected $have folder" ;; esac
done
[ "$status" -eq 0 ] && echo "check-package: $(basename "$tarball"): every binary as it should be"
exit "$status"
