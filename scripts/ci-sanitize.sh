#!/bin/sh
# The unit and integration suites built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, a build of its own), under Xvfb when there is no display.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_WERROR=ON
cmake --build build-asan --target quorvel_unit_tests quorvel_integration_tests single_instance_driver \
  quorvel-image quorvel_assets
# Any report ends the test with its stack. Leaks are not checked: the frames of jobs still
# waiting when a test ends (an AI poll, a download) are never freed, and Qt keeps its own.
ASAN_OPTIONS="abort_on_error=1:detect_leaks=0:strict_string_checks=1:check_initialization_order=1"
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS UBSAN_OPTIONS
cd build-asan
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"${QUORVEL_TEST_JOBS:-2}" -L 'unit|integration' || status=$?
else
  ctest --output-on-failure -j"${QUORVEL_TEST_JOBS:-2}" -L 'unit|integration' || status=$?
fi
exit "$status"
