#!/usr/bin/env bash
# Makes sure the kernel runs arm64 programs through qemu-user-static. The package normally registers its
# binfmt entry through the init system; a machine without one (a container, a build VM) gets it here, from
# the package's own entry. Needs root only when the entry is missing.
set -euo pipefail

misc=/proc/sys/fs/binfmt_misc
entry=/usr/lib/binfmt.d/qemu-aarch64.conf

if [ -e "$misc/qemu-aarch64" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "binfmt: qemu-aarch64 is not registered; as root run $0" >&2
  exit 1
fi
if [ ! -e "$misc/register" ]; then
  mount -t binfmt_misc binfmt_misc "$misc"
fi
if [ ! -e "$misc/qemu-aarch64" ]; then
  # One line ":name:type:offset:magic:mask:interpreter:flags"; the F flag opens the interpreter now, so
  # it also works inside mount namespaces and chroots.
  grep -v '^#' "$entry" | grep . > "$misc/register"
fi
echo "binfmt: qemu-aarch64 registered"
