#!/bin/sh
# valgrind memcheck over a few shim runs, on both roads and on the path where
# the program cannot be started. Only the shim is checked, not its children.
#   memcheck.sh SHIM STAND_IN FAKE_MICRONUCLEUS
set -eu
dir=$(mktemp -d /tmp/shim-memcheck.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/avrdude"
ln -s "$2" "$dir/avrdude_original"
ln -s "$3" "$dir/micronucleus"
export STAND_IN_RECORD="$dir/record" FAKE_MICRONUCLEUS_WAIT_MS=0

check() {
  expected=$1
  shift
  status=0
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    "$dir/avrdude" "$@" >/dev/null 2>"$dir/log" || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "avrdude $*: status $status, expected $expected" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  echo "clean: avrdude $* (status $status)"
}

check 0 -C/etc/avrdude.conf -v -pm328p -carduino "" -Uflash:w:/tmp/b/blink.hex:i
STAND_IN_EXIT=3 check 3 -v
check 1 -C/etc/avrdude.conf -cvellumbit -Uflash:w:/tmp/b/blink.hex:i
check 1 -cvellumbit
rm "$dir/avrdude_original"
check 127 -v
