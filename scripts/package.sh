#!/bin/sh
# Installs what is missing, builds a Release in its own folder and makes the Debian packages
# dist/quorvel-wallpaper_<version>_<arch>.deb and dist/quorvel-wallpaper-3d_<version>_<arch>.deb
# (dependencies computed by dpkg-shlibdeps), then checks them with lintian: any error fails
# the command.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Debian's hardening flags (fortified functions, read-only relocations, immediate binding).
CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
export CXXFLAGS LDFLAGS
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF
cmake --build build-package
mkdir -p dist
(cd build-package && cpack -G DEB -B "$PWD/../dist/.cpack")
# Two packages: the app, and quorvel-wallpaper-3d with the web engine for the 3-D view.
mv dist/.cpack/quorvel-wallpaper_*.deb dist/.cpack/quorvel-wallpaper-3d_*.deb dist/
rm -rf dist/.cpack
for name in quorvel-wallpaper quorvel-wallpaper-3d; do
  deb="$(ls -t dist/${name}_*.deb | head -n 1)"
  dpkg-deb --field "$deb"
  echo "package: $deb ($(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb --field "$deb" Installed-Size) KiB)"
  # Errors fail the build; warnings and notes are shown.
  lintian --fail-on error "$deb"
done
