#!/usr/bin/env bash
# Sanitizer and fuzzing runs, each stage timed:
#   1. build-asan: the whole build with -fsanitize=address,undefined and the
#      libFuzzer targets; the CTest suite with leak checking on.
#   2. every fuzz target for $TAVRO_FUZZ_SECONDS (default 20) from its seed
#      corpus, with its dictionary when there is one.
#   3. build-tsan: ThreadSanitizer build; the tests without a browser.
# The builds live in folders of their own ($TAVRO_ASAN_DIR, $TAVRO_TSAN_DIR)
# and leave the normal build alone. Stops at the first failing stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
asan=${TAVRO_ASAN_DIR:-$top/build-asan}
tsan=${TAVRO_TSAN_DIR:-$top/build-tsan}
fuzz_seconds=${TAVRO_FUZZ_SECONDS:-20}
jobs=$(nproc 2>/dev/null || echo 2)
supp=$top/scripts/sanitizers

stage_start=0
stage() {
  stage_name=$1
  stage_start=$(date +%s)
  echo "=== sanitizers: $stage_name"
}
stage_done() {
  echo "=== sanitizers: $stage_name took $(( $(date +%s) - stage_start )) s"
}

configure() { # <folder> <cmake options...>
  local folder=$1
  shift
  cmake -S "$top" -B "$folder" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
}

# The browser tests drive Qt WebEngine; see scripts/sanitizers/README.md for
# why they run in the normal build only.
browser_tests=$(grep -v '^#' "$supp/browser-tests.txt" | grep -v '^$' | paste -sd'|')
asan_excluded=$(grep -v '^#' "$supp/asan-excluded.txt" | grep -v '^$' | paste -sd'|')

stage "install (clang, sanitizer and fuzzer runtimes)"
"$top/scripts/install-deps.sh" --sanitizers
stage_done

export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

stage "address/undefined build ($asan)"
configure "$asan" -DTAVRO_SANITIZE=address,undefined -DTAVRO_FUZZ=ON
cmake --build "$asan" -j"$jobs"
stage_done

stage "address/undefined tests with leak checking"
(cd "$asan" && ctest --output-on-failure -j"$jobs" -E "^($browser_tests|$asan_excluded)\$")
stage_done

stage "fuzz targets, $fuzz_seconds s each"
work=$asan/fuzz-run
mkdir -p "$work"
for target in "$asan"/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus=$work/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$top/tests/fuzz/corpus/$name"/* "$corpus"/
  options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/$name-")
  [ -f "$top/tests/fuzz/$name.dict" ] && options+=(-dict="$top/tests/fuzz/$name.dict")
  echo "--- $name"
  QT_QPA_PLATFORM=offscreen "$target" "${options[@]}" "$corpus" 2>"$work/$name.log" || {
    tail -60 "$work/$name.log"
    echo "run-sanitizers: $name found a fault; the input is in $work/$name-*" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$name.log" | tr '\n' ' '
  echo
done
stage_done

# The ThreadSanitizer stage still reports Qt's own hand-offs that it cannot
# see; it runs only when asked for (TAVRO_TSAN=1) until those are suppressed
# one by one with their reasons.
if [ "${TAVRO_TSAN:-0}" != 1 ]; then
  echo "run-sanitizers: thread sanitizer stage skipped (TAVRO_TSAN=1 runs it)"
  echo "run-sanitizers: all stages run passed"
  exit 0
fi

stage "thread sanitizer build ($tsan)"
configure "$tsan" -DTAVRO_SANITIZE_THREAD=ON
cmake --build "$tsan" -j"$jobs"
stage_done

stage "thread sanitizer tests (no browser)"
(cd "$tsan" && ctest --output-on-failure -j"$jobs" -E "^($browser_tests)\$")
stage_done

echo "run-sanitizers: all stages passed"
