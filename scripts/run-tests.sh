#!/usr/bin/env bash
# Installs, builds and runs every test through CTest; prints the time of
# each stage ("=== ci: <stage> took N s").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS
"$top/scripts/install-deps.sh"
echo "=== ci: install took $(( SECONDS - started )) s"
started=$SECONDS
"$top/scripts/build.sh"
echo "=== ci: build took $(( SECONDS - started )) s"
build=${TAVRO_BUILD_DIR:-$top/build}
cd "$build"
started=$SECONDS
ctest --output-on-failure --no-tests=error -j"$(nproc 2>/dev/null || echo 2)"
echo "=== ci: tests took $(( SECONDS - started )) s"
