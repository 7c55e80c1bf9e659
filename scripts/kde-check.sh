#!/bin/bash
# The app against the real KDE programs, headless (not part of .ci/run: their ~375 packages are
# installed by `scripts/install-deps.sh --kde`, which this script calls):
#   1. kwin_wayland --virtual without Plasma's shell: the app shows the crop through swaybg
#      (another layer-shell compositor than sway), and it stays after the app has quit;
#   2. the same KWin named as a KDE session but with no plasmashell: a plain sentence;
#   3. plasmashell without kactivitymanagerd (it has no desktop then): "Plasma has not started
#      its desktop yet", never "Wallpaper active";
#   4. kactivitymanagerd started: the shell makes its desktop, the app's next try sets the
#      picture (read back through the shell's script, and on the screen);
#   5. the app started again on that full session, another crop centre.
# The screen is read through KWin's org.kde.KWin.ScreenShot2 (allowed for a desktop entry that
# names it, as KWin asks), and compared with the expected crop of the served picture by mean
# absolute difference; the app's status line is read over the accessibility bus.
# Everything runs on a session bus of its own (tests/support/private-session-bus.conf: no
# service of the machine's is started on it) and in a temporary folder; every process it
# started is ended at the end. Exits non-zero when a case fails.
# Usage: scripts/kde-check.sh [BUILD_DIR]   (default: build; built first when the app is missing)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd || echo "${1:-$ROOT/build}")
APP="$BUILD/bin/quorvel_wallpaper"
PY=/usr/bin/python3 # the system's, with python3-dbus (not a python of someone's PATH)

"$ROOT/scripts/install-deps.sh" --kde || exit 1
if [ ! -x "$APP" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$BUILD" -j4 || exit 1
fi

WIDTH=640
HEIGHT=400
TMP=$(mktemp -d /tmp/quorvel-kde-check.XXXXXX)
chmod 755 "$TMP"
# Every process started from here carries this, so that all of them (and what they start in
# turn, D-Bus activations included) can be found and ended.
export QUORVEL_KDE_CHECK="$TMP"
failures=0

marked() {
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] && continue
    grep -qzxF "QUORVEL_KDE_CHECK=$TMP" "$dir/environ" 2>/dev/null || continue
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "$dir/stat" 2>/dev/null) || continue
    case "$state" in '' | Z | X) continue ;; esac
    echo "$pid"
  done
}

cleanup() {
  local pids left
  pids=$(marked)
  # shellcheck disable=SC2086 # one pid a word
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for _ in $(seq 50); do
    left=$(marked)
    [ -z "$left" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  sleep 0.2
  left=$(marked)
  if [ -n "$left" ]; then
    echo "FAIL: processes still running after the check: $left" >&2
    failures=$((failures + 1))
  fi
  if [ -n "${KEEP:-}" ]; then echo "kept: $TMP"; else rm -rf "$TMP"; fi
}

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Waits up to $1 seconds for the command in the other arguments to succeed.
wait_for() {
  local until=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -ge "$until" ] && return 1
    sleep 0.5
  done
}

# ---- The session: folders, bus, KWin ----
export HOME="$TMP/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$TMP/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMP/bus" \
  "$TMP/services" "$TMP/cam"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION SWAYSOCK KDE_FULL_SESSION \
  KDE_SESSION_VERSION QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
trap 'cleanup; exit $((failures > 0))' EXIT
trap 'exit 1' INT TERM

sed -e "s|@BUS_DIR@|$TMP/bus|" -e "s|@SERVICE_DIR@|$TMP/services|" "$ROOT/tests/support/private-session-bus.conf" \
  >"$TMP/bus.conf"
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --config-file="$TMP/bus.conf" --fork --print-address=1 | head -1)
export DBUS_SESSION_BUS_ADDRESS
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || {
  fail "no session bus"
  exit 1
}

# The helpers that talk D-Bus: KWin's screenshot, the app's status, the shell's script.
cat >"$TMP/helper.py" <<'EOF'
import os, sys, dbus

