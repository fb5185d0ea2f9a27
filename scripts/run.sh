#!/usr/bin/env bash
# The main job: installs what is missing, builds a release, and runs the whole unit on virtual hardware
# with its built-in demo signal in real time. Stop it with Ctrl-C (or 'q'). Extra arguments go to orvo-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh release
exec build/release/apps/orvo-sim --root build/demo-root --out build/demo-out.wav "$@"
