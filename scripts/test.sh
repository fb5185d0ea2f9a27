#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, then builds and runs every test three
# times, in a debug build, an AddressSanitizer + UBSan build and a ThreadSanitizer build, builds the
# release the main job runs (the optimiser brings its own warnings), and cross-builds the board's arm64
# release and runs its tests under qemu. Pass one variant's name (debug, asan, tsan) to run that one alone.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

files=$(git ls-files '*.cpp' '*.h' '*.c')
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
fi

variants=(debug asan tsan)
[ -n "${1:-}" ] && variants=("$1")
for v in "${variants[@]}"; do
  echo "== $v build"
  ./scripts/build.sh "$v"
  echo "== $v tests"
  if [ "$v" = "tsan" ] && [ "$(id -u)" -eq 0 ]; then
    # Under ThreadSanitizer the convolver's real-time workers run many times slower and can starve the
    # normal-priority threads beside them for minutes. Without real-time rights (as on a desktop) the unit
    # warns and runs every thread at normal priority, which is what this build then checks.
    setpriv --bounding-set -sys_nice --inh-caps -sys_nice ctest --test-dir "build/$v" --output-on-failure -j 2
  else
    ctest --test-dir "build/$v" --output-on-failure -j 2
  fi
done

if [ -z "${1:-}" ]; then
  echo "== release build"
  ./scripts/build.sh release
  ./scripts/test-arm64.sh
fi