def shot(output, path):
    kwin = dbus.Interface(dbus.SessionBus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"),
                          "org.kde.KWin.ScreenShot2")
    r, w = os.pipe()
    meta = kwin.CaptureScreen(output, {"native-resolution": True}, dbus.types.UnixFd(w))
    os.close(w)
    chunks = []
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
    data = b"".join(chunks)
    width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
    if int(meta["format"]) not in (4, 5, 6):  # QImage's 32-bit RGB32 / ARGB32 (premultiplied)
        sys.exit("unexpected screenshot format %d" % int(meta["format"]))
    out = bytearray()
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]  # B, G, R, A in memory
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        out += rgb
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(out))

def status(pid):
    # The app's status line ("Status", its full text as the description) over AT-SPI.
    session = dbus.SessionBus()
    address = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"), "org.a11y.Bus").GetAddress()
    a11y = dbus.bus.BusConnection(str(address))
    daemon = dbus.Interface(a11y.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    acc = "org.a11y.atspi.Accessible"
    def children(name, path):
        return dbus.Interface(a11y.get_object(name, path), acc).GetChildren()
    def prop(name, path, key):
        return str(a11y.get_object(name, path).Get(acc, key, dbus_interface="org.freedesktop.DBus.Properties"))
    for name, path in children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"):
        if int(daemon.GetConnectionUnixProcessID(name)) != pid:
            continue
        stack = [(str(name), path)]
        while stack:
            n, p = stack.pop()
            if prop(n, p, "Name") == "Status":
                print(prop(n, p, "Description").replace("\n", " / "))
            stack.extend((str(c[0]), c[1]) for c in children(n, p))

def plasma(script):
    shell = dbus.Interface(dbus.SessionBus().get_object("org.kde.plasmashell", "/PlasmaShell"), "org.kde.PlasmaShell")
    print(shell.evaluateScript(script))

try:
    {"shot": lambda: shot(sys.argv[2], sys.argv[3]), "status": lambda: status(int(sys.argv[2])),
     "plasma": lambda: plasma(sys.argv[2])}[sys.argv[1]]()
except dbus.exceptions.DBusException as e:
    sys.exit(str(e))
EOF

# KWin lets a program take screenshots when a desktop entry of the program names the interface
# (looked for among the entries that are shown: no NoDisplay). It goes by the executable, and
# Debian ships an entry of its own for python3.11: the screenshots are taken by a copy of the
# interpreter that only this entry names.
SHOT_PY="$TMP/screenshot-python"
cp "$(readlink -f $PY)" "$SHOT_PY"
cat >"$XDG_DATA_HOME/applications/quorvel-kde-check.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Quorvel KDE check screenshots
Exec=$SHOT_PY $TMP/helper.py
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
EOF

# A container cannot gain kwin_wayland's file capability (CAP_SYS_RESOURCE): a copy has none.
cp /usr/bin/kwin_wayland "$TMP/kwin_wayland"
export WAYLAND_DISPLAY=wayland-kde-check
"$TMP/kwin_wayland" --virtual --width $WIDTH --height $HEIGHT --socket $WAYLAND_DISPLAY --no-lockscreen \
  --no-global-shortcuts >"$TMP/kwin.log" 2>&1 &
kwin_up() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && dbus-send --session --print-reply --dest=org.kde.KWin \
  /org/kde/KWin org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | grep -q ScreenShot2; }
