#!/usr/bin/env bash
# Installs, builds and starts Tavro with its own pages and the simulated
# devices of the Porthaven stand-in. The build (scripts/build.sh) makes every
# test and benchmark too, on every core unless TAVRO_JOBS says how many.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/install-udev-rules.sh"
"$top/scripts/build.sh"
build=${TAVRO_BUILD_DIR:-$top/build}
export QTWEBENGINE_DISABLE_SANDBOX=1
# The receiver and keyboard that the stand-in lists are simulated too;
# TAVRO_HID_SIM= (empty) reaches real ones through hidraw instead.
export TAVRO_HID_SIM=${TAVRO_HID_SIM-receiver,keyboard}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/tavro" "$@"
fi
exec "$build/bin/tavro" "$@"
