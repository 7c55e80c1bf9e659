#!/bin/sh
# The lean-process figures, each against its yardstick, from one interleaved run on a display
# of its own (Xvfb), a session bus of its own, and loopback webcam and tile servers:
#   start to window  the app's start to the first paint of its window, against a bare Qt
#                    Widgets window of the same size (bench/bare_window), the two alternating;
#                    timed by bench/first_paint (X DAMAGE, no polling). Goal: at most 1.5x.
#                    Also against the same window with one line of text and a text field
#                    (bare_window --text), which pays for the fonts as the app does.
#   hidden memory    resident memory of the app started with --tray (hidden in a tray host,
#                    trayer), SETTLE s after start,
#                    against the bare window's; and the web engine's libraries it has mapped
#                    (goal: 80 MiB at most, and none).
#   shown idle CPU   the shown window with no input, IDLE s after SETTLE s, wallpaper mode on
#                    and off: share of one core of the process and all its children (goal: 2 %).
# Each figure is the ratio of the two within a round, printed as min / median / max over the
# rounds (the rounds interleave, so each pair saw the same machine).
# Usage: bench/startup_metrics.sh [build-dir] [rounds, default 7] [idle s, default 60] [settle s, default 15]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROUNDS=${2:-7}
IDLE=${3:-60}
SETTLE=${4:-15}
APP="$BUILD/bin/quorvel_wallpaper"
BARE="$BUILD/bench/bare_window"
WATCH="$BUILD/bench/first_paint"
IMAGES=${QUORVEL_TESTDATA_IMAGES:-$ROOT/../shared/testdata/images}
for f in "$APP" "$BARE" "$WATCH"; do [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }; done
[ -f "$IMAGES/derived/cam_1920x1080.jpg" ] || { echo "needs $IMAGES/derived/cam_1920x1080.jpg" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid="" server_pid="" bus_pid="" app_pid="" tray_pid=""
cleanup() {
  for pid in $app_pid $tray_pid $server_pid $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
# A bus of its own (tests/support/private-session-bus.conf): in its own folder, starting no
# service installed on the machine. Its address and pid land in "$tmp/$1/address" and "$tmp/$1/pid".
private_bus() {
  mkdir -p "$tmp/$1/services"
  sed -e "s|@BUS_DIR@|$tmp/$1|" -e "s|@SERVICE_DIR@|$tmp/$1/services|" "$ROOT/tests/support/private-session-bus.conf" \
    >"$tmp/$1/bus.conf"
  dbus-daemon --config-file="$tmp/$1/bus.conf" --fork --print-address=3 --print-pid=4 3>"$tmp/$1/address" 4>"$tmp/$1/pid"
}

Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
xvfb_pid=$!
while [ ! -s "$tmp/display" ]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
private_bus bus
bus_pid=$(cat "$tmp/bus/pid")
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/bus/address")"
# A tray host, so that a start with --tray is hidden in it (without one it is a minimised
# window, which on a bare X server stays mapped and paints).
command -v trayer >/dev/null || { echo "needs trayer (scripts/install-deps.sh installs it)" >&2; exit 2; }
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray_pid=$!

. "$ROOT/bench/loopback_places.sh"
serve_loopback_places

# A fresh home for each start; $1 = 1 turns wallpaper mode on.
new_home() {
  h=$(mktemp -d "$tmp/home.XXXXXX")
  mkdir -p "$h/.config/quorvel-wallpaper"
  [ "${1:-0}" = 1 ] && printf '{"wallpaper_active":true}' >"$h/.config/quorvel-wallpaper/state.json"
  echo "$h"
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
engine_libs() { awk '{print $6}' "/proc/$1/maps" | grep -c -E 'WebEngine|quorvel_web_view' || true; }
tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
ticks() {
  total=0
  for p in $(tree "$1"); do
    v=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}')
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

cd "$tmp/work"
start_bare="" start_text="" start_app="" rss_bare="" rss_app="" libs_app=""
i=0
while [ "$i" -lt "$ROUNDS" ]; do
  i=$((i + 1))
  h=$(new_home)
  start_bare="$start_bare $(HOME=$h "$WATCH" "Bare Window" -- "$BARE")"
  start_text="$start_text $(HOME=$h "$WATCH" "Bare Window" -- "$BARE" --text)"
  start_app="$start_app $(HOME=$h "$WATCH" "Quorvel Wallpaper" -- "$APP" 2>/dev/null)"
  HOME=$h "$BARE" >/dev/null 2>&1 &
  app_pid=$!
  sleep "$SETTLE"
  rss_bare="$rss_bare $(rss_kib $app_pid)"
  stop $app_pid
  h=$(new_home 1)
  HOME=$h "$APP" --tray >/dev/null 2>&1 &
  app_pid=$!
  sleep "$SETTLE"
  rss_app="$rss_app $(rss_kib $app_pid)"
  libs_app="$libs_app $(engine_libs $app_pid)"
  stop $app_pid
  app_pid=""
done

idle_cpu() {
  h=$(new_home "$1")
  HOME=$h "$APP" >/dev/null 2>"$tmp/app.err" &
  app_pid=$!
  sleep "$SETTLE"
  hz=$(getconf CLK_TCK)
  t0=$(ticks $app_pid); s0=$(date +%s.%N)
  sleep "$IDLE"
  t1=$(ticks $app_pid); s1=$(date +%s.%N)
  kill -0 $app_pid 2>/dev/null || { echo "the app ended during the idle run" >&2; exit 1; }
  stop $app_pid
  app_pid=""
  awk -v a="$t0" -v b="$t1" -v s0="$s0" -v s1="$s1" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / (s1 - s0) }'
}
cpu_on=$(idle_cpu 1)
cpu_off=$(idle_cpu 0)

# Min / median / max of a list of numbers.
spread() { echo "$@" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "%s / %s / %s", a[1], a[int((NR+1)/2)], a[NR]}'; }
# Per-round ratios of two lists.
ratios() { printf '%s\n' $1 >"$tmp/x"; printf '%s\n' $2 >"$tmp/y"; paste "$tmp/x" "$tmp/y" | awk '{printf "%.2f ", $1 / $2}'; }
mib() { for v in "$@"; do awk -v v="$v" 'BEGIN {printf "%.1f ", v / 1024}'; done; }

echo "figures as min / median / max over $ROUNDS interleaved rounds:"
echo "start to window: app / bare window $(spread $(ratios "$start_app" "$start_bare"))   goal <= 1.5"
echo "  app ms $(spread $start_app), bare window ms $(spread $start_bare)"
echo "  app / bare window with text $(spread $(ratios "$start_app" "$start_text")) (it: ms $(spread $start_text))"
echo "hidden (--tray) resident memory: app / shown bare window $(spread $(ratios "$rss_app" "$rss_bare"))   goal <= 1.5"
echo "  app MiB $(spread $(mib $rss_app)), bare window MiB $(spread $(mib $rss_bare))"
echo "  web engine libraries mapped while hidden, per round:$libs_app   goal 0"
echo "shown window idle over $IDLE s after $SETTLE s (process tree, % of one core): wallpaper mode on $cpu_on, off $cpu_off   goal <= 2"