if ! wait_for 30 kwin_up; then
  if [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; then
    fail "kwin_wayland runs but offers no org.kde.KWin.ScreenShot2 (its screenshot effect needs OpenGL): $(head -c 2000 "$TMP/kwin.log")"
  else
    fail "kwin_wayland --virtual did not start: $(head -c 2000 "$TMP/kwin.log")"
  fi
  exit 1
fi
OUTPUT= # KWin's output, as the app's swaybg names it
echo "kwin_wayland $(dpkg-query -W -f '${Version}' kwin-wayland) --virtual ${WIDTH}x$HEIGHT is up"

# The accessibility bus, for the app's status line.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$TMP/at-spi.log" 2>&1 &
wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || fail "no accessibility bus: $(cat "$TMP/at-spi.log")"

# ---- The webcam: a picture of its own served over loopback ----
SRC_W=1920
SRC_H=1080
convert -seed 7 -size ${SRC_W}x$SRC_H plasma:fractal -blur 0x3 -quality 92 "$TMP/cam/cam.jpg"
$PY -u -m http.server --bind 127.0.0.1 --directory "$TMP/cam" 0 >"$TMP/http.log" 2>&1 &
wait_for 10 grep -q "port" "$TMP/http.log" || {
  fail "no webcam server"
  exit 1
}
PORT=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$TMP/http.log" | head -1)
URI="http://127.0.0.1:$PORT/cam.jpg"

# ---- Reading the screen ----
screenshot() { "$SHOT_PY" "$TMP/helper.py" shot "$OUTPUT" "$1"; }
# The mean absolute difference between the top $3 rows of screenshot $1 and the picture's
# screen-shaped crop at x = $2 (full height), scaled to the screen.
difference() {
  local crop_w=$((SRC_H * WIDTH / HEIGHT))
  vips crop "$TMP/cam/cam.jpg" "$TMP/c.v" "$2" 0 $crop_w $SRC_H &&
    vips resize "$TMP/c.v" "$TMP/e.v" "$(awk "BEGIN{print $WIDTH/$crop_w}")" \
      --vscale "$(awk "BEGIN{print $HEIGHT/$SRC_H}")" &&
    vips crop "$TMP/e.v" "$TMP/e2.v" 0 0 $WIDTH "$3" &&
    vips crop "$1" "$TMP/s.v" 0 0 $WIDTH "$3" &&
    vips subtract "$TMP/s.v" "$TMP/e2.v" "$TMP/d.v" &&
    vips abs "$TMP/d.v" "$TMP/a.v" &&
    vips avg "$TMP/a.v"
}
crop_x() { awk -v c="$1" -v w=$SRC_W -v cw=$((SRC_H * WIDTH / HEIGHT)) \
  'BEGIN{x = int(c * w - cw / 2 + 0.5); if (x < 0) x = 0; if (x > w - cw) x = w - cw; print x}'; }
# Checks that the screen shows the crop around centre $2 within $3 seconds, comparing $4 rows;
# $1 names the case. Prints the differences to that crop and to one 16 px aside.
shows_crop() {
  local x aside near off until=$(($(date +%s) + $3))
  x=$(crop_x "$2")
  aside=$((x + 16 <= SRC_W - SRC_H * WIDTH / HEIGHT ? x + 16 : x - 16))
  while :; do
    near=999
    if screenshot "$TMP/shot.ppm" 2>"$TMP/shot.err"; then near=$(difference "$TMP/shot.ppm" "$x" "$4"); fi
    awk "BEGIN{exit !($near < 6)}" && break
    if [ "$(date +%s)" -ge "$until" ]; then break; fi
    sleep 1
  done
  off=$(difference "$TMP/shot.ppm" "$aside" "$4" 2>/dev/null || echo 0)
  cp "$TMP/shot.ppm" "$TMP/$(echo "$1" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9.-').ppm" 2>/dev/null
  if awk "BEGIN{exit !($near < 6 && $off > $near * 1.3)}"; then
    pass "$1: the screen shows the crop (centre $2, top $4 rows): mean difference $near, to a crop 16 px aside $off"
  else
    fail "$1: the screen does not show the crop (centre $2, top $4 rows): mean difference $near, 16 px aside $off $(cat "$TMP/shot.err")"
  fi
}

# ---- The app ----
APP_PID=
APP_N=0
# Starts the app in the tray in wallpaper mode with crop centre $1 and a home of its own; the
# other arguments are NAME=VALUE for its environment.
start_app() {
  local centre=$1
  shift
  APP_N=$((APP_N + 1))
  APP_HOME="$TMP/app$APP_N"
  mkdir -p "$APP_HOME/work/assets" "$APP_HOME/.config/quorvel-wallpaper"
  echo "{\"webcams\":[{\"location\":\"Loopback Cam\",\"uri\":\"$URI\",\"lat\":47.4,\"lng\":8.5}]}" \
    >"$APP_HOME/work/assets/webcams.json"
  echo "{\"wallpaper_active\":true,\"selected_uri\":\"$URI\",\"crop_centers\":{\"$URI\":{\"0\":[$centre,0.5]}}}" \
    >"$APP_HOME/.config/quorvel-wallpaper/state.json"
  APP_ENV=(HOME="$APP_HOME" XDG_CONFIG_HOME="$APP_HOME/.config" XDG_CACHE_HOME="$APP_HOME/.cache"
    XDG_DATA_HOME="$APP_HOME/.local/share" QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QUORVEL_ANALYTICS_HOST=127.0.0.1
    QUORVEL_TILE_BASE_URL=http://127.0.0.1:9 QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9 "$@")
  (cd "$APP_HOME/work" && exec env "${APP_ENV[@]}" "$APP" --tray >"$APP_HOME/stderr.log" 2>&1) &
  APP_PID=$!
}
# A second launch, as the desktop entry does: it brings the running app's window.
launch_again() {
  (cd "$APP_HOME/work" && env "${APP_ENV[@]}" timeout 30 "$APP" >>"$APP_HOME/second.log" 2>&1)
}
app_status() { $PY "$TMP/helper.py" status "$APP_PID" 2>/dev/null; }
# Waits up to $1 seconds for the status to contain $2; every status seen goes to $APP_HOME/seen.
status_says() {
  local until=$(($(date +%s) + $1)) now
  while :; do
    now=$(app_status)
    [ -n "$now" ] && echo "$now" >>"$APP_HOME/seen"
    case "$now" in *"$2"*) return 0 ;; esac
    [ "$(date +%s)" -ge "$until" ] && return 1
    sleep 0.5
  done
}
last_status() { tail -1 "$APP_HOME/seen" 2>/dev/null; }
ever_active() { grep -q "Wallpaper active" "$APP_HOME/seen" 2>/dev/null; }
quit_app() {
  kill -TERM "$APP_PID" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  wait "$APP_PID" 2>/dev/null
}

# ---- 1. KWin without Plasma's shell: swaybg ----
echo "== 1. kwin_wayland without plasmashell: the app's swaybg"
start_app 0.3
RECORD="$XDG_RUNTIME_DIR/quorvel-wallpaper-background/swaybg.pid"
wait_for 60 test -s "$RECORD"
SWAYBG=$(awk '{print $1}' "$RECORD" 2>/dev/null)
if [ -n "$SWAYBG" ] && [ -r "/proc/$SWAYBG/cmdline" ]; then
  ARGS=$(tr '\0' ' ' <"/proc/$SWAYBG/cmdline")
  echo "  swaybg: $ARGS"
  OUTPUT=$(echo "$ARGS" | sed -n 's/.* -o \([^ ]*\) .*/\1/p')
  case "$ARGS" in
    *" -o Virtual-"*" -i $APP_HOME/"*" -m fill"*) pass "swaybg runs with -o $OUTPUT -i <the app's picture> -m fill" ;;
    *) fail "swaybg's arguments are not one -o <KWin's output> -i <file> -m fill pair: $ARGS" ;;
  esac
