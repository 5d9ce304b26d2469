#!/usr/bin/env bash
# Sets up, builds and runs the helper's main job: system-audio capture. It captures for a
# few seconds while a short tune plays, stops the helper with SIGTERM as the desktop
# application does, and shows the event lines, the captured stream as a 16 kHz WAV file and
# a spectrogram of it.
#
#   scripts/run.sh [seconds]                      capture from the sound server
#   scripts/run.sh --sim [seconds] [scenario]     capture from simulated devices (KELVORA_SIM)
#
# The real run uses the PulseAudio (or PipeWire) server that is reachable; when there is
# none it starts a private PulseAudio server with a null sink for the run and stops it
# afterwards. Everything it writes goes to build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."

sim=0
if [ "${1:-}" = "--sim" ]; then sim=1; shift; fi
seconds="${1:-4}"
scenario="${2:-examples/scenarios/demo-capture.json}"

bash scripts/install-deps.sh
# Only what runs here: the helper and the stream tool, not the tests and benchmarks.
bash scripts/build.sh default KelvoraSystemAudio pcmchunks2wav >/dev/null

out_dir=build/run
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
helper=build/bin/KelvoraSystemAudio
rm -f "$out_dir"/capture.* "$out_dir"/events.jsonl

server_dir=""
player_pid=""
cleanup() {
  if [ -n "$player_pid" ]; then kill "$player_pid" 2>/dev/null || true; fi
  if [ -n "$server_dir" ]; then bash scripts/pulse-server.sh stop "$server_dir"; fi
}
trap cleanup EXIT

# A private server (scripts/pulse-server.sh): a 48 kHz null sink as the default output, no
# hardware.
start_private_server() {
  server_dir=$(mktemp -d /tmp/kelvora-run-pulse-XXXXXX)
  if ! PULSE_SERVER=$(bash scripts/pulse-server.sh start "$server_dir" \
    --null-sink kelvora_demo --description Kelvora-demo); then
    echo "run: the private PulseAudio server did not start" >&2
    exit 1
  fi
  export PULSE_SERVER
}

env_args=()
if [ "$sim" = 1 ]; then
  env_args=(KELVORA_SIM="$scenario")
  echo "== capture from simulated devices ($scenario) for ${seconds}s"
else
  if pactl info >/dev/null 2>&1; then
    echo "== capture from the sound server at ${PULSE_SERVER:-its default address} for ${seconds}s"
  else
    start_private_server
    echo "== no sound server reachable: started a private one with a null sink ($PULSE_SERVER)"
  fi
  echo "   default output: $(pactl get-default-sink 2>/dev/null || echo none)"
  # A short tune at half scale: three notes, then their chord.
  tune="$out_dir/tune.wav"
  note=1
  for f in 440 554.37 659.26; do
    sox -q -n -r 48000 -c 2 -b 16 "$out_dir/note$note.wav" synth 0.6 sine "$f" gain -6 \
      fade h 0.02 0.6 0.05
    note=$((note + 1))
  done
  sox -q -n -r 48000 -c 2 -b 16 "$out_dir/note4.wav" synth 1.2 sine 440 sine 554.37 sine 659.26 \
    remix 1,2,3 1,2,3 gain -n -6 fade h 0.02 1.2 0.3
  sox -q "$out_dir"/note{1,2,3,4}.wav "$tune"
  rm -f "$out_dir"/note{1,2,3,4}.wav
fi

env "${env_args[@]}" "$helper" >"$out_dir/capture.pcmchunks" 2>"$out_dir/events.jsonl" &
pid=$!
if [ "$sim" = 0 ]; then
  # Once the capture runs (an idle null sink may have rendered up to two seconds ahead,
  # which its monitor delivers only when the time comes), play the tune into the default
  # output.
  for _ in $(seq 60); do
    if grep -q '"event":"\(started\|error\)"' "$out_dir/events.jsonl" 2>/dev/null; then break; fi
    sleep 0.1
  done
  paplay "$tune" &
  player_pid=$!
fi
sleep "$seconds"
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?

echo "== event lines (standard error)"
cat "$out_dir/events.jsonl"
echo "== exit status $status; $(stat -c %s "$out_dir/capture.pcmchunks") bytes of PCM chunks in $out_dir/capture.pcmchunks"
if [ -s "$out_dir/capture.pcmchunks" ]; then
  build/bin/pcmchunks2wav "$out_dir/capture.pcmchunks" "$out_dir/capture.wav"
  echo "== 16 kHz mono WAV: $out_dir/capture.wav ($(soxi -D "$out_dir/capture.wav") s)"
  sox "$out_dir/capture.wav" -n spectrogram -x 800 -y 257 -t "KelvoraSystemAudio capture" \
    -o "$out_dir/capture.png"
  echo "== spectrogram: $out_dir/capture.png"
fi
exit "$status"
