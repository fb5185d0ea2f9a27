#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, then builds and runs every test twice,
# in a debug build and in an AddressSanitizer + UBSan build, builds the release the main job runs (the
# optimiser brings its own warnings), and cross-builds the board's arm64 release and runs its tests under
# qemu. Pass "tsan" to run the ThreadSanitizer build instead.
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
  if [ "$v" = "tsan" ] && [ "$(id -u)" -eq 0 ]; then
    # Under ThreadSanitizer the convolver's real-time workers run many times slower and can starve the
    # normal-priority threads beside them for minutes. Without real-time rights (as on a desktop) the unit
    # warns and runs every thread at normal priority, which is what this build then checks.
    setpriv --bounding-set -sys_nice --inh-caps -sys_nice ctest --test-dir "build/$v" --output-on-failure -j 2
  else
    ctest --test-dir "build/$v" --output-on-failure -j 2
  fi
done

if [ "${1:-}" != "tsan" ]; then
  echo "== release build"
  ./scripts/build.sh release
  ./scripts/test-arm64.sh
fi
