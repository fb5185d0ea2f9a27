#!/usr/bin/env bash
# The board's budget: the audio thread's instructions per 64-frame period with two 22-second slots, at
# rest and in a crossfade of both, counted by callgrind on this host (its VMs offer no hardware counters:
# `perf stat -e instructions true` reports them "not supported"), and what that makes on the board's
# Cortex-A72 at 1.5 GHz. The estimate's assumptions are in README.md ("The board's budget").
#
#   bench/board_budget.sh [BUILD_DIR]      default build/release (scripts/build.sh release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bench=$build/bench/board_budget
[ -x "$bench" ] || { echo "board_budget: $bench is missing: scripts/build.sh release" >&2; exit 1; }

# The estimate: arm64 executes SCALE_SCALAR instructions per x86-64 instruction of scalar code and
# SCALE_VECTOR per instruction of the vector kernels (FFTW's codelets, the sums of products), which run
# 256-bit AVX2 on the host and 128-bit NEON on the board; the A72 retires IPC instructions per cycle.
SCALE_SCALAR=1.2
SCALE_VECTOR=2.4
IPC=1.0
CLOCK_HZ=1.5e9
PERIOD_S=0.00133333

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The audio thread computes the small layers itself, as many as measure within its budget here; the board,
# slower per core, computes as many or fewer, so its count under callgrind uses this host's split.
split=$("$bench" --split)
echo "$split (layers the audio thread computes, as measured on this host)"
echo "board_budget: counting under callgrind (several minutes)..." >&2
valgrind --tool=callgrind --separate-threads=yes --fair-sched=yes --dump-instr=no --dump-line=no \
  --compress-strings=no --compress-pos=no --callgrind-out-file="$out/cg" "$bench" --inline-layers "${split#inline_layers=}" \
  > "$out/log" 2>&1 ||
  { cat "$out/log" >&2; exit 1; }
grep -E '^(warmup|rest|xfade) ' "$out/log"

# One line per measured period of the calling thread (thread 1): its label, all its instructions and those
# of the vector kernels (self cost of functions in FFTW or named mac_*; a cost line after calls= is the
# callee's, counted where it belongs).
for f in "$out"/cg.*-01; do
  awk '
    /^desc: Trigger:/ { label = $NF }
    /^summary:/ { total = $2 }
    /^ob=/ { ob = substr($0, 4) }
    /^fn=/ { vec = (ob ~ /libfftw3f|libavutil/ || $0 ~ /mac_/); callee = 0; next }
    /^calls=/ { callee = 1; next }
    /^[0-9+-]/ { if (callee) { callee = 0; next } if (vec) v += $2 }
    END { if (label == "rest" || label == "xfade") print label, total, v + 0 }
  ' "$f"
done > "$out/periods"

for label in rest xfade; do
  awk -v want="$label" -v ss="$SCALE_SCALAR" -v sv="$SCALE_VECTOR" -v ipc="$IPC" -v hz="$CLOCK_HZ" \
    -v period="$PERIOD_S" '
    $1 == want { n++; x86[n] = $2; est[n] = (ss * ($2 - $3) + sv * $3) / (ipc * hz); vs += $3; all += $2 }
    function pick(a, q,    k, i, j, t, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
      k = int(q * (n - 1)) + 1
      return s[k]
    }
    END {
      if (n == 0) { print want ": no periods counted"; exit 1 }
      m = pick(est, 0.5); p = pick(est, 0.99)
      printf "%-5s %d periods | x86-64 instructions median %d  p99 %d  (vector kernels %.0f %%) | Cortex-A72 1.5 GHz: median %.3f ms (%.1f %%)  p99 %.3f ms (%.1f %%) of the 1.333 ms period\n",
        want, n, pick(x86, 0.5), pick(x86, 0.99), 100 * vs / all, m * 1e3, 100 * m / period, p * 1e3, 100 * p / period
    }' "$out/periods"
done
