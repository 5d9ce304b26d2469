#!/usr/bin/env bash
# What the speaker watcher costs the meeting application it watches, on a private desktop.
#
#   bench/speakers-cost.sh [seconds] [helper] [cases...]
#
# Starts a virtual X server and a session bus of its own, switches the desktop's
# accessibility on, and for each case starts the GTK meeting window of the desktop tests with
# a participant list (cases: list:N, a GtkListBox of N rows; tree:N, a GtkTreeView of N rows;
# by default list:300 list:5000 tree:300 tree:5000). It measures the application alone for a
# few seconds, then watches it with `--watch-speakers` for the given time (20 s by default)
# and prints one table row per case:
#
# - the application's main-loop latency while watched: how late its own 10 ms timer ran
#   (p50, p90, max, in ms of wall time) and "busy", the most CPU time its main thread spent
#   between two runs of that timer (what load on the machine does not inflate);
# - CPU in percent of one core while watched, from procfs: the helper, the application (and,
#   in brackets, the application alone before the watch), the accessibility bus daemon and
#   the registry;
# - what the watcher wrote: read lines (ticks), snapshot lines, snapshot lines of the
#   application without windows, and the most rows one snapshot held.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
helper="${2:-build/bin/KelvoraSystemAudio}"
shift $(($# < 2 ? $# : 2))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(list:300 list:5000 tree:300 tree:5000)
[ -x "$helper" ] || { echo "speakers-cost: build the helper first (scripts/build.sh)" >&2; exit 2; }
app_script=desktop/native/systemaudio/Tests/linuxdesktop/meeting_app.py
python=/usr/bin/python3

dir=$(mktemp -d /tmp/kelvora-bench-speakers-XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT

# Each service leads a process group of its own, so its whole group goes at the end.
exec 3>"$dir/display"
setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$dir/display")"
export GSETTINGS_BACKEND=memory
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE KELVORA_SIM
exec 3>"$dir/bus"
setsid dbus-daemon --session --nofork --nopidfile --print-address=3 >/dev/null 2>&1 &
session=$!
pids+=("$session")
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/bus" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/bus")
export DBUS_SESSION_BUS_ADDRESS
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

ticks=$(getconf CLK_TCK)
# CPU ticks of a process so far (utime + stime); 0 once it is gone.
cpu() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}
percent() { awk -v c="$1" -v w="$2" -v t="$ticks" 'BEGIN { printf "%.1f", 100 * c / t / w }'; }
now() { date +%s.%N; }
# The service of the session bus's process group (the bus itself left out) named $1.
service() { ps -e -o pid=,pgid=,comm= | awk -v g="$session" -v c="$1" '$2 == g && $1 != g && $3 == c { print $1; exit }'; }

echo "| case | latency p50 / p90 / max ms | busy max ms | helper % | app % (alone) | a11y bus % | registry % | ticks | snapshots | without windows | rows |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  kind=${c%%:*}
  rows=${c##*:}
  flag=--rows
  [ "$kind" = list ] && flag=--list-rows
  rm -f "$dir/app.out"
  setsid "$python" "$app_script" "$flag" "$rows" --latency >"$dir/app.out" 2>/dev/null &
  app=$!
  pids+=("$app")
  for _ in $(seq 600); do grep -q '^ready' "$dir/app.out" 2>/dev/null && break; sleep 0.1; done
  a11y=$(service dbus-daemon)
  registry=$(service at-spi2-registr)
  [ -n "$a11y" ] && [ -n "$registry" ] || { echo "speakers-cost: no accessibility bus" >&2; exit 1; }
  sleep 2

  # The application alone.
  kill -USR2 "$app"
  app0=$(cpu "$app")
  t0=$(now)
  sleep 4
  alone=$(percent $(($(cpu "$app") - app0)) "$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')")

  # Watched.
  kill -USR2 "$app"
  app0=$(cpu "$app")
  a11y0=$(cpu "$a11y")
  reg0=$(cpu "$registry")
  t0=$(now)
  "$helper" --watch-speakers >"$dir/watch.out" 2>/dev/null &
  watcher=$!
  sleep "$seconds"
  helper_cpu=$(cpu "$watcher")
  app_cpu=$(($(cpu "$app") - app0))
  a11y_cpu=$(($(cpu "$a11y") - a11y0))
  reg_cpu=$(($(cpu "$registry") - reg0))
  wall=$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')
  kill -USR2 "$app"
  kill -TERM "$watcher"
  wait "$watcher" || true
  for _ in $(seq 50); do [ "$(grep -c '^latency' "$dir/app.out")" -ge 3 ] && break; sleep 0.1; done
  read -r _ _ p50 p90 max busy < <(grep '^latency' "$dir/app.out" | sed -n 3p)

  snap="\"pid\":$app,"
  n_read=$(grep -c '"event":"read"' "$dir/watch.out" || true)
  n_snap=$(grep -c "$snap" "$dir/watch.out" || true)
  n_empty=$(grep -c "$snap\"windows\":\[\]" "$dir/watch.out" || true)
  most=$(grep "$snap" "$dir/watch.out" | awk '{ n = gsub(/\[[-0-9]+,"[A-Za-z]*","[A-Za-z]*","Row [0-9]+"/, ""); if (n > m) m = n } END { print m + 0 }')
  printf '| %s | %s / %s / %s | %s | %s | %s (%s) | %s | %s | %s | %s | %s | %s |\n' \
    "$c" "$p50" "$p90" "$max" "$busy" "$(percent "$helper_cpu" "$wall")" \
    "$(percent "$app_cpu" "$wall")" "$alone" "$(percent "$a11y_cpu" "$wall")" \
    "$(percent "$reg_cpu" "$wall")" "$n_read" "$n_snap" "$n_empty" "$most"

  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
done
