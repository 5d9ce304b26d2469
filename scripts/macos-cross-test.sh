#!/usr/bin/env bash
# The test of the macOS cross-compile stage (scripts/macos-cross.sh): each fault below, put
# after a macOS binding and after a portable file, must make the stage fail with the
# compiler's own words for it, and the same files with nothing after them must pass, so the
# failures come from the faults alone. Registered in CTest as macos_cross.stage.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A scratch output folder: the probes never touch the stage's own objects.
export KELVORA_CROSS_DIR=$work/out

mac=$root/desktop/native/systemaudio/Sources/KelvoraSystemAudio/platform/macos/MacAudioHardware.mm
portable=$root/desktop/native/systemaudio/Sources/KelvoraSystemAudio/core/Base64.cpp

# Each case: a name, the text put after the file, and what the compiler must say (nothing:
# the file must compile).
names=() snippets=() expects=()
case_() { names+=("$1"); snippets+=("$2"); expects+=("$3"); }
case_ "nothing" "" ""
case_ "undeclared name" "void probe() { kelvoraUndeclared(); }" \
  "use of undeclared identifier 'kelvoraUndeclared'"
case_ "SOCK_CLOEXEC" "#include <sys/socket.h>
int probe() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }" \
  "use of undeclared identifier 'SOCK_CLOEXEC'"
case_ "unguarded 15.0 call" "#include <os/availability.h>
API_AVAILABLE(macos(15.0)) void probeNew(void);
void probe() { probeNew(); }" "'probeNew' is only available on macOS 15.0 or newer"
common=${#names[@]}
# A tap destroyed without asking whether the system has taps: our declarations carry the
# SDK's availability, so this fails as it would on Apple.
case_ "unguarded tap" "void probe() { AudioHardwareDestroyProcessTap(1); }" \
  "'AudioHardwareDestroyProcessTap' is only available on macOS 14.2 or newer"

failures=0
labels=()
run() { # index file case
  local i=$1 file=$2 c=$3
  printf '%s\n' "${snippets[$c]}" >"$work/$i.snippet"
  # One compile per core: the test runs beside others.
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  (
    if bash "$root/scripts/macos-cross.sh" --probe "$file" "$work/$i.snippet" >"$work/$i.log" 2>&1
    then status=0; else status=1; fi
    if [ -z "${expects[$c]}" ]; then
      [ "$status" = 0 ] || { echo "expected to compile"; exit 1; }
    else
      [ "$status" = 1 ] || { echo "expected the stage to fail"; exit 1; }
      grep -qF -- "${expects[$c]}" "$work/$i.log" || { echo "expected: ${expects[$c]}"; exit 1; }
    fi
  ) >"$work/$i.verdict" 2>&1 && touch "$work/$i.passed" &
  labels+=("$(basename "$file"): ${names[$c]}")
}

i=0
for file in "$mac" "$portable"; do
  for ((c = 0; c < common; c++)); do run $i "$file" $c; i=$((i + 1)); done
done
for ((c = common; c < ${#names[@]}; c++)); do run $i "$mac" $c; i=$((i + 1)); done

wait
passed=0
for k in "${!labels[@]}"; do
  if [ -e "$work/$k.passed" ]; then
    echo "ok   ${labels[$k]}"
    passed=$((passed + 1))
  else
    echo "FAIL ${labels[$k]}: $(cat "$work/$k.verdict")"
    sed 's/^/    /' "$work/$k.log"
    failures=$((failures + 1))
  fi
done
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
