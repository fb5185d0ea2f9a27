#!/usr/bin/env bash
# Installs the unit on the board (as root): its user, the service, the hot-plug agent and its udev rules, the
# release tool, the firmware installer and the key firmware must be signed with, and one release built by
# "scripts/build.sh arm64", made current. Run it again with a newer build to install that as the next
# release (the one before stays as the rollback target).
#
#   sudo board/install.sh BUILD_DIR [RELEASE_NAME [FIRMWARE_PUB]]   e.g. board/install.sh build/arm64 3.3.0 fw.pub
#
# FIRMWARE_PUB is the minisign public key of the maintainers' firmware key; it becomes /etc/orvo/firmware.pub
# (an installed key stays when none is given). Without one the unit refuses every update from a stick.
set -euo pipefail
cd "$(dirname "$0")"

[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: $0 BUILD_DIR [RELEASE_NAME [FIRMWARE_PUB]]" >&2; exit 2; }
build=$1
name=${2:-$(date -u +%Y%m%d-%H%M%S)}
firmware_pub=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "install.sh: run as root" >&2; exit 1; }
for f in apps/orvo board/orvo-hotplug; do
  [ -x "$build/$f" ] || { echo "install.sh: $build/$f is missing (scripts/build.sh arm64)" >&2; exit 1; }
done
# The firmware installer unpacks ".zip" packages with unzip (and ".tce" with tar).
command -v unzip > /dev/null || { echo "install.sh: unzip is missing (apt-get install unzip)" >&2; exit 1; }
[ -z "$firmware_pub" ] || [ -f "$firmware_pub" ] || { echo "install.sh: no key at $firmware_pub" >&2; exit 1; }

home=/opt/orvo
lib=/usr/local/lib/orvo

# The unit's user: the codec (audio), the panel's UART (dialout), the LCD (spi, gpio).
for group in audio dialout spi gpio; do
  getent group "$group" > /dev/null || groupadd --system "$group"
done
if ! id orvo > /dev/null 2>&1; then
  useradd --system --home-dir "$home" --no-create-home --shell /usr/sbin/nologin orvo
fi
usermod --append --groups audio,dialout,spi,gpio orvo

# Programs of the system that stay when releases change: root's, so the service's user cannot alter them.
install -d -m 0755 "$lib"
install -m 0755 release/orvo-release "$lib/orvo-release"
install -m 0755 "$build/board/orvo-hotplug" "$lib/orvo-hotplug"
install -m 0644 systemd/orvo.service systemd/orvo-usb@.service /etc/systemd/system/
install -m 0644 udev/90-orvo.rules /etc/udev/rules.d/
# The firmware installer and the key updates are checked against: root's too, so that the unit (and a release
# it installed) can neither change what installs releases nor which key it trusts.
install -d -m 0755 /usr/libexec/orvo /etc/orvo
install -m 0755 firmware/install_rolled.sh /usr/libexec/orvo/install_rolled.sh
if [ -n "$firmware_pub" ]; then
  install -m 0644 "$firmware_pub" /etc/orvo/firmware.pub
elif [ ! -f /etc/orvo/firmware.pub ]; then
  echo "install.sh: no firmware key given: updates from a stick are refused until /etc/orvo/firmware.pub exists" >&2
fi

# The unit's storage and the releases (the firmware updater, running as the unit, adds releases).
install -d -m 0755 /media/usb
install -d -m 0755 -o orvo -g orvo /media/internal "$home" "$home/releases" /var/lib/orvo
release=$home/releases/$name
[ ! -e "$release" ] || { echo "install.sh: release $name exists already" >&2; exit 1; }
install -d -m 0755 -o orvo -g orvo "$release"
install -m 0755 -o orvo -g orvo "$build/apps/orvo" "$release/orvo"
runuser -u orvo -- "$lib/orvo-release" activate "$name"

# The panel's UART carries the panel link, not a login console.
systemctl disable --now serial-getty@ttyAMA0.service 2> /dev/null || true
systemctl daemon-reload
udevadm control --reload
udevadm trigger --subsystem-match=sound --subsystem-match=tty
systemctl enable orvo.service
systemctl restart orvo.service
echo "install.sh: release $name is current; journalctl -u orvo -f shows the unit's log"
