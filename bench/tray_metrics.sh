#!/bin/sh
# The window from the tray, against a bare tray app (bench/bare_tray: a QSystemTrayIcon whose
# click shows a window of the app's size holding a label and a list), from one interleaved run
# on a display of its own (Xvfb), a session bus of its own, a tray host (trayer) and loopback
# webcam and tile servers. Each start is hidden in the tray; after SETTLE s its icon is clicked
# (XTEST) and the time to the first paint of the window is taken (bench/tray_open, X DAMAGE),
# then it is hidden from the icon again and, GAP s later, opened a second time:
#   first open    the app's home screen not shown yet, against the bare app's first show
#   second open   shown once already, against the bare app's second show
# Each figure is the ratio of the two in a round, min / median / max over the rounds.
# Goal: at most 1.5x.
# Usage: bench/tray_metrics.sh [build-dir] [rounds, default 7] [settle s, default 8] [gap s, default 1]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROUNDS=${2:-7}
SETTLE=${3:-8}
GAP=${4:-1}
APP="$BUILD/bin/quorvel_wallpaper"
# The yardstick and the watcher may come from another build (figures of an older app).
TOOLS=${QUORVEL_BENCH_TOOLS:-$BUILD/bench}
BARE="$TOOLS/bare_tray"
OPEN="$TOOLS/tray_open"
IMAGES=${QUORVEL_TESTDATA_IMAGES:-$ROOT/../shared/testdata/images}
for f in "$APP" "$BARE" "$OPEN"; do [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }; done
[ -f "$IMAGES/derived/cam_1920x1080.jpg" ] || { echo "needs $IMAGES/derived/cam_1920x1080.jpg" >&2; exit 2; }
command -v trayer >/dev/null || { echo "needs trayer (scripts/install-deps.sh installs it)" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid="" server_pid="" bus_pid="" tray_pid=""
cleanup() {
  for pid in $tray_pid $server_pid $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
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
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray_pid=$!

. "$ROOT/bench/loopback_places.sh"
serve_loopback_places

# A fresh home for each start, the tray's one notice already shown (it would take the first
# click's place on some hosts).
new_home() {
  h=$(mktemp -d "$tmp/home.XXXXXX")
  mkdir -p "$h/.config/quorvel-wallpaper"
  printf '{"tray_notice_shown":true}' >"$h/.config/quorvel-wallpaper/state.json"
  echo "$h"
}

cd "$tmp/work"
: >"$tmp/rounds"
i=0
while [ "$i" -lt "$ROUNDS" ]; do
  i=$((i + 1))
  bare=$(HOME=$(new_home) "$OPEN" "Bare Tray Window" 2 "$SETTLE" "$GAP" -- "$BARE" 2>>"$tmp/err") || true
  app=$(HOME=$(new_home) "$OPEN" "Quorvel Wallpaper" 2 "$SETTLE" "$GAP" -- "$APP" --tray 2>>"$tmp/err") || true
  [ -n "$bare" ] && [ -n "$app" ] || { echo "round $i: no figure (bare '$bare', app '$app')" >&2; grep tray_open "$tmp/err" >&2; exit 1; }
  echo "$bare $app" >>"$tmp/rounds"
done

# min / median / max of column $1 (awk expression over $1..$4: bare first, bare second, app
# first, app second).
spread() {
  awk "{print $1}" "$tmp/rounds" | sort -n | awk '{a[NR]=$1} END {printf "%.2f / %.2f / %.2f", a[1], a[int((NR+1)/2)], a[NR]}'
}
echo "window from the tray, click to first paint, $ROUNDS interleaved rounds (min / median / max):"
echo "  first open:  app / bare tray app $(spread '$3 / $1')   (app ms $(spread '$3'), bare ms $(spread '$1'))   goal <= 1.5"
echo "  second open: app / bare tray app $(spread '$4 / $2')   (app ms $(spread '$4'), bare ms $(spread '$2'))   goal <= 1.5"
