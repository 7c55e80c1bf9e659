#!/bin/sh
# Runs the README's commands as written on a fresh Debian 12 root, the way a new machine would:
#   scripts/clean-root-check.sh FOLDER [COMMIT]
# Makes (once) a minimal bookworm root with mmdebstrap (or debootstrap) from this machine's apt
# sources, kept as FOLDER/base.tar; each run unpacks it anew into FOLDER/root, clones COMMIT
# (default HEAD) into /root/quorvel there (a folder only root may enter, as on Debian), and runs
# ./scripts/test.sh, ./scripts/package.sh, the package's install and the installed app's
# --version on two cores (taskset -c 0,1), printing each step's time. As root; needs the network
# to the apt mirror. ../shared is not copied: the shared-picture tests skip.
set -eu
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: $0 FOLDER [COMMIT]" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
folder=$(mkdir -p "$1" && cd "$1" && pwd)
commit=$(git -C "$repo" rev-parse "${2:-HEAD}")
base=$folder/base.tar
root=$folder/root
cores=${QUORVEL_CLEAN_ROOT_CORES:-0,1}

stamp() { date +%s; }
took() { echo "[ time ] $1: $(( $(stamp) - $2 )) s"; }

if [ ! -s "$base" ]; then
  start=$(stamp)
  if command -v mmdebstrap >/dev/null 2>&1; then
    opts=""
    for f in /etc/apt/apt.conf.d/*; do
      case "$f" in *docker*|*autoremove*|*packagekit*|*appstream*|*debconf*) ;; *) opts="$opts --aptopt=$f" ;; esac
    done
    sources=""
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sources="$sources $f"
    done
    # shellcheck disable=SC2086
    mmdebstrap --variant=apt --include=ca-certificates,git $opts bookworm "$base" $sources
  elif command -v debootstrap >/dev/null 2>&1; then
    rm -rf "$folder/make"
    debootstrap --variant=minbase --include=ca-certificates,git bookworm "$folder/make" http://deb.debian.org/debian
    cp /etc/apt/sources.list.d/*.sources "$folder/make/etc/apt/sources.list.d/" 2>/dev/null || true
    tar -C "$folder/make" -cf "$base" .
    rm -rf "$folder/make"
  else
    echo "neither mmdebstrap nor debootstrap is installed (scripts/install-deps.sh installs mmdebstrap)" >&2
    exit 2
  fi
  took "root made" "$start"
fi

mounted=""
cleanup() {
  for m in $mounted; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc sys dev dev/pts; do
  mkdir -p "$root/$m"
  case "$m" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" ;;
  esac
  mounted="$root/$m $mounted"
done
mkdir -p "$root/dev/shm" && mount -t tmpfs shm "$root/dev/shm" && mounted="$root/dev/shm $mounted"
mount -t tmpfs tmp "$root/tmp" && mounted="$root/tmp $mounted"
chmod 1777 "$root/tmp"
git clone -q --no-local "$repo" "$root/root/quorvel"
git -C "$root/root/quorvel" checkout -q "$commit"
chmod 0700 "$root/root"

inside() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
    taskset -c "$cores" sh -c "cd /root/quorvel && $1"
}
status=0
start=$(stamp)
inside "./scripts/test.sh" || status=$?
took "./scripts/test.sh (install, build, suite)" "$start"
if [ "$status" = 0 ]; then
  start=$(stamp)
  inside "./scripts/package.sh && apt-get install -y -qq ./dist/quorvel-wallpaper_*.deb && quorvel_wallpaper --version" \
    || status=$?
  took "./scripts/package.sh, install, --version" "$start"
fi
echo "clean root: commit $commit, cores $cores, exit $status"
exit "$status"
