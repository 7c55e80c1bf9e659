#!/bin/sh
# Installs what is missing, builds and runs the whole test suite through ctest
# (under Xvfb when there is no display), then says how many tests skipped and why.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR="${QUORVEL_WERROR:-OFF}"
cmake --build build
cd build
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j2 "$@" || status=$?
else
  ctest --output-on-failure -j2 "$@" || status=$?
fi
../scripts/skipped-summary.sh Testing/Temporary/LastTest.log
exit "$status"
