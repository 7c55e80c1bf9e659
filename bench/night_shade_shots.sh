#!/bin/sh
# Screenshots of the home screen's 2-D map with the night shade, in the light and the dark
# scheme: the real app on its own Xvfb, the chosen place on the equator at the evening edge of
# the day (so the view holds day, twilight and night), tiles from a closed port (grey land).
# Usage: bench/night_shade_shots.sh [build-dir] [out-dir, default /work/wt/shots]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUT=${2:-/work/wt/shots}
BIN="$BUILD/bin/quorvel_wallpaper"
[ -x "$BIN" ] || { echo "build $BIN first" >&2; exit 2; }
mkdir -p "$OUT"

# Where the evening terminator crosses the equator now, roughly (only to aim the view).
LNG=$(python3 -c 'import time; h = (time.time() % 86400) / 3600; print(round(((-15 * (h - 12) + 90 + 180) % 360) - 180, 2))')

shot() {
  scheme=$1
  tmp=$(mktemp -d)
  Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
  xvfb=$!
  while [ ! -s "$tmp/display" ]; do sleep 0.1; done
  display=":$(head -n1 "$tmp/display")"
  mkdir -p "$tmp/work/assets" "$tmp/home/.config/quorvel-wallpaper" "$tmp/home/.config/glib-2.0/settings"
  printf '{"webcams":[{"location":"Evening Edge","uri":"http://127.0.0.1:9/edge.jpg","lat":0,"lng":%s},{"location":"West","uri":"http://127.0.0.1:9/w.jpg","lat":10,"lng":%s},{"location":"East","uri":"http://127.0.0.1:9/e.jpg","lat":-10,"lng":%s}]}' \
    "$LNG" "$(python3 -c "print($LNG - 15)")" "$(python3 -c "print($LNG + 15)")" >"$tmp/work/assets/webcams.json"
  printf '{"selected_uri":"http://127.0.0.1:9/edge.jpg"}' >"$tmp/home/.config/quorvel-wallpaper/state.json"
  if [ "$scheme" = dark ]; then
    printf "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n" >"$tmp/home/.config/glib-2.0/settings/keyfile"
  fi
  (cd "$tmp/work" && exec env -u XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus HOME="$tmp/home" DISPLAY="$display" \
    GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME QUORVEL_ANALYTICS_HOST=127.0.0.1 \
    QUORVEL_TILE_BASE_URL=http://127.0.0.1:9 QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9 \
    "$BIN" >"$tmp/app.out" 2>"$tmp/app.err") &
  app=$!
  sleep "${WAIT:-20}"
  import -display "$display" -window root "$OUT/night_shade_$scheme.png"
  kill "$app" "$xvfb" 2>/dev/null || true
  wait "$app" "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
  echo "$OUT/night_shade_$scheme.png"
}

shot light
shot dark
