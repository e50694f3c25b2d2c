#!/usr/bin/env bash
# Installs what Tavro needs to build, run and test on Debian 12. Run as root.
# Does nothing (quickly) when everything is there already. With
# --sanitizers it also installs what scripts/run-sanitizers.sh needs (clang,
# its sanitizer and libFuzzer runtimes, the symbolizer, the lld linker).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev qttools5-dev-tools
  libpugixml-dev liblzma-dev libssl-dev libhidapi-dev libudev-dev libxcb1-dev libmicrohttpd-dev
  xz-utils python3 libnss-wrapper
  xvfb xauth xdg-utils x11-utils
  php-cli php-gd
  mono-mcs libmono-2.0-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libtag1-dev
  libevdev-dev
)
if [ "${1:-}" = "--sanitizers" ]; then
  packages+=(clang libclang-rt-14-dev llvm-14 lld)
fi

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
