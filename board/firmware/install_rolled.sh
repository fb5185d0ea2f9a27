#!/usr/bin/env bash
# Installs a firmware package as a new release of the unit and makes it current, keeping the release that
# ran before it as the one to roll back to (orvo-release). The unit runs this after it has checked the
# package's signature, on its own private copy of the package, as its only argument:
#
#   ROOT/usr/libexec/orvo/install_rolled.sh PACKAGE
#
# ROOT is "/" on the board and the sandbox root in the simulator; the releases live in ROOT/opt/orvo and the
# release tool in ROOT/usr/local/lib/orvo. PACKAGE is a ".zip" (a ZIP archive) or a ".tce" (a tar archive,
# plain or gzip-compressed) holding at its top level:
#
#   RELEASE   one line: the release's name (letters, digits, . _ + -, at most 64 characters)
#   orvo      the unit's program
#   ...       whatever else the release needs: regular files and folders only
#
# Exit status 0 once the new release is current; anything else leaves the releases as they were.
set -euo pipefail
umask 022

MAX_UNPACKED_BYTES=$((256 * 1024 * 1024))
SELF_PATH=/usr/libexec/orvo/install_rolled.sh

log() { echo "install_rolled: $*" >&2; }
fail() {
  log "$*"
  exit 1
}

[ $# -eq 1 ] || { log "usage: install_rolled.sh PACKAGE"; exit 2; }
package=$1

self=$(readlink -f "$0")
case "$self" in
  *"$SELF_PATH") root=${self%"$SELF_PATH"} ;;
  *) fail "not installed as $SELF_PATH" ;;
esac
home=$root/opt/orvo
state=$root/var/lib/orvo
release_tool=$root/usr/local/lib/orvo/orvo-release
[ -x "$release_tool" ] || fail "no release tool at $release_tool"

[ -f "$package" ] && [ ! -L "$package" ] || fail "no package at [$package]"
case "$package" in
  *.zip) kind=zip ;;
  *.tce) kind=tar ;;
  *) fail "[$package] is neither .zip nor .tce" ;;
esac

# What it would unpack to, before anything is unpacked.
if [ "$kind" = zip ]; then
  listed=$(unzip -l "$package" | awk 'END { print $1 }') || fail "not a ZIP archive"
else
  listed=$(tar -t -v -f "$package" | awk '{ s += $3 } END { print s + 0 }') || fail "not a tar archive"
fi
[[ "$listed" =~ ^[0-9]+$ ]] || fail "cannot read the package's listing"
[ "$listed" -le "$MAX_UNPACKED_BYTES" ] || fail "the package unpacks to $listed bytes, more than $MAX_UNPACKED_BYTES"

mkdir -p "$home/releases"
# Unpacked beside the releases (the same file system), so that it becomes a release by one rename.
unpack=$(mktemp -d "$home/releases/.unpack.XXXXXX")
trap 'rm -rf "$unpack"' EXIT
if [ "$kind" = zip ]; then
  unzip -q "$package" -d "$unpack" || fail "the ZIP archive does not unpack"
else
  tar -x -f "$package" -C "$unpack" --no-same-owner --no-same-permissions --no-overwrite-dir ||
    fail "the tar archive does not unpack"
fi

# Only files and folders: a link, device or pipe could reach outside the release.
odd=$(find "$unpack" -mindepth 1 ! -type f ! -type d -print -quit)
[ -z "$odd" ] || fail "the package holds something other than files and folders: ${odd#"$unpack"/}"
[ -f "$unpack/RELEASE" ] || fail "the package has no RELEASE"
[ -f "$unpack/orvo" ] || fail "the package has no orvo program"
name=$(head -n 1 "$unpack/RELEASE" | tr -d '\r')
[[ "$name" =~ ^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$ ]] || fail "bad release name [$name]"
chmod -R u+rwX,go+rX,go-w "$unpack"
chmod 0755 "$unpack/orvo"

# A name that is taken (the same version installed again) gets the next free "+N".
folder=$name
n=1
while [ -e "$home/releases/$folder" ]; do
  folder="$name+$n"
  n=$((n + 1))
done
sync
mv -T "$unpack" "$home/releases/$folder"
trap - EXIT
"$release_tool" --home "$home" --state "$state" activate "$folder" >&2
sync

# Only what a rollback or a look may need stays: the current, previous and failed releases.
keep=()
for link in current previous failed; do
  if [ -L "$home/$link" ]; then keep+=("$(basename "$(readlink "$home/$link")")"); fi
done
for old in "$home"/releases/* "$home"/releases/.unpack.*; do
  [ -e "$old" ] || continue
  base=$(basename "$old")
  wanted=false
  for k in "${keep[@]}"; do [ "$k" = "$base" ] && wanted=true; done
  $wanted || rm -rf -- "$old"
done
log "release $folder is current"
