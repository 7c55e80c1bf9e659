#!/bin/sh
# Runs clang-tidy (the checks in .clang-tidy) over the project's own C++ sources in app/, host/,
# engine/, imaging/ and tools/, and fails on any warning.
#
#   scripts/ci-tidy.sh          the files changed in the last 30 commits (and not yet committed)
#   scripts/ci-tidy.sh <base>   the files changed since <base> (a commit, branch or tag)
#   scripts/ci-tidy.sh all      every file
#
# A changed header brings in the .cpp file of the same name beside it. The compile commands
# come from the build directory `build` (QUORVEL_TIDY_BUILD_DIR to use another one); it is
# configured when it has none, and the moc output the sources include is brought up to date.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build="${QUORVEL_TIDY_BUILD_DIR:-build}"
base="${1:-}"

tool() {
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  echo "ci-tidy: none of $* is installed (scripts/install-deps.sh installs clang-tidy)" >&2
  exit 1
}
clang_tidy=$(tool clang-tidy-14 clang-tidy)
run_clang_tidy=$(tool run-clang-tidy-14 run-clang-tidy)

# The files to check, one regular expression on absolute paths for run-clang-tidy.
folders='app|host|engine|imaging|tools'
if [ "$base" = "all" ]; then
  pattern="^$root/($folders)/.*\\.cpp\$"
else
  if [ -z "$base" ]; then
    if git rev-parse -q --verify 'HEAD~30^{commit}' >/dev/null; then
      base='HEAD~30'
    else
      # A history this short (or a shallow clone): everything is new.
      echo "ci-tidy: fewer than 31 commits here; checking every file"
      base=all
      pattern="^$root/($folders)/.*\\.cpp\$"
    fi
  fi
  if [ "$base" != "all" ]; then
    if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
      echo "ci-tidy: '$base' is not a commit here" >&2
      exit 2
    fi
    files=$(git diff --name-only --diff-filter=d "$base" -- app host engine imaging tools |
      grep -E '\.(cpp|h)$' | sed 's/\.h$/.cpp/' | sort -u | while read -r f; do
      if [ -f "$f" ]; then echo "$f"; fi
    done)
    if [ -z "$files" ]; then
      echo "ci-tidy: no C++ source changed since $base"
      exit 0
    fi
    pattern=$(echo "$files" | sed -e 's/[.+]/\\&/g' -e "s|^|^$root/|" -e 's/$/$/' | paste -sd '|' -)
    echo "ci-tidy: $(echo "$files" | wc -l) file(s) changed since $base"
  fi
fi

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Sources include their moc output (foo.moc): generate it. In a build directory that was never
# built this also builds the libraries the moc targets depend on.
autogen=$(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_autogen\): phony$/\1/p' | sort -u)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ -n "$autogen" ]; then
  # shellcheck disable=SC2086
  if ! cmake --build "$build" --target $autogen >"$log" 2>&1; then
    cat "$log"
    echo "ci-tidy: generating the moc output in $build failed" >&2
    exit 1
  fi
fi
status=0
"$run_clang_tidy" -clang-tidy-binary "$clang_tidy" -p "$build" -j "$(nproc)" -quiet "$pattern" >"$log" 2>&1 ||
  status=$?
# clang's own count of the warnings it hid in system headers is noise here.
if [ -t 1 ]; then
  grep -v -E '^[0-9]+ warnings? generated\.$' "$log" || true
else
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^[0-9]+ warnings? generated\.$' || true
fi
if [ "$status" -ne 0 ]; then
  echo "ci-tidy: clang-tidy found problems (above); mend them, or silence one with // NOLINT(check): why" >&2
  exit 1
fi
echo "ci-tidy: clean"
