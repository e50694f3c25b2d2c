#!/usr/bin/env bash
# Installs, builds and runs every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${TAVRO_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)"
