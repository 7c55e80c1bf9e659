#!/bin/sh
# Installs everything the build, the tests, the benchmarks and the fuzzers need (Debian 12, as root).
# This is the one place where packages are listed.
# --kde: also what scripts/kde-check.sh needs (KDE's compositor and shell, about 375 packages:
# too many for every CI run, so only that script asks for them).
set -eu

BUILD_PKGS="cmake ninja-build ccache g++ pkg-config \
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev qt6-websockets-dev qcoro-qt6-dev \
  libvips-dev libexif-dev nlohmann-json3-dev libtomlplusplus-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libglib2.0-dev gsettings-desktop-schemas libqt6svg6 libxcb1-dev \
  libnova-dev"
TEST_PKGS="xvfb xauth trayer xdotool x11-utils libgl1-mesa-dri libglx-mesa0 \
  libvips-tools imagemagick libimage-exiftool-perl libbenchmark-dev clang libfuzzer-14-dev clang-tidy \
  dbus-x11 python3 procps time desktop-file-utils libxcb-damage0-dev libxtst6 \
  xfconf libxfconf-0-3 cinnamon-desktop-data mate-desktop-common sway x11-xserver-utils x11-apps \
  qt6-wayland tzdata pcmanfm-qt swaybg grim weston at-spi2-core"
# Making and checking the Debian package; twm: a window manager without a tray for tests.
PACKAGE_PKGS="dpkg-dev lintian appstream file twm"
# Checking the tree: its format, and the README's commands in a fresh Debian root.
CHECK_PKGS="clang-format mmdebstrap"
# The real KDE programs (kwin_wayland, plasmashell, kactivitymanagerd), Qt 5's Wayland platform
# for the shell, and what the check reads the screen and the app's status with (KWin's
# screenshot interface and the accessibility bus, over python3-dbus).
KDE_CHECK_PKGS="kwin-wayland plasma-workspace plasma-desktop kactivitymanagerd qtwayland5 \
  at-spi2-core python3-dbus"

wanted="$BUILD_PKGS $TEST_PKGS $PACKAGE_PKGS $CHECK_PKGS"
if [ "${1:-}" = "--kde" ]; then wanted="$wanted $KDE_CHECK_PKGS"; fi

missing=""
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
