#!/usr/bin/env bash
# Sets up, builds and runs the helper's main job: system-audio capture. It captures for a
# few seconds, then stops the helper with SIGTERM as the desktop application does, and shows
# the event lines and what came out on standard output.
#
#   scripts/run.sh [seconds] [scenario.json]
#
# With a scenario the audio devices are simulated (KELVORA_SIM); without one the helper
# uses the real platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default >/dev/null

seconds="${1:-3}"
scenario="${2:-examples/scenarios/demo-capture.json}"
out_dir=build/run
mkdir -p "$out_dir"
helper=build/bin/KelvoraSystemAudio

env_args=()
if [ -n "$scenario" ] && [ -f "$scenario" ]; then env_args=(KELVORA_SIM="$scenario"); fi

echo "== running $helper for ${seconds}s ${scenario:+(scenario $scenario)}"
env "${env_args[@]}" "$helper" >"$out_dir/capture.pcmchunks" 2>"$out_dir/events.jsonl" &
pid=$!
sleep "$seconds"
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?

echo "== event lines (standard error)"
cat "$out_dir/events.jsonl"
echo "== exit status $status; $(stat -c %s "$out_dir/capture.pcmchunks") bytes of PCM chunks in $out_dir/capture.pcmchunks"
if [ -x build/bin/pcmchunks2wav ] && [ -s "$out_dir/capture.pcmchunks" ]; then
  build/bin/pcmchunks2wav "$out_dir/capture.pcmchunks" "$out_dir/capture.wav"
  echo "== 16 kHz mono WAV: $out_dir/capture.wav"
fi
