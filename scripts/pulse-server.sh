#!/usr/bin/env bash
# A private PulseAudio server in a directory of its own: its own runtime, state and config
# directories, null sinks only (no hardware), reached at unix:DIR/runtime/native. The one
# place that knows how such a server is configured and started; run.sh, the benchmark and
# the tests' PulseServer all use it.
#
#   scripts/pulse-server.sh start DIR [options]   start it in the background (PID in DIR/pid,
#                                                 log in DIR/server.log), wait until it takes
#                                                 clients, print its PULSE_SERVER address
#   scripts/pulse-server.sh stop DIR              end it and remove DIR
#   scripts/pulse-server.sh exec DIR [options]    run it in the foreground in this process
#                                                 (for a caller that signals it itself)
# Options:
#   --fixed-rates               every sink keeps the rate it was made with (otherwise an idle
#                               sink may switch between 44100 and 48000 to suit a stream, as
#                               desktop servers do)
#   --null-sink NAME [--description TEXT]
#                               a 48 kHz stereo null sink NAME as the default output
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|exec DIR [--fixed-rates] [--null-sink NAME [--description TEXT]]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2

# Writes DIR/server.pa and the daemon configuration from the options.
prepare() {
  local fixed=0 sink="" description=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --fixed-rates) fixed=1; shift ;;
      --null-sink) [ $# -ge 2 ] || usage; sink=$2; shift 2 ;;
      --description) [ $# -ge 2 ] || usage; description=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home/.config/pulse"
  # Rates switch only between two different rates; making them equal keeps each sink at the
  # rate it was made with.
  if [ "$fixed" = 1 ]; then
    printf 'default-sample-rate = 48000\nalternate-sample-rate = 48000\n'
  else
    printf 'default-sample-rate = 44100\nalternate-sample-rate = 48000\n'
  fi >"$dir/home/.config/pulse/daemon.conf"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/native"
    if [ -n "$sink" ]; then
      echo "load-module module-null-sink sink_name=$sink rate=48000 channels=2${description:+ sink_properties=device.description=$description}"
      echo "set-default-sink $sink"
    fi
  } >"$dir/server.pa"
}

# As root it needs --system=no to run as a user's server; -n loads nothing but our file.
# Half a minute without clients ends it, so a crashed test or script leaves none behind.
run_server() {
  exec env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=30 --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=stderr -F "$dir/server.pa"
}

case "$command" in
  exec)
    prepare "$@"
    run_server
    ;;
  start)
    prepare "$@"
    (run_server) </dev/null >/dev/null 2>"$dir/server.log" &
    echo $! >"$dir/pid"
    address="unix:$dir/runtime/native"
    for _ in $(seq 100); do
      if PULSE_SERVER="$address" pactl info >/dev/null 2>&1; then
        echo "$address"
        exit 0
      fi
      sleep 0.1
    done
    cat "$dir/server.log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill -CONT "$pid" 2>/dev/null || true
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *) usage ;;
esac
