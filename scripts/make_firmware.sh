#!/usr/bin/env bash
# Builds a firmware package of the unit's program and signs it, ready to be copied to a stick's root:
#
#   scripts/make_firmware.sh [--tce] PROGRAM VERSION SECRET_KEY [OUT_DIR]
#
# writes OUT_DIR/SOLVAR_fw_VERSION.zip (with --tce: a gzip-compressed tar archive, ".tce") holding RELEASE
# (the version, the release's name on the unit) and PROGRAM as "orvo", and beside it the signature
# SOLVAR_fw_VERSION.zip.minisig made by Debian's minisign with SECRET_KEY (a password-protected key asks for
# its password). OUT_DIR defaults to the working folder. The unit installs it only when SECRET_KEY's public
# half is its /etc/orvo/firmware.pub.
set -euo pipefail

usage() {
  echo "usage: scripts/make_firmware.sh [--tce] PROGRAM VERSION SECRET_KEY [OUT_DIR]" >&2
  exit 2
}

kind=zip
if [ "${1:-}" = "--tce" ]; then
  kind=tce
  shift
fi
[ $# -ge 3 ] && [ $# -le 4 ] || usage
program=$1
version=$2
key=$3
out=${4:-.}

# The version names the release folder on the unit: the release tool's rule.
[[ "$version" =~ ^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$ ]] || { echo "make_firmware: bad version [$version]" >&2; exit 2; }
[ -f "$program" ] || { echo "make_firmware: no program at $program" >&2; exit 1; }
[ -f "$key" ] || { echo "make_firmware: no secret key at $key" >&2; exit 1; }
command -v minisign > /dev/null || { echo "make_firmware: minisign is missing (scripts/setup.sh)" >&2; exit 1; }

mkdir -p "$out"
package=$(cd "$out" && pwd)/SOLVAR_fw_$version.$kind
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
printf '%s\n' "$version" > "$stage/RELEASE"
install -m 0755 "$program" "$stage/orvo"
rm -f "$package" "$package.minisig"
if [ "$kind" = zip ]; then
  (cd "$stage" && zip -q -X "$package" RELEASE orvo)
else
  tar -c -z -f "$package" --owner=0 --group=0 --numeric-owner -C "$stage" RELEASE orvo
fi
minisign -S -s "$key" -m "$package" -t "file:$(basename "$package") release:$version"
echo "make_firmware: $package and $package.minisig"
