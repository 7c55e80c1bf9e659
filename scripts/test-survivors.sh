#!/bin/sh
# Lists what a test run left behind and fails when there is anything:
#   - processes still carrying the run's marker (QUORVEL_TEST_RUN=<marker> in the environment
#     they started with; the run exports it before ctest, so everything the tests start has it),
#   - D-Bus sockets in /tmp (dbus-*) and ~/.dbus files made since <stamp> (a file made when
#     the run began) whose bus is gone or is one of those processes.
# Usage: scripts/test-survivors.sh <marker> <stamp>
# Run it without the marker in its own environment (env -u QUORVEL_TEST_RUN ...), or it finds
# itself.
set -u
marker=$1
stamp=$2
self=$$

# Pids (one a line) of live processes other than this script that started with the marker.
# Processes may end while read: whatever cannot be read is passed over.
marked() {
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$self" ] && continue
    grep -qzxF "QUORVEL_TEST_RUN=$marker" "$dir/environ" 2>/dev/null || continue
    # An ended process not yet reaped (Z) or a dead one (X) is gone.
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "$dir/stat" 2>/dev/null) || continue
    case "$state" in '' | Z | X) continue ;; esac
    echo "$pid"
  done
}

# A process the run started may still be on its way out (xvfb-run signals its X server and
# does not wait for it): look again for a few seconds before naming anything.
until=$(($(date +%s) + 5))
survivors=$(marked)
while [ -n "$survivors" ] && [ "$(date +%s)" -lt "$until" ]; do
  sleep 0.2
  survivors=$(marked)
done

found=0
for pid in $survivors; do
  command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
  [ -n "$command" ] || continue
  [ "$found" -eq 1 ] || echo "Left running by the tests:"
  found=1
  echo "  pid $pid: $command"
done

# One line: the survivors' pids between spaces, for matching " $pid ".
ours=" $(echo "$survivors" | tr '\n' ' ')"

# Whether a live process outside the run listens on the socket at this path: another
# program's bus on a shared machine, not the run's.
someone_elses() {
  inode=$(awk -v path="$1" '$8 == path { print $7; exit }' /proc/net/unix 2>/dev/null)
  [ -n "$inode" ] || return 1
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
      pid=${fd#/proc/}
      pid=${pid%%/*}
      case "$ours" in *" $pid "*) return 1 ;; esac
      return 0
    fi
  done
  return 1
}

# The files the run left, one a line.
left_files() {
  find /tmp -maxdepth 1 -name 'dbus-*' -newer "$stamp" 2>/dev/null | while read -r f; do
    someone_elses "$f" || echo "$f"
  done
  [ -d "${HOME:-/nonexistent}/.dbus" ] || return 0
  find "$HOME/.dbus" -type f -newer "$stamp" 2>/dev/null | while read -r f; do
    # An autolaunched bus's file names its daemon: passed over while that daemon runs
    # outside the run.
    pid=$(sed -n 's/^DBUS_SESSION_BUS_PID=\([0-9]*\).*/\1/p' "$f" 2>/dev/null)
    if [ -n "$pid" ] && [ -d "/proc/$pid" ]; then
      case "$ours" in *" $pid "*) ;; *) continue ;; esac
    fi
    echo "$f"
  done
}

left=$(left_files)
if [ -n "$left" ]; then
  echo "Left behind by the tests (made since the run began):"
  printf '%s\n' "$left" | sed 's/^/  /'
  found=1
fi

[ "$found" -eq 0 ] && echo "Left behind: nothing"
exit "$found"
