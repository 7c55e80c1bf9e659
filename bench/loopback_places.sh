# Sourced by the start and tray benches: webcam pictures and map tiles from one loopback
# server (any *.png is the one tile) and a catalogue of three places on it. Needs $tmp and
# $IMAGES; sets $base and $server_pid, and the app's environment for them.
serve_loopback_places() {
  mkdir -p "$tmp/www" "$tmp/work/assets"
  cp "$IMAGES/derived/cam_1920x1080.jpg" "$tmp/www/cam.jpg"
  /usr/bin/convert -size 256x256 xc:'#d8e6cf' "$tmp/www/tile.png"
  cat >"$tmp/server.py" <<'PY'
import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        name = "tile.png" if path.split("?")[0].endswith(".png") else path.split("?")[0].lstrip("/")
        return os.path.join(root, name)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  python3 -u "$tmp/server.py" "$tmp/www" >"$tmp/port" &
  server_pid=$!
  while [ ! -s "$tmp/port" ]; do sleep 0.1; done
  base="http://127.0.0.1:$(head -n1 "$tmp/port")"
  printf '{"webcams":[{"location":"Loopback Alps","uri":"%s/cam.jpg","lat":47.4,"lng":8.5},{"location":"Loopback Coast","uri":"%s/cam.jpg?2","lat":43.7,"lng":7.3},{"location":"Loopback Lake","uri":"%s/cam.jpg?3","lat":46.2,"lng":6.1}]}' \
    "$base" "$base" "$base" >"$tmp/work/assets/webcams.json"
  export QUORVEL_ANALYTICS_HOST=127.0.0.1 QUORVEL_TILE_BASE_URL="$base" QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9
  export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR="$tmp/run"
  mkdir -m 700 "$tmp/run"
  unset XDG_CONFIG_HOME 2>/dev/null || true
}
