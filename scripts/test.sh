#!/bin/sh
# Installs what is missing, builds and runs the whole test suite through ctest
# (under Xvfb when there is no display), then says how many tests skipped and why and what the tests left running.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR="${QUORVEL_WERROR:-OFF}"
cmake --build build
cd build
status=0
# Everything the tests start carries this marker: what still has it after ctest outlived them.
QUORVEL_TEST_RUN=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
export QUORVEL_TEST_RUN
stamp=$(mktemp)
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j2 "$@" || status=$?
else
  ctest --output-on-failure -j2 "$@" || status=$?
fi
../scripts/skipped-summary.sh Testing/Temporary/LastTest.log
env -u QUORVEL_TEST_RUN ../scripts/test-survivors.sh "$QUORVEL_TEST_RUN" "$stamp" || status=1
rm -f "$stamp"
exit "$status"
