#!/bin/sh
# The figures of a day in the tray, from the real app on a display of its own (Xvfb, 16:10, so
# every 16:9 webcam picture needs a crop), its own session bus, a tray host, a loopback webcam
# whose picture changes at every request (two pictures in turn, as a live webcam), and a logind
# stand-in (bench/wake_bus) whose wake signal runs the waiting refresh at once instead of after
# 120 s. Each refresh is taken as done when GNOME's picture-uri (GSettings keyfile) changes.
#   hidden memory   resident memory of the app started with --tray, wallpaper mode on, after
#                   its first refresh and after 10, against a shown bare Qt window
#                   (bench/bare_window) measured in the same run. Goal: at most 1.5x.
#   flat            the growth per refresh from the 10th refresh to the last (an hour is 30).
#   bytes written   per refresh, from /proc/<pid>/io (reaped helper processes included): the
#                   bytes handed to write() (wchar) and those dirtied for the disk (write_bytes
#                   less cancelled_write_bytes), against the picture's size. Goal: <= 1.5x.
# GNOME's fitting is its default, "zoom": with the crop centre in the middle the desktop cuts
# the same piece itself and no crop is made. CENTRE=x,y (fractions) places the first monitor's
# crop centre elsewhere, so that every refresh makes a crop.
# SHOWN=1 opens the window from the tray icon after the first refresh and hides it again there
# (clicks on trayer's icon), so the hidden figures are those of a window that was shown once.
# DESKTOP=x11 runs it as a plain X11 session (no desktop named): the app paints the root
# window's pixmap itself; a refresh is done when _XROOTPMAP_ID changes. PICTURE=8k serves the
# webcam's picture scaled to 7680x4320. Peak resident memory (VmHWM) is printed too.
# PLACE_LNG=<degrees> moves the webcam east or west (default 8.5, the Alps): a longitude where it
# is day measures a refresh in daylight, which keeps the daylight picture.
# Usage: bench/refresh_metrics.sh [build-dir] [refreshes, default 60] [settle s, default 8]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
REFRESHES=${2:-60}
SETTLE=${3:-8}
APP="$BUILD/bin/quorvel_wallpaper"
# The yardstick and the stand-in may come from another build (figures of an older app).
TOOLS=${QUORVEL_BENCH_TOOLS:-$BUILD/bench}
BARE="$TOOLS/bare_window"
WAKE="$TOOLS/wake_bus"
IMAGES=${QUORVEL_TESTDATA_IMAGES:-$ROOT/../shared/testdata/images}
for f in "$APP" "$BARE" "$WAKE"; do [ -x "$f" ] || { echo "build $f first" >&2; exit 2; }; done
[ -f "$IMAGES/derived/cam_1920x1080.jpg" ] || { echo "needs $IMAGES/derived/cam_1920x1080.jpg" >&2; exit 2; }
[ "$REFRESHES" -ge 12 ] || { echo "needs at least 12 refreshes" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid="" server_pid="" bus_pid="" sysbus_pid="" app_pid="" tray_pid="" wake_pid=""
cleanup() {
  exec 5>&- 2>/dev/null || true
  for pid in $app_pid $wake_pid $tray_pid $server_pid $sysbus_pid $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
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
# A second private bus stands for the system bus, where logind lives.
private_bus sysbus
sysbus_pid=$(cat "$tmp/sysbus/pid")
export DBUS_SYSTEM_BUS_ADDRESS="$(head -n1 "$tmp/sysbus/address")"
command -v trayer >/dev/null || { echo "needs trayer (scripts/install-deps.sh installs it)" >&2; exit 2; }
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray_pid=$!

# The webcam: the picture and the same picture mirrored, a new one at every refresh; map tiles
# for any *.png.
mkdir -p "$tmp/www" "$tmp/work/assets"
if [ "${PICTURE:-}" = 8k ]; then
  /usr/bin/convert "$IMAGES/derived/cam_1920x1080.jpg" -resize '7680x4320!' -quality 90 "$tmp/www/a.jpg"
else
  cp "$IMAGES/derived/cam_1920x1080.jpg" "$tmp/www/a.jpg"
fi
/usr/bin/convert "$tmp/www/a.jpg" -flop -quality 92 "$tmp/www/b.jpg"
/usr/bin/convert -size 256x256 xc:'#d8e6cf' "$tmp/www/tile.png"
cat >"$tmp/server.py" <<'PY'
import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    # A live webcam: every answer is a new picture, never "304 Not Modified".
    def send_head(self):
        for h in ("If-Modified-Since", "If-None-Match"):
            del self.headers[h]
        return super().send_head()
    def translate_path(self, path):
        path = path.split("?")[0]
        # The picture of the moment, which the bench turns before every refresh (a turn per
        # request would let the preview's own request take the new picture first).
        name = "tile.png" if path.endswith(".png") else open(os.path.join(root, "current")).read().strip() if path.endswith("cam.jpg") else path.lstrip("/")
        return os.path.join(root, name)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
echo a.jpg >"$tmp/www/current"
python3 -u "$tmp/server.py" "$tmp/www" >"$tmp/port" &
server_pid=$!
while [ ! -s "$tmp/port" ]; do sleep 0.1; done
base="http://127.0.0.1:$(head -n1 "$tmp/port")"
printf '{"webcams":[{"location":"Loopback Alps","uri":"%s/cam.jpg","lat":47.4,"lng":%s}]}' "$base" "${PLACE_LNG:-8.5}" >"$tmp/work/assets/webcams.json"
export QUORVEL_ANALYTICS_HOST=127.0.0.1 QUORVEL_TILE_BASE_URL="$base" QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9
export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR="$tmp/run"
[ "${DESKTOP:-}" = x11 ] && unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION XDG_SESSION_TYPE
mkdir -m 700 "$tmp/run"
unset XDG_CONFIG_HOME 2>/dev/null || true

mkfifo "$tmp/wake"
"$WAKE" <"$tmp/wake" >"$tmp/wake.out" &
wake_pid=$!
exec 5>"$tmp/wake"
while ! grep -q ready "$tmp/wake.out" 2>/dev/null; do
  kill -0 $wake_pid 2>/dev/null || { echo "the logind stand-in did not start" >&2; exit 1; }
  sleep 0.05
done

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
io() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/io"; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

cd "$tmp/work"
HOME=$(mktemp -d "$tmp/home.XXXXXX") "$BARE" >/dev/null 2>&1 &
app_pid=$!
sleep "$SETTLE"
rss_bare=$(rss_kib $app_pid)
stop $app_pid

home=$(mktemp -d "$tmp/home.XXXXXX")
mkdir -p "$home/.config/quorvel-wallpaper"
if [ -n "${CENTRE:-}" ]; then
  printf '{"wallpaper_active":true,"selected_uri":"%s/cam.jpg","crop_centers":{"%s/cam.jpg":{"0":[%s]}}}' \
    "$base" "$base" "$CENTRE" >"$home/.config/quorvel-wallpaper/state.json"
else
  printf '{"wallpaper_active":true}' >"$home/.config/quorvel-wallpaper/state.json"
fi
keyfile="$home/.config/glib-2.0/settings/keyfile"
if [ "${DESKTOP:-}" = x11 ]; then
  shown() { xprop -root _XROOTPMAP_ID 2>/dev/null | grep -o '0x[0-9a-f]*' || true; }
else
  shown() { grep -s "^picture-uri=" "$keyfile" || true; }
fi
HOME=$home "$APP" --tray >/dev/null 2>"$tmp/app.err" &
app_pid=$!
# A refresh is done when the picture GNOME is told to show changes (the name alternates).
wait_refresh() {
  before=$1
  n=0
  while [ "$(shown)" = "$before" ]; do
    kill -0 $app_pid 2>/dev/null || { echo "the app ended" >&2; cat "$tmp/app.err" >&2; exit 1; }
    n=$((n + 1))
    [ $n -lt 1200 ] || { echo "no refresh within 60 s" >&2; exit 1; }
    sleep 0.05
  done
}
wait_refresh ""
sleep "$SETTLE"
if [ "${SHOWN:-0}" = 1 ]; then
  # The app's icon is the only one on trayer's panel; a click shows the window, a second
  # hides it.
  click_tray() {
    eval "$(xdotool search --name '^panel$' getwindowgeometry --shell 2>/dev/null | head -n 5)"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  }
  visible() { xdotool search --onlyvisible --name '^Quorvel Wallpaper$' >/dev/null 2>&1; }
  click_tray
  n=0
  until visible; do n=$((n + 1)); [ $n -lt 200 ] || { echo "the window did not open from the tray" >&2; exit 1; }; sleep 0.05; done
  sleep "$SETTLE"
  rss_shown=$(rss_kib $app_pid)
  click_tray
  n=0
  while visible; do n=$((n + 1)); [ $n -lt 200 ] || { echo "the window did not hide from the tray" >&2; exit 1; }; sleep 0.05; done
  sleep "$SETTLE"
  echo "shown from the tray: $((rss_shown / 1024)) MiB resident"
fi
rss_first=$(rss_kib $app_pid)
w0=$(io $app_pid wchar); d0=$(io $app_pid write_bytes); c0=$(io $app_pid cancelled_write_bytes)
picture=$(( ($(stat -c %s "$tmp/www/a.jpg") + $(stat -c %s "$tmp/www/b.jpg")) / 2 ))
i=1
rss_10="" rss_last=""
while [ $i -lt "$REFRESHES" ]; do
  before=$(shown)
  if [ $((i % 2)) -eq 1 ]; then echo b.jpg >"$tmp/www/current"; else echo a.jpg >"$tmp/www/current"; fi
  echo >&5
  wait_refresh "$before"
  i=$((i + 1))
  if [ $i -eq 10 ]; then
    sleep 2
    rss_10=$(rss_kib $app_pid)
    w10=$(io $app_pid wchar); d10=$(io $app_pid write_bytes); c10=$(io $app_pid cancelled_write_bytes)
  fi
  # The refresh timer is re-armed after the host's reply: let it be armed before waking.
  sleep 0.3
done
sleep 2
rss_last=$(rss_kib $app_pid)
rss_peak=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
w1=$(io $app_pid wchar); d1=$(io $app_pid write_bytes); c1=$(io $app_pid cancelled_write_bytes)
stop $app_pid
app_pid=""

[ "${SHOWN:-0}" = 1 ] && shown_once=", the window shown once and hidden" || shown_once=""
if [ -n "${CENTRE:-}" ]; then crops="a crop at every refresh, centre $CENTRE"; else crops="centre in the middle: GNOME cuts it"; fi
[ "${DESKTOP:-}" = x11 ] && crops="the X root window painted by the app${PICTURE:+, $PICTURE picture}"
awk -v once="$shown_once" -v crops="$crops" -v b="$rss_bare" -v f="$rss_first" -v t="$rss_10" -v l="$rss_last" -v p="$rss_peak" -v n="$REFRESHES" 'BEGIN {
  printf "hidden resident memory (--tray%s, %s), shown bare window %.1f MiB:\n", once, crops, b / 1024
  printf "  after the first refresh %.1f MiB (%.2fx), after 10 %.1f MiB (%.2fx; goal <= 1.5x), after %d %.1f MiB (%.2fx)\n",
    f / 1024, f / b, t / 1024, t / b, n, l / 1024, l / b
  printf "  growth from the 10th refresh to the %dth: %.1f KiB per refresh (%.2f MiB an hour of 30)\n",
    n, (l - t) / (n - 10), (l - t) / (n - 10) * 30 / 1024
  printf "  peak resident memory over the run %.1f MiB (%.2fx)\n", p / 1024, p / b }'
awk -v p="$picture" -v n="$((REFRESHES - 1))" -v w="$((w1 - w0))" -v d="$((d1 - d0))" -v c="$((c1 - c0))" 'BEGIN {
  printf "bytes written per refresh over %d refreshes (picture %.0f KiB): write() %.0f KiB = %.2fx the picture; to disk %.0f KiB = %.2fx (goal <= 1.5x)\n",
    n, p / 1024, w / n / 1024, w / n / p, (d - c) / n / 1024, (d - c) / n / p }'
