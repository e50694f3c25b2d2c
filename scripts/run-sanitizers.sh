#!/usr/bin/env bash
# Sanitizer and fuzzing runs, each stage timed ("=== ci: <stage> took N s"):
#   1. build-asan: the whole build with -fsanitize=address,undefined and the
#      libFuzzer targets; the CTest suite with leak checking on.
#   2. every fuzz target for $TAVRO_FUZZ_SECONDS (default 60) from its seed
#      corpus, with its dictionary when there is one; as many side by side as
#      there are cores, so that each has a core of its own the whole time.
#   3. build-tsan: ThreadSanitizer build of everything but the browser tests;
#      those tests.
# TAVRO_ASAN=0 skips stages 1 and 2, TAVRO_TSAN=0 stage 3.
# The builds live in folders of their own ($TAVRO_ASAN_DIR, $TAVRO_TSAN_DIR)
# and leave the normal build alone. Stops at the first failing stage.
# scripts/sanitizers/README.md says what is suppressed or left out, and why.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
asan=${TAVRO_ASAN_DIR:-$top/build-asan}
tsan=${TAVRO_TSAN_DIR:-$top/build-tsan}
fuzz_seconds=${TAVRO_FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
supp=$top/scripts/sanitizers

# Processor seconds used so far by this script's finished children, into
# $cpu (times must run in this shell, not in a command substitution).
cpu_file=$(mktemp)
home_snapshot=$(mktemp)
trap 'rm -f "$cpu_file" "$home_snapshot"' EXIT
cpu_now() {
  times >"$cpu_file"
  cpu=$(tail -1 "$cpu_file" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
}
stage() {
  stage_name=$1
  stage_start=$SECONDS
  cpu_now
  stage_cpu=$cpu
  echo "=== sanitizers: $stage_name"
}
stage_done() {
  cpu_now
  echo "=== ci: $stage_name took $(( SECONDS - stage_start )) s (processor $(( cpu - stage_cpu )) s)"
}

# The programs this script runs itself (canaries, fuzz targets) get a home
# and XDG folders of their own, made fresh, as every CTest test does
# (tavro_private_home): the home of whoever runs the script stays as it was.
with_private_home() { # <folder> <command...>
  local home=$1
  shift
  rm -rf "$home"
  mkdir -p "$home"/home "$home"/cache "$home"/config "$home"/data "$home"/state "$home"/runtime
  chmod 700 "$home"/runtime
  HOME=$home/home XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime "$@"
}

# And the check the CTest runs get from their fixture (tests/ci,
# real_home_untouched.py): nothing below $HOME, the XDG folders or the
# password database's home changed while those programs ran.
home_check() { # snapshot | compare
  python3 "$top/tests/ci/real_home_untouched.py" "$1" "$home_snapshot" "$top" "$asan" "$tsan" ||
    { echo "run-sanitizers: a program this script ran wrote under the real home" >&2; exit 1; }
}

configure() { # <folder> <cmake options...>
  local folder=$1
  shift
  # -O1 and line tables only: a third less compile time than -O2 -g, and
  # still whole stack traces with file and line. lld links a sanitized
  # program in a third of the default linker's time.
  cmake -S "$top" -B "$folder" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVRO_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld "$@" >/dev/null
}

# Tests left out of the address build by name, each with its reason in the
# file (the browser tests are left out by their label, see the README here).
asan_excluded=$(grep -v '^#' "$supp/asan-excluded.txt" | grep -v '^$' | paste -sd'|' || true)
asan_exclude_args=(-LE browser) # run in a stage of their own
[ -n "$asan_excluded" ] && asan_exclude_args+=(-E "^($asan_excluded)\$")

stage "install (clang, sanitizer and fuzzer runtimes)"
"$top/scripts/install-deps.sh" --sanitizers
stage_done

export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

if [ "${TAVRO_ASAN:-1}" != 0 ]; then
stage "address build"
configure "$asan" -DTAVRO_SANITIZE=address,undefined -DTAVRO_FUZZ=ON
cmake --build "$asan" -j"$jobs"
stage_done

stage "address tests"
# The stage must still fail on our own leaks: a canary leaks on purpose in
# plain code, in a slot and in a pool task, under the stage's suppressions.
home_check snapshot
with_private_home "$asan/canary-home" \
  "$supp/expect-reports.sh" "$asan/bin/lsan_canary" canaryLeakInPlainCode canaryLeakInSlot canaryLeakInTask
home_check compare
(cd "$asan" && ctest --output-on-failure --no-tests=error -j"$jobs" "${asan_exclude_args[@]}")
stage_done

# The browser tests, with leak checking: each allocation keeps only its
# allocating frame (malloc_context_size=2, fast unwinding: Chromium
# allocates too much for the slow complete unwinding the other stage uses),
# so lsan-browser.supp matches only what the named libraries allocated
# themselves; the canary proves our own leaks are still reported with these
# options. Mesa's driver is preloaded so that it is not unloaded before the
# leak check (its frames would have no name).
stage "address tests with a browser"
browser_asan="detect_leaks=1:malloc_context_size=2:abort_on_error=0:detect_stack_use_after_return=1"
browser_lsan="suppressions=$supp/lsan-browser.supp:print_suppressions=0"
mesa_driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1 || true)
home_check snapshot
ASAN_OPTIONS=$browser_asan LSAN_OPTIONS=$browser_lsan with_private_home "$asan/canary-home" \
  "$supp/expect-reports.sh" "$asan/bin/lsan_canary" canaryLeakInPlainCode canaryLeakInSlot canaryLeakInTask
home_check compare
(cd "$asan" && ASAN_OPTIONS=$browser_asan LSAN_OPTIONS=$browser_lsan LD_PRELOAD=$mesa_driver \
  ctest --output-on-failure --no-tests=error -j"$jobs" -L browser)
stage_done

stage "fuzzing"
work=$asan/fuzz-run
mkdir -p "$work"
# The stage must still get past a comparison libFuzzer cannot see with a
# value no seed holds: the canary crashes once the targets' own mutation
# has put that value in (seconds; the whole fuzzing time at most).
rm -rf "$work/canary-corpus"
mkdir -p "$work/canary-corpus"
printf 'address=ab/c' >"$work/canary-corpus/seed"
home_check snapshot
QT_QPA_PLATFORM=offscreen with_private_home "$work/canary-home" \
  "$supp/expect-reports.sh" "$asan/bin/fuzz_canary" canaryComparedValueReached -- \
  -max_total_time="$fuzz_seconds" -artifact_prefix="$work/canary-" "$work/canary-corpus"
# One target from a copy of its seeds; its log in $work/<target>.log, its
# exit status in $work/<target>.status.
fuzz_one() {
  local target=$1 name corpus options status=0
  name=$(basename "$target")
  corpus=$work/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$top/tests/fuzz/corpus/$name"/* "$corpus"/
  # -len_control=100 is libFuzzer's default, which it turns off for a
  # target with a mutation of its own (all of ours, FuzzMutator.cpp).
  options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -len_control=100 -artifact_prefix="$work/$name-")
  [ -f "$top/tests/fuzz/$name.dict" ] && options+=(-dict="$top/tests/fuzz/$name.dict")
  QT_QPA_PLATFORM=offscreen with_private_home "$work/$name-home" \
    "$target" "${options[@]}" "$corpus" 2>"$work/$name.log" || status=$?
  echo "$status" >"$work/$name.status"
}
# As many targets at a time as there are cores: each runs its whole time on
# a core of its own, and the stage takes (targets / cores) times that.
targets=("$asan"/fuzz/fuzz_*)
for target in "${targets[@]}"; do
  rm -f "$work/$(basename "$target").status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$target" &
