#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Orvo needs, on this machine and
# for the board (the arm64 cross build, its libraries as multiarch packages, and qemu to run its tests).
# Idempotent: asks apt only for what is missing, and refreshes the package lists only then.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev
  libsndfile1-dev libsamplerate0-dev
  libfftw3-dev libavutil-dev
  libpng-dev
  libsystemd-dev
  libzita-convolver-dev
  # firmware packages: signatures (libsodium), the packages' archives, and minisign to check the format
  libsodium-dev zip unzip minisign
  sox
  # the board's service, hot-plug agent and releases: unit checks, mount namespaces, stick images
  systemd util-linux mount dosfstools exfatprogs fusefat exfat-fuse
  # the board budget counts instructions (perf counters are not offered on every VM)
  valgrind
  # the arm64 build and its tests under emulation
  g++-aarch64-linux-gnu qemu-user-static
  # the web front panel's browser tests (playwright-core comes from npm, below)
  chromium
)
# The libraries the board build links, as arm64 multiarch packages beside the host's own.
ARM64_PACKAGES=(
  libc6-dev libstdc++-12-dev
  libgtest-dev libgmock-dev
  libasound2-dev libsndfile1-dev libsamplerate0-dev
  libfftw3-dev libavutil-dev libpng-dev
  libsystemd-dev libzita-convolver-dev
  libsodium-dev
)

wanted=("${PACKAGES[@]}")
for p in "${ARM64_PACKAGES[@]}"; do
  wanted+=("$p:arm64")
done

# Node.js with npm runs the browser tests; a machine that has them from elsewhere keeps its own.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  wanted+=(nodejs npm)
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

have_arm64=false
if dpkg --print-foreign-architectures | grep -qx arm64; then
  have_arm64=true
fi

if [ ${#missing[@]} -eq 0 ] && $have_arm64; then
  echo "setup: all ${#wanted[@]} packages present"
else
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: not root; run as root:"
    $have_arm64 || echo "  dpkg --add-architecture arm64"
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
  $have_arm64 || dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# qemu-user-static registers itself with the kernel through the init system, which a container or a build
# VM may not run: the arm64 tests start arm64 child processes, so the kernel must know to hand them to qemu.
"$(dirname "$0")/binfmt-arm64.sh"

# playwright-core, at the version the lock file names, drives Debian's Chromium; it downloads no browser.
# A checkout whose lock file names another version than the one installed gets it anew.
browser_tests="$(dirname "$0")/../tests/browser"
version_of() { node -p "require(process.argv[1])$2" "$(realpath -m "$browser_tests/$1")" 2>/dev/null || true; }
wanted_playwright=$(version_of package-lock.json ".packages['node_modules/playwright-core'].version")
installed_playwright=$(version_of node_modules/playwright-core/package.json .version)
# Only the browser tests need it: without the npm registry the unit still builds and runs, and those tests
# fail saying what is missing.
if [ "$installed_playwright" != "$wanted_playwright" ]; then
  echo "setup: installing playwright-core $wanted_playwright for the browser tests"
  if ! (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
    echo "setup: WARNING: npm could not install playwright-core; the browser tests (Browser.*) will fail" >&2
  fi
fi
