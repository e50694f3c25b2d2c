#!/usr/bin/env bash
# Installs what Tavro needs to build, run and test on Debian 12. Run as root.
# Does nothing (quickly) when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev qttools5-dev-tools
  libpugixml-dev liblzma-dev libssl-dev libhidapi-dev libudev-dev
  xz-utils
  xvfb xauth xdg-utils x11-utils
  php-cli php-gd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
