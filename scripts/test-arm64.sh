#!/usr/bin/env bash
# The board's build: cross-compiles the arm64 release (the unit, orvo-sim, orvo-render, the tests) and runs
# every test under qemu-user, the render compared with the host's release build (build it first:
# scripts/build.sh release). Says how long each half took.
set -euo pipefail
cd "$(dirname "$0")/.."

# Left out under emulation, each for a reason of the emulator's, not the unit's:
#  - LcdPanelStartUp.EachFailedStepStopsWithItsMessage compares the whole standard error of a child that
#    dies by SIGTRAP, and qemu adds its own line there ("qemu: uncaught target signal 5 ...").
EMULATION_EXCLUDED='^LcdPanelStartUp\.EachFailedStepStopsWithItsMessage$'

start=$SECONDS
echo "== arm64 build"
./scripts/build.sh arm64
built=$SECONDS
echo "== arm64 tests (qemu)"
# Without real-time rights, as the ThreadSanitizer run: a SCHED_FIFO thread of the unit that waits
# actively keeps qemu's own threads and locks from running on its core, and a run that passes natively
# livelocked under emulation (orvo-sim --fast with the reverb on: no progress in ten minutes as root, 9 s
# without real-time rights). The unit then warns and runs every thread at normal priority; the native runs
# test the real-time set-up.
no_rt=()
if [ "$(id -u)" -eq 0 ]; then
  no_rt=(setpriv --bounding-set -sys_nice --inh-caps -sys_nice)
fi
# The fast run's determinism test once differed between its two runs from its 2.0 s pot events when it ran
# under emulation beside another test (never natively, nor alone under qemu): it runs alone, after the
# others, while that is looked into.
ALONE='^SimProcess\.FastRunEndsWithItsAudioAndIsTheSameOnABusyHost$'
"${no_rt[@]}" ctest --test-dir build/arm64 --output-on-failure -j 2 -E "$EMULATION_EXCLUDED|$ALONE"
"${no_rt[@]}" ctest --test-dir build/arm64 --output-on-failure -R "$ALONE"
echo "arm64: build $((built - start)) s, tests $((SECONDS - built)) s"
