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
# Each test has a home of its own (tavro_private_home); CTest itself runs
# with a fresh one too, so that nothing else writing into the user's home
# meanwhile fails the check after the tests (real_home_untouched), and a
# test that left its own home wrote here, not there.
run_home=$build/ctest-home
rm -rf "$run_home"
mkdir -p "$run_home"
HOME=$run_home XDG_CACHE_HOME=$run_home/.cache XDG_CONFIG_HOME=$run_home/.config \
  XDG_DATA_HOME=$run_home/.local/share XDG_STATE_HOME=$run_home/.local/state \
  ctest --output-on-failure --no-tests=error -j"$(nproc 2>/dev/null || echo 2)"
echo "=== ci: tests took $(( SECONDS - started )) s"
