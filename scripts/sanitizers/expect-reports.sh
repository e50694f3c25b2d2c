#!/usr/bin/env bash
# expect-reports.sh <program> <function>... [-- <program's arguments>]
# Runs a canary (a program with faults of our own on purpose) under the
# sanitizer options already in the environment, suppressions included, and
# fails unless the program failed and each named function appears in a
# stack frame of a report the sanitizer printed: a frame line ("    #3
# 0x... in function"; the thread sanitizer's have no address) between a
# report's heading ("==N==ERROR: AddressSanitizer:", "==N==ERROR:
# LeakSanitizer:", "WARNING: ThreadSanitizer:", "file:line:column: runtime
# error:", or libFuzzer's "==N== ERROR: libFuzzer:") and its "SUMMARY:"
# line. A name anywhere else
# does not count, frame-shaped or not (a QtTest line naming a test
# function, a line the program prints itself): a stage whose suppressions
# hide our own faults must not pass. tests/ci/tst_expect_reports_planted.py
# runs it on planted programs.
set -uo pipefail
program=$1
shift
functions=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  functions+=("$1")
  shift
done
[ $# -gt 0 ] && shift # the --
log=$(mktemp)
frames=$(mktemp)
trap 'rm -f "$log" "$frames"' EXIT
"$program" "$@" >"$log" 2>&1
status=$?
awk '
  /^==[0-9]+== ?ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): / || /^WARNING: ThreadSanitizer: / ||
    /^[^ ]+:[0-9]+:[0-9]+: runtime error: / || /^[^ :]+: runtime error: / { report = 1; next }
  /^SUMMARY: / { report = 0; next }
  report && /^[[:space:]]+#[0-9]+ / { print }
' "$log" >"$frames"
missing=()
for function in "${functions[@]}"; do
  grep -qF -- "$function" "$frames" || missing+=("$function")
done
if [ "$status" = 0 ] || [ ${#missing[@]} != 0 ]; then
  cat "$log"
  echo "expect-reports: $(basename "$program") exited $status; not reported: ${missing[*]:-(all reported)}" >&2
  echo "expect-reports: the stage (its sanitizer, suppressions or fuzzing) no longer catches faults of our own" >&2
  exit 1
fi
echo "expect-reports: $(basename "$program") reported as expected: ${functions[*]}"
