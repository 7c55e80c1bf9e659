#!/bin/sh
# Start-to-window time and resident memory with the window hidden (median of N runs).
# Usage: bench/startup_metrics.sh [build-dir] [runs]   (needs a display: run under xvfb-run)
set -eu
BUILD=${1:-build}
RUNS=${2:-5}
BIN="$BUILD/bin/quorvel_wallpaper"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
mkdir -p "$work/assets"
cp "$ROOT/assets/webcams.json" "$work/assets/"
export QUORVEL_ANALYTICS_HOST=127.0.0.1 QUORVEL_TILE_BASE_URL=http://127.0.0.1:9 QUORVEL_MAPS_LOADER_BASE_URL=http://127.0.0.1:9

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

times=""
rss=""
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  home=$(mktemp -d)
  start=$(date +%s%N)
  (cd "$work" && HOME=$home exec "$ROOT/$BIN" >/dev/null 2>&1) &
  pid=$!
  while ! xdotool search --onlyvisible --pid $pid --name '^Quorvel Wallpaper$' >/dev/null 2>&1; do sleep 0.02; done
  end=$(date +%s%N)
  times="$times $(( (end - start) / 1000000 ))"
  kill $pid; wait $pid 2>/dev/null || true
  (cd "$work" && HOME=$home exec "$ROOT/$BIN" --tray >/dev/null 2>&1) &
  pid=$!
  sleep 5
  rss="$rss $(awk '/VmRSS/ {print $2}' /proc/$pid/status)"
  kill $pid; wait $pid 2>/dev/null || true
  rm -rf "$home"
done
rm -rf "$work"
echo "start-to-window ms: $times  median $(echo $times | tr ' ' '\n' | median)"
echo "hidden RSS KiB:     $rss  median $(echo $rss | tr ' ' '\n' | median)"
