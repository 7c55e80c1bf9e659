#!/bin/sh
# Installs what is missing, builds a Release and starts the app (arguments are passed on).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF
cmake --build build-release
exec ./build-release/bin/quorvel_wallpaper "$@"
