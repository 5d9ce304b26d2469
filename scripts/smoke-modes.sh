#!/usr/bin/env bash
# Runs each mode of a built helper once and accepts only the outcomes the modes may give on
# a machine where nobody granted a permission (a CI runner): the exact error lines of the
# listing and capture modes, the accessibility line of the speaker watcher, and for the
# capture either a start and a clean stop or one of the error lines of a machine without
# audio permission or audio device. Runs with the bash 3.2 of macOS.
#
# Usage: scripts/smoke-modes.sh [path/to/KelvoraSystemAudio]
set -u
bin=${1:-build/bin/KelvoraSystemAudio}
[ -x "$bin" ] || { echo "smoke: no helper at $bin" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "smoke: FAIL $1" >&2
  echo "  status: $2" >&2
  echo "  stdout:" >&2; sed 's/^/    /' "$tmp/out" >&2
  echo "  stderr:" >&2; sed 's/^/    /' "$tmp/err" >&2
  failures=$((failures + 1))
}
pass() { echo "smoke: ok   $1"; }

# A one-shot mode: runs to its end, which must come within ONCE_LIMIT seconds (status 124 and a
# killed helper otherwise, so a hang fails the run instead of holding it).
ONCE_LIMIT=${KELVORA_SMOKE_LIMIT:-30}
once() {
  "$bin" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge "$((ONCE_LIMIT * 10))" ]; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      echo "smoke: $* still running after ${ONCE_LIMIT} s" >>"$tmp/err"
      echo 124
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid"
  echo $?
}

# A long-running mode: runs for $1 seconds (or until it ends by itself), then SIGTERM.
for_a_while() {
  local seconds=$1; shift
  "$bin" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null &
  local pid=$! waited=0
  while [ "$waited" -lt "$((seconds * 10))" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  echo $?
}

# --meeting-windows: the list, or the permission error line.
st=$(once --meeting-windows)
out=$(cat "$tmp/out")
if [ "$st" = 0 ] && [[ "$out" == '{"event":"windows",'* ]]; then
  pass "--meeting-windows listed windows"
elif [ "$st" = 1 ] && [ "$out" = '{"event":"error","code":"no_permission"}' ]; then
  pass "--meeting-windows: no screen-recording permission"
else
  fail "--meeting-windows" "$st"
fi

# --capture-window without a window: the argument error, before any permission matters.
st=$(once --capture-window)
if [ "$st" = 1 ] && [ "$(cat "$tmp/out")" = '{"event":"error","code":"bad_arguments"}' ]; then
  pass "--capture-window without a window ID"
else
  fail "--capture-window without a window ID" "$st"
fi

# --watch-speakers: the first line says whether accessibility is granted; SIGTERM ends it.
st=$(for_a_while 2 --watch-speakers)
first=$(head -n 1 "$tmp/out")
if [ "$st" = 0 ] && { [ "$first" = '{"event":"ax","trusted":false}' ] ||
                      [ "$first" = '{"event":"ax","trusted":true}' ]; }; then
  pass "--watch-speakers ($first)"
else
  fail "--watch-speakers" "$st"
fi

# --watch-mic: nothing on standard output, only mic lines on standard error.
st=$(for_a_while 3 --watch-mic)
if [ "$st" = 0 ] && [ ! -s "$tmp/out" ] && ! grep -qv '^{"event":"mic",' "$tmp/err"; then
  pass "--watch-mic"
else
  fail "--watch-mic" "$st"
fi

# Capture: started and stopped cleanly, or one of the error lines of a machine without
# permission, audio device or audio.
st=$(for_a_while 5)
last=$(tail -n 1 "$tmp/err")
tcc='^\{"event":"error","code":"tcc_denied","message":"System audio tap was refused \(status -?[0-9]+\); grant System Audio Recording in Privacy & Security\."\}$'
noio='^\{"event":"error","code":"no_io","message":"System audio device started but delivered no frames within 3s \(callbacks=[0-9]+, empty=[0-9]+\)\."\}$'
nodev='{"event":"error","code":"no_output_device","message":"There is no default output device to clock the system-audio tap."}'
if [ "$st" = 0 ] && grep -q '^{"event":"started",' "$tmp/err" && grep -q '^{"event":"stopped"' "$tmp/err"; then
  pass "capture started and stopped"
elif [ "$st" = 1 ] && { [[ "$last" =~ $tcc ]] || [[ "$last" =~ $noio ]] || [ "$last" = "$nodev" ]; }; then
  pass "capture refused: $last"
else
  fail "capture" "$st"
fi

[ "$failures" -eq 0 ] || { echo "smoke: $failures mode(s) failed" >&2; exit 1; }
echo "smoke: every mode answered as expected"
