#!/bin/sh
# Builds every fuzz target (fuzz/*_fuzz.cpp) in build-fuzz with clang, libFuzzer and the
# sanitizers, and runs each for a while on a scratch copy of its seeds in
# fuzz/corpus/<name without _fuzz>. Any crash, leak, time-out or out-of-memory fails the run,
# naming the target and the input that did it. QUORVEL_FUZZ_SECONDS sets the time per target
# (30 by default); extra arguments go to every fuzzer (e.g. -rss_limit_mb=4096).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-fuzz
seconds=${QUORVEL_FUZZ_SECONDS:-30}

targets=""
for src in fuzz/*_fuzz.cpp; do
  targets="$targets $(basename "$src" .cpp)"
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$build" --target $targets || { echo "fuzzing failed: the fuzz targets do not build"; exit 1; }

# Stack traces in UBSan's reports too; a caller's own options come later and win.
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=""
for target in $targets; do
  seeds=$root/fuzz/corpus/${target%_fuzz}
  if ! [ -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    echo "$target: no seeds in $seeds"
    failed="$failed $target"
    continue
  fi
  # The fuzzer writes new inputs into its corpus folder: a scratch copy, never the tree.
  run=$build/fuzz-run/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  cp -R "$seeds/." "$run/corpus/"
  status=0
  # -timeout: one input taking this long is a hang; libFuzzer's default is 20 minutes.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/" "$@" "$run/corpus" > "$run/log" 2>&1 || status=$?
  artifacts=$(ls -A "$run/artifacts")
  if [ "$status" -ne 0 ] || [ -n "$artifacts" ]; then
    echo "=== $target FAILED (exit $status); its output ends:"
    tail -n 60 "$run/log"
    for a in $artifacts; do
      echo "$target: reproduce with $build/fuzz/$target $run/artifacts/$a"
    done
    failed="$failed $target"
  else
    echo "$target: ok, $(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log") runs in ${seconds} s," \
      "peak $(sed -n 's/^stat::peak_rss_mb: *//p' "$run/log") MB"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed"
  exit 1
fi
echo "fuzzing: all passed"
