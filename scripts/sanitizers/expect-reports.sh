#!/usr/bin/env bash
# expect-reports.sh <program> <function>... [-- <program's arguments>]
# Runs a canary (a program with faults of our own on purpose) under the
# sanitizer options already in the environment, suppressions included, and
# fails unless the program failed and each named function appears in a
# stack frame the sanitizer printed ("    #3 ... function"; not in the
# program's own output, such as a QtTest line naming a test function): a
# stage whose suppressions hide our own faults must not pass.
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
trap 'rm -f "$log"' EXIT
"$program" "$@" >"$log" 2>&1
status=$?
missing=()
for function in "${functions[@]}"; do
  grep -qE -- "^[[:space:]]+#[0-9]+ .*$function" "$log" || missing+=("$function")
done
if [ "$status" = 0 ] || [ ${#missing[@]} != 0 ]; then
  cat "$log"
  echo "expect-reports: $(basename "$program") exited $status; not reported: ${missing[*]:-(all reported)}" >&2
  echo "expect-reports: the stage (its sanitizer, suppressions or fuzzing) no longer catches faults of our own" >&2
  exit 1
fi
echo "expect-reports: $(basename "$program") reported as expected: ${functions[*]}"
