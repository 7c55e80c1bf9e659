#!/bin/sh
# Peak memory of the real app while a ComfyUI server answers its result ("/view") with a body
# that never ends, against the same run with a small PNG result. The app starts hidden in the
# tray with wallpaper mode and AI fill on, on a display of its own (Xvfb), with a loopback
# webcam and a loopback stand-in of ComfyUI's HTTP API (no model runs: every prompt is done
# at once). Peak is VmHWM from /proc, read until the app has stopped reading the result and a
# few seconds after. Goal: the endless result stays under 400 MiB (the app refuses it at its
# cap), and near the small result's figure.
# Usage: bench/comfyui_result_memory.sh [build-dir] [settle s after the result, default 5]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SETTLE=${2:-5}
APP="$BUILD/bin/quorvel_wallpaper"
[ -x "$APP" ] || { echo "build $APP first" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid="" server_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $server_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
xvfb_pid=$!
while [ ! -s "$tmp/display" ]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"

/usr/bin/convert -size 1280x720 gradient:'#4070a0-#d0c090' -quality 90 "$tmp/cam.jpg"
/usr/bin/convert -size 640x360 xc:'#c04020' "$tmp/result.png"
cat >"$tmp/server.py" <<'PY'
# The webcam and ComfyUI's HTTP API. "/view" sends the small PNG, or with "endless" a body
# that never ends; the file "view-done" appears once the app has hung up on it.
import http.server, json, os, sys
root, mode = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
    def send_json(self, value, status=200):
        self.send(status, json.dumps(value).encode())
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/cam.jpg":
            return self.send(200, open(os.path.join(root, "cam.jpg"), "rb").read(), "image/jpeg")
        if path == "/system_stats":
            return self.send_json({"system": {"comfyui_version": "0.3.64"}, "devices": []})
        if path == "/queue":
            return self.send_json({"queue_running": [], "queue_pending": []})
        if path.startswith("/history/"):
            pid = path.rsplit("/", 1)[1]
            image = {"filename": "r_00001_.png", "subfolder": "", "type": "output"}
            return self.send_json({pid: {"status": {"status_str": "success", "completed": True},
                                         "outputs": {"9": {"images": [image]}}}})
        if path == "/view":
            if mode != "endless":
                self.send(200, open(os.path.join(root, "result.png"), "rb").read(), "image/png")
            else:
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"\x89PNG\r\n\x1a\n" + bytes(1 << 20)
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
            open(os.path.join(root, "view-done"), "w").close()
            return
        self.send_json({}, 404)  # "/object_info" too: nothing to check the workflow against
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/upload/image":
            return self.send_json({"name": "in.jpg", "subfolder": "", "type": "input"})
        if self.path == "/prompt":
            return self.send_json({"prompt_id": "p1", "number": 1, "node_errors": {}})
        self.send_json({}, 404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY

# One run: prints the peak in MiB.
run() {
  mode=$1
  rm -f "$tmp/view-done" "$tmp/port"
  home="$tmp/home-$mode" work="$tmp/work-$mode"
  mkdir -p "$home/.config/quorvel-wallpaper" "$work/assets"
  python3 -u "$tmp/server.py" "$tmp" "$mode" >"$tmp/port" &
  server_pid=$!
  while [ ! -s "$tmp/port" ]; do sleep 0.1; done
  base="http://127.0.0.1:$(head -n1 "$tmp/port")"
  printf '{"webcams":[{"location":"Loopback","uri":"%s/cam.jpg","lat":47.4,"lng":8.5}]}\n' "$base" \
    >"$work/assets/webcams.json"
  printf '[comfyui]\nserver_url = "%s"\n' "$base" >"$home/.config/quorvel-wallpaper/settings.toml"
  echo '{"wallpaper_active":true,"ai_aspect_fill":true}' >"$home/.config/quorvel-wallpaper/state.json"
  (cd "$work" && HOME="$home" XDG_CURRENT_DESKTOP=X-none DO_NOT_TRACK=1 exec "$APP" --tray) >"$tmp/app.log" 2>&1 &
  app_pid=$!
  peak=0 waited=0 after=0
  while kill -0 "$app_pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status" 2>/dev/null || echo 0)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    if [ -e "$tmp/view-done" ]; then
      after=$((after + 1))
      [ "$after" -ge $((SETTLE * 4)) ] && break
    fi
    waited=$((waited + 1))
    [ "$waited" -ge 480 ] && { echo "no result asked for within 120 s" >&2; exit 1; }
    sleep 0.25
  done
  kill "$app_pid" "$server_pid" 2>/dev/null || true
  wait "$app_pid" "$server_pid" 2>/dev/null || true
  app_pid="" server_pid=""
  echo $((peak / 1024))
}

small=$(run small)
endless=$(run endless)
echo "peak memory with a small result:  $small MiB"
echo "peak memory with an endless result: $endless MiB (goal: under 400 MiB)"
