#!/usr/bin/env bash
# Configures and builds one variant into build/VARIANT: debug, release, asan (ASan + UBSan), tsan, or
# arm64 (the board's release build, cross-compiled; its tests run under qemu).
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-debug}
case "$variant" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=thread) ;;
  arm64)   args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
                 "-DORVO_HOST_BUILD_DIR=$PWD/build/release") ;;
  *) echo "usage: scripts/build.sh debug|release|asan|tsan|arm64" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -G Ninja "${args[@]}" > /dev/null
cmake --build "build/$variant" -j 2
