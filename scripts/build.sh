#!/usr/bin/env bash
# Configures and builds Tavro into ./build (or $TAVRO_BUILD_DIR): the
# program and its libraries, and every test and benchmark with them.
# TAVRO_JOBS limits the build to that many jobs at once (default: every
# core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$top/build}
jobs=${TAVRO_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "build.sh: TAVRO_JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
cmake -S "$top" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
