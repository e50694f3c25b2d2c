#!/usr/bin/env bash
# Installs the udev rules that let the logged-in user open the receiver's
# and the keyboard's hidraw nodes (libs/udev/70-tavro-devices.rules into
# /etc/udev/rules.d), and has udev apply them to what is plugged in now.
# Needs root; without it, or without udev, says so and leaves things be.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rules="$top/libs/udev/70-tavro-devices.rules"
target=${TAVRO_UDEV_RULES_DIR:-/etc/udev/rules.d}/70-tavro-devices.rules

if cmp -s "$rules" "$target"; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-udev-rules: run as root to install $target (device access without root)" >&2
  exit 0
fi
if ! install -D -m 0644 "$rules" "$target"; then
  echo "install-udev-rules: could not write $target" >&2
  exit 0
fi
if command -v udevadm >/dev/null 2>&1; then
  udevadm control --reload-rules >/dev/null 2>&1 &&
    udevadm trigger --subsystem-match=hidraw --action=change >/dev/null 2>&1 ||
    echo "install-udev-rules: udev is not running; the rules apply from its next start" >&2
fi
exit 0