done
wait
faults=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "$work/$name.status" 2>/dev/null)" = 0 ]; then
    echo "--- $name: $(grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$name.log" | tr '\n' ' ')"
  else
    tail -60 "$work/$name.log"
    echo "run-sanitizers: $name found a fault; the input is in $work/$name-*" >&2
    faults=$(( faults + 1 ))
  fi
done
[ "$faults" = 0 ] || exit 1
home_check compare
stage_done
fi

if [ "${TAVRO_TSAN:-1}" = 0 ]; then
  echo "run-sanitizers: thread sanitizer stages skipped (TAVRO_TSAN=0); all stages run passed"
  exit 0
fi

stage "thread build"
# The tests this stage leaves out (below) are not even built.
tsan_left_out=$(grep -v '^#' "$supp/tsan-excluded.txt" | grep -v '^$' | paste -sd';' || true)
configure "$tsan" -DTAVRO_SANITIZE_THREAD=ON -DTAVRO_BROWSER_TESTS=OFF -DTAVRO_TESTS_LEFT_OUT="$tsan_left_out"
cmake --build "$tsan" -j"$jobs"
stage_done

# Tests whose threads hand data over only through libraries the sanitizer
# cannot see into, each with its reason in the file.
tsan_excluded=$(grep -v '^#' "$supp/tsan-excluded.txt" | grep -v '^$' | paste -sd'|' || true)
tsan_exclude_args=(-LE browser)
[ -n "$tsan_excluded" ] && tsan_exclude_args+=(-E "^($tsan_excluded)\$")

stage "thread tests"
# The stage must still fail on our own races: a canary (a QtTest program)
# races on purpose in queued slots, a queued call, a QtConcurrent task, a
# test function against a running task, and after waiting for another pool
# or asking isCanceled(), under the stage's suppressions (reporting every
# race, not stopping at the first).
home_check snapshot
TSAN_OPTIONS="$TSAN_OPTIONS:halt_on_error=0" with_private_home "$tsan/canary-home" \
  "$supp/expect-reports.sh" "$tsan/bin/tsan_canary" canaryRaceInSlot canaryRaceInLambdaSlot canaryRaceInQueuedCall \
  canaryRaceInTask canaryRaceInTestFunction canaryRaceAfterOtherPoolWait canaryRaceAfterIsCanceled
home_check compare
(cd "$tsan" && ctest --output-on-failure --no-tests=error -j"$jobs" "${tsan_exclude_args[@]}")
stage_done

echo "run-sanitizers: all stages passed"
