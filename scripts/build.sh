#!/usr/bin/env bash
# Configures and builds one variant into build/VARIANT: debug, release, asan (ASan + UBSan) or tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-debug}
case "$variant" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=thread) ;;
  *) echo "usage: scripts/build.sh debug|release|asan|tsan" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -G Ninja "${args[@]}" > /dev/null
cmake --build "build/$variant" -j 2