else
  fail "no swaybg of the app's is running (record: $(cat "$RECORD" 2>/dev/null))"
fi
[ -n "$OUTPUT" ] || OUTPUT=Virtual-0
shows_crop "swaybg on KWin" 0.3 30 $HEIGHT
# Started in the tray with no tray host, the app keeps its window to itself on such a
# compositor: a second launch brings it, and with it the status line.
launch_again
if status_says 30 "Wallpaper active"; then
  pass "swaybg on KWin: the app says \"$(last_status)\""
else
  fail "swaybg on KWin: no \"Wallpaper active\"; the app said: \"$(last_status)\"; stderr: $(cat "$APP_HOME/stderr.log")"
fi
quit_app
if [ -n "$SWAYBG" ] && kill -0 "$SWAYBG" 2>/dev/null; then
  pass "swaybg outlives the app"
  shows_crop "swaybg on KWin after Quit" 0.3 5 $HEIGHT
else
  fail "swaybg ended with the app"
fi
# Out of the shell's way for the next cases.
[ -n "$SWAYBG" ] && kill "$SWAYBG" 2>/dev/null

# ---- 2. A KDE session whose shell is not running ----
echo "== 2. XDG_CURRENT_DESKTOP=KDE, no plasmashell"
KDE_ENV=(XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5)
start_app 0.3 "${KDE_ENV[@]}"
if status_says 60 "plasmashell) is not running" && ! ever_active; then
  pass "no plasmashell: the app says \"$(last_status)\""
else
  fail "no plasmashell: the app said \"$(last_status)\""
fi
quit_app

# ---- 3. plasmashell without kactivitymanagerd ----
echo "== 3. plasmashell without kactivitymanagerd"
env "${KDE_ENV[@]}" QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland plasmashell --no-respawn \
  >"$TMP/plasmashell.log" 2>&1 &
