#!/usr/bin/env bash
# The udev rules installed by scripts/install-udev-rules.sh into a folder of
# the test's own: the file arrives unchanged (as root; otherwise nothing is
# installed and the script says why), a second run leaves it be, and the
# rules name exactly the receiver's and the keyboard's ids.
set -euo pipefail
top=$1
rules="$top/libs/udev/70-tavro-devices.rules"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(TAVRO_UDEV_RULES_DIR="$dir/rules.d" bash "$top/scripts/install-udev-rules.sh" 2>&1)
if [ "$(id -u)" -eq 0 ]; then
  cmp -s "$rules" "$dir/rules.d/70-tavro-devices.rules" || fail "rules not installed: $out"
  [ "$(stat -c %a "$dir/rules.d/70-tavro-devices.rules")" = 644 ] || fail "mode"
  again=$(TAVRO_UDEV_RULES_DIR="$dir/rules.d" bash "$top/scripts/install-udev-rules.sh" 2>&1)
  [ -z "$again" ] || fail "second run: $again"
else
  [ ! -e "$dir/rules.d/70-tavro-devices.rules" ] || fail "installed without root"
  [[ "$out" == *"run as root"* ]] || fail "no reason given: $out"
fi

ids=$(grep -v '^#' "$rules" | grep -o 'ATTRS{idVendor}=="[0-9a-f]*", ATTRS{idProduct}=="[0-9a-f]*"' |
  sed 's/[^"]*"\([0-9a-f]*\)"[^"]*"\([0-9a-f]*\)"/\1:\2/' | sort | tr '\n' ' ')
[ "$ids" = "05ac:024f 258a:002e 258a:002f " ] || fail "ids: $ids"
[ "$(grep -v '^#' "$rules" | grep -c 'SUBSYSTEM=="hidraw".*TAG+="uaccess"')" = 3 ] || fail "rule form"
echo "PASS: udev rules"
