#!/bin/sh
# Builds and runs the imagery benchmarks; prints their ratios (header size vs full decode,
# cropFile and quorvel-image crop vs /usr/bin/convert, the two run alternately, medians and
# spreads). Needs ImageMagick and ../shared/testdata/images (or QUORVEL_TESTDATA_IMAGES).
# Usage: ./bench/run.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target quorvel_bench quorvel-image
exec "$BUILD/bin/quorvel_bench" "$BUILD/bin/quorvel-image" --benchmark_min_time=1
