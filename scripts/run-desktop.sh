#!/usr/bin/env bash
# Shows the helper on a Linux desktop: a private virtual X server with a stand-in meeting
# window (a GTK program that calls itself zoom), a session bus with the accessibility bus,
# then the helper's --meeting-windows listing, a --capture-window of the meeting window and
# a second of --watch-speakers. It writes to build/run-desktop/:
#
#   windows.json, capture.json, speakers.jsonl   the helper's lines
#   window.png     a screenshot of the window, read from the X server by GTK
#   capture.jpg    the JPEG the helper made, beside it; gray.pgm its 9 x 8 thumbnail
#   index.html     both pictures side by side
#
# Every service it starts is ended on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KELVORA_DESKTOP_SESSION:-}" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh default KelvoraSystemAudio >/dev/null
  # A session bus of our own for the run; it ends, with what it started, when we do.
  export KELVORA_DESKTOP_SESSION=1 GSETTINGS_BACKEND=memory
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE KELVORA_SIM
  exec dbus-run-session -- bash "$0" "$@"
fi

out_dir=build/run-desktop
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/*
helper=build/bin/KelvoraSystemAudio
python=/usr/bin/python3  # Debian's, with the GTK bindings

xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Xvfb picks a free display and tells us its number.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r -t 15 display_number <"$fifo" || { echo "run-desktop: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
export DISPLAY=":$display_number"
echo "run-desktop: X server on $DISPLAY"

# The desktop's accessibility switch, as a user turns it on.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

app_out=$(mktemp)
"$python" scripts/demo-meeting-window.py >"$app_out" 2>/dev/null &
app_pid=$!
for _ in $(seq 100); do [ -s "$app_out" ] && break; sleep 0.1; done
xid=$(head -n1 "$app_out"); rm -f "$app_out"
[ -n "$xid" ] || { echo "run-desktop: the meeting window did not appear" >&2; exit 1; }

echo "== --meeting-windows"
"$helper" --meeting-windows | tee "$out_dir/windows.json"

echo "== --capture-window $xid --expect-title \"Zoom Meeting\""
"$helper" --capture-window "$xid" --expect-title "Zoom Meeting" >"$out_dir/capture.json"
"$python" - "$out_dir" <<'PY'
import base64, json, sys
out = sys.argv[1]
line = json.load(open(out + "/capture.json"))
if line["event"] != "capture":
    sys.exit("run-desktop: the capture failed: %s" % line)
open(out + "/capture.jpg", "wb").write(base64.b64decode(line["jpeg"]))
gray = base64.b64decode(line["gray"])
open(out + "/gray.pgm", "wb").write(b"P5\n9 8\n255\n" + gray)
print("capture: %d x %d, JPEG %d bytes, gray %s" % (line["width"], line["height"],
      len(base64.b64decode(line["jpeg"])), " ".join("%02x" % b for b in gray[:9]) + " ..."))
PY
"$python" scripts/demo-meeting-window.py --shoot "$out_dir/window.png" "$xid"
cat >"$out_dir/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Captured meeting window</title>
<style>body{font:14px sans-serif;display:flex;gap:24px}figure{margin:0}img{border:1px solid #999}</style>
<figure><img src="window.png"><figcaption>the window, read from the X server</figcaption></figure>
<figure><img src="capture.jpg"><figcaption>the helper's JPEG</figcaption></figure>
<figure><img src="gray.pgm" width="180" style="image-rendering:pixelated"><figcaption>its 9 x 8 grey thumbnail</figcaption></figure>
HTML

echo "== --watch-speakers (1.5 seconds)"
"$helper" --watch-speakers >"$out_dir/speakers.jsonl" 2>/dev/null &
watcher=$!
sleep 1.5
kill -TERM "$watcher"; wait "$watcher" || true
grep -m1 '"snapshot"' "$out_dir/speakers.jsonl" || echo "(no snapshot)"

echo "run-desktop: wrote $out_dir (window.png beside capture.jpg; index.html shows both)"
