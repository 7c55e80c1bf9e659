#!/bin/sh
# CPU use of the real app while wallpaper mode runs with the window hidden (start in the tray),
# measured from /proc over a real run: a webcam on a loopback HTTP server, its own Xvfb, the
# GNOME GSettings keyfile backend. Prints the share of one core of the app process and of its
# whole process tree, and how many refreshes happened. Target: under 0.5 % over ten minutes.
# With SHOWN=1 the window stays open on the home screen (its 2-D map in view) instead.
# Usage: [SHOWN=1] bench/measure_idle_cpu.sh [build-dir] [seconds, default 600] [warm-up seconds, default 30]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SECONDS_TO_RUN=${2:-600}
WARMUP=${3:-30}
BIN="$BUILD/bin/quorvel_wallpaper"
IMAGES=${QUORVEL_TESTDATA_IMAGES:-$ROOT/../shared/testdata/images}
[ -x "$BIN" ] || { echo "build $BIN first" >&2; exit 2; }
[ -f "$IMAGES/derived/cam_1920x1080.jpg" ] || { echo "needs $IMAGES/derived/cam_1920x1080.jpg" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid="" server_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $server_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# Our own display, so nothing else draws on it.
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
xvfb_pid=$!
while [ ! -s "$tmp/display" ]; do sleep 0.1; done
DISPLAY=":$(head -n1 "$tmp/display")"

# The webcam: a loopback HTTP server on a free port.
mkdir -p "$tmp/www" "$tmp/work/assets" "$tmp/home/.config/quorvel-wallpaper"
cp "$IMAGES/derived/cam_1920x1080.jpg" "$tmp/www/cam.jpg"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tmp/www" >"$tmp/server.out" 2>"$tmp/server.log" &
server_pid=$!
while ! grep -q 'port' "$tmp/server.out" 2>/dev/null; do sleep 0.1; done
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$tmp/server.out" | head -n1)

printf '{"webcams":[{"location":"Loopback Cam","uri":"http://127.0.0.1:%s/cam.jpg","lat":47.4,"lng":8.5}]}' \
  "$port" >"$tmp/work/assets/webcams.json"
printf '{"wallpaper_active":true}' >"$tmp/home/.config/quorvel-wallpaper/state.json"

(cd "$tmp/work" && exec env -u XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus HOME="$tmp/home" DISPLAY="$DISPLAY" \
  GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME QUORVEL_ANALYTICS_HOST=127.0.0.1 \
  QUORVEL_TILE_BASE_URL=http://127.0.0.1:9 QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9 \
  "$BIN" $([ "${SHOWN:-0}" = 1 ] || echo --tray) >"$tmp/app.out" 2>"$tmp/app.err") &
app_pid=$!

sleep "$WARMUP"
keyfile="$tmp/home/.config/glib-2.0/settings/keyfile"
grep -q "^picture-uri=" "$keyfile" 2>/dev/null || { echo "the wallpaper was never set; app stderr:" >&2; cat "$tmp/app.err" >&2; exit 1; }

# utime + stime (clock ticks) of one process; 0 when it is gone.
ticks() {
  v=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}')
  echo "${v:-0}"
}
tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
tree_ticks() { total=0; for p in $(tree "$1"); do total=$((total + $(ticks "$p"))); done; echo "$total"; }

hz=$(getconf CLK_TCK)
requests_before=$(grep -c 'GET /cam.jpg' "$tmp/server.log" || true)
app0=$(ticks "$app_pid"); tree0=$(tree_ticks "$app_pid"); t0=$(date +%s.%N)
sleep "$SECONDS_TO_RUN"
app1=$(ticks "$app_pid"); tree1=$(tree_ticks "$app_pid"); t1=$(date +%s.%N)
requests_after=$(grep -c 'GET /cam.jpg' "$tmp/server.log" || true)
kill -0 "$app_pid" 2>/dev/null || { echo "the app ended during the run" >&2; exit 1; }

awk -v a0="$app0" -v a1="$app1" -v r0="$tree0" -v r1="$tree1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
  -v shown="${SHOWN:-0}" -v n=$((requests_after - requests_before)) -v rss="$(awk '/VmRSS/ {print $2}' /proc/$app_pid/status)" 'BEGIN {
  s = t1 - t0
  printf "%s wallpaper mode over", (shown == 1 ? "shown-window" : "hidden")
  printf " %.0f s: app %.3f %% of one core, process tree %.3f %%, %d refreshes, RSS %d KiB\n",
    s, 100 * (a1 - a0) / hz / s, 100 * (r1 - r0) / hz / s, n, rss
}'