PLASMA_PID=$!
shell_up() { $PY "$TMP/helper.py" plasma 'print("up")' 2>/dev/null | grep -q up; }
if ! wait_for 60 shell_up; then
  fail "plasmashell did not come up on the session bus; it printed: $(head -c 3000 "$TMP/plasmashell.log")"
  exit 1
fi
sleep 2
echo "  plasmashell $(dpkg-query -W -f '${Version}' plasma-workspace) said: $(grep -m1 -i "abort\|activity" "$TMP/plasmashell.log")"
DESKTOPS=$($PY "$TMP/helper.py" plasma 'print(desktops().length)')
echo "  desktops(): $DESKTOPS"
start_app 0.3 "${KDE_ENV[@]}"
if status_says 60 "Plasma has not started its desktop yet"; then
  # And it stays so: the shell has still no desktop a few seconds on.
  status_says 5 "Wallpaper active"
  if ever_active; then
    fail "plasmashell without desktops: the app said \"Wallpaper active\" ($(grep -m1 "Wallpaper active" "$APP_HOME/seen"))"
  else
    pass "plasmashell without desktops ($DESKTOPS): the app says \"$(last_status)\", never \"Wallpaper active\""
  fi
else
  fail "plasmashell without desktops ($DESKTOPS): the app said \"$(last_status)\""
fi

# ---- 4. kactivitymanagerd starts: the shell makes its desktop, the app's next try shows ----
echo "== 4. kactivitymanagerd started"
QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$TMP/kactivitymanagerd.log" 2>&1 &
has_desktop() { [ "$($PY "$TMP/helper.py" plasma 'print(desktops().length)' 2>/dev/null)" -ge 1 ] 2>/dev/null; }
if wait_for 60 has_desktop; then
  echo "  desktops(): $($PY "$TMP/helper.py" plasma 'print(desktops().length)')"
else
  fail "plasmashell made no desktop after kactivitymanagerd started: $(tail -c 2000 "$TMP/plasmashell.log")"
fi
READBACK='var a = desktops(); for (var i = 0; i < a.length; i++) { var d = a[i];
  d.currentConfigGroup = ["Wallpaper", "org.kde.image", "General"];
  print(d.screen + " " + d.wallpaperPlugin + " " + d.readConfig("Image", "") + " FillMode=" + d.readConfig("FillMode", "")); }'
# Plasma shows the picture scaled and cropped (FillMode 2), the app's file for its screen.
check_readback() {
  local said
  said=$($PY "$TMP/helper.py" plasma "$READBACK" 2>&1)
  echo "  the shell's desktops: $said"
  case "$said" in
    *"org.kde.image file://$APP_HOME/"*"FillMode=2"*) pass "$1: the shell's desktop holds the app's picture, scaled and cropped" ;;
    *) fail "$1: the shell's desktop does not hold the app's picture" ;;
  esac
}
# The app tries again at its next refresh (every 120 s).
if status_says 150 "Wallpaper active"; then
  pass "after kactivitymanagerd: the app's next try says \"$(last_status)\""
else
  fail "after kactivitymanagerd: the app said \"$(last_status)\"; stderr: $(cat "$APP_HOME/stderr.log")"
fi
check_readback "after kactivitymanagerd"
# Plasma's panel takes the bottom of the screen: the rows above it are compared.
ROWS=$((HEIGHT * 4 / 5))
shows_crop "plasmashell" 0.3 30 $ROWS
quit_app
shows_crop "plasmashell after Quit" 0.3 5 $ROWS

# ---- 5. The app started on the full session ----
echo "== 5. plasmashell with kactivitymanagerd, the app started anew (centre 0.5)"
start_app 0.5 "${KDE_ENV[@]}"
if status_says 60 "Wallpaper active"; then
  pass "full Plasma session: the app says \"$(last_status)\""
else
  fail "full Plasma session: the app said \"$(last_status)\"; stderr: $(cat "$APP_HOME/stderr.log")"
fi
check_readback "full Plasma session"
shows_crop "plasmashell, centre 0.5" 0.5 30 $ROWS
quit_app
kill -0 "$PLASMA_PID" 2>/dev/null || fail "plasmashell ended during the check: $(tail -c 2000 "$TMP/plasmashell.log")"

echo "== $failures failure(s)"
