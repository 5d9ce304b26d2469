#!/usr/bin/env bash
# CPU time of the helper capturing a 48 kHz stereo sink from a real PulseAudio server,
# side by side with parec recording the same monitor at 16 kHz mono s16 (the nearest
# standard tool, which leaves resampling and mixing to the server), in one run.
#
#   bench/pulse-cpu.sh [seconds] [helper]
#
# Starts a private server with one 48 kHz stereo null sink, plays a 48 kHz stereo tone into
# it for the whole run, runs both recorders at once with their output thrown away, and
# prints a table: CPU seconds (user + system, from procfs) and percent of one core for the
# helper, parec (with its default buffering, and again with 10 ms fragments like the helper's)
# and the server (which serves them all).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
helper="${2:-build/bin/KelvoraSystemAudio}"
[ -x "$helper" ] || { echo "pulse-cpu: build the helper first (scripts/build.sh)" >&2; exit 2; }

dir=$(mktemp -d /tmp/kelvora-bench-pulse-XXXXXX)
pids=()
cleanup() {
  # Clients first, the server last.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  bash scripts/pulse-server.sh stop "$dir/server"
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/server"
PULSE_SERVER=$(bash scripts/pulse-server.sh start "$dir/server" --fixed-rates --null-sink bench)
export PULSE_SERVER
server=$(cat "$dir/server/pid")

sox -q -n -r 48000 -c 2 -b 16 "$dir/tone.wav" synth "$((seconds + 10))" sine 997 vol 0.5
paplay --latency-msec=40 "$dir/tone.wav" &
pids+=($!)
sleep 0.5

# CPU seconds of a process so far: utime + stime (fields 14 and 15 of its stat line, after
# the command name in parentheses).
ticks=$(getconf CLK_TCK)
cpu() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${12} ${13}" | awk -v t="$ticks" '{ printf "%.3f", ($1 + $2) / t }'
}

server_before=$(cpu "$server")
start=$(date +%s.%N)
env -u KELVORA_SIM "$helper" >/dev/null 2>"$dir/events.jsonl" &
capture=$!
pids+=("$capture")
parec -d bench.monitor --rate=16000 --channels=1 --format=s16le >/dev/null &
rec=$!
pids+=("$rec")
# The same with fragments of 10 ms, as the helper asks for: as many wake-ups.
parec -d bench.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=10 >/dev/null &
rec10=$!
pids+=("$rec10")
sleep "$seconds"
capture_cpu=$(cpu "$capture")
rec_cpu=$(cpu "$rec")
rec10_cpu=$(cpu "$rec10")
server_cpu=$(awk -v a="$(cpu "$server")" -v b="$server_before" 'BEGIN { printf "%.3f", a - b }')
end=$(date +%s.%N)
kill -TERM "$capture" "$rec" "$rec10"
wait "$capture" || true
wait "$rec" || true
wait "$rec10" || true

wall=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
row() { awk -v n="$1" -v c="$2" -v w="$wall" 'BEGIN { printf "| %s | %.2f | %.1f |\n", n, c, 100 * c / w }'; }
echo
echo "48 kHz stereo sink, ${wall} s wall clock, one run"
echo
echo "| process | CPU s | % of one core |"
echo "|---|---|---|"
row "KelvoraSystemAudio (capture, 16 kHz mono s16le chunks)" "$capture_cpu"
row "parec (monitor at 16 kHz mono s16le, default buffering)" "$rec_cpu"
row "parec --latency-msec=10 (the same, 10 ms fragments)" "$rec10_cpu"
row "pulseaudio (serves all three, and the player)" "$server_cpu"
echo
if ! grep -q '"event":"started"' "$dir/events.jsonl"; then
  echo "pulse-cpu: the helper did not start:" >&2
  cat "$dir/events.jsonl" >&2
  exit 1
fi
