#!/bin/sh
# Every C++ file in git formatted as .clang-format says (the clang-format install-deps installs).
set -eu
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.cpp' '*.h' '*.mm' | while read -r f; do
  clang-format --style=file "$f" | cmp -s - "$f" || echo "$f"
done)
if [ -n "$bad" ]; then
  echo "Not formatted (run clang-format -i on them):"
  printf '  %s\n' $bad
  exit 1
fi
echo "Format: every C++ file as .clang-format says"
