#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, then builds and runs every test twice,
# in a debug build and in an AddressSanitizer + UBSan build. Pass "tsan" to run the ThreadSanitizer build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

files=$(git ls-files '*.cpp' '*.h' '*.c')
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
fi

variants=(debug asan)
[ "${1:-}" = "tsan" ] && variants=(tsan)
for v in "${variants[@]}"; do
  echo "== $v build"
  ./scripts/build.sh "$v"
  echo "== $v tests"
  # Under ThreadSanitizer everything runs many times slower, and one test's real-time worker threads can
  # starve another test's normal-priority threads for minutes: run those tests one at a time.
  jobs=2
  [ "$v" = "tsan" ] && jobs=1
  ctest --test-dir "build/$v" --output-on-failure -j "$jobs"
done
