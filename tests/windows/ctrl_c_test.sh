#!/usr/bin/env bash
# Ctrl-C typed at the console of the shim under Wine reaches its child: the
# ending through the shim is the ending of the child started directly, for
# a child that handles Ctrl-C and for one that dies of it.
#   ctrl_c_test.sh WINE LAUNCHER SHIM_EXE STAND_IN_EXE
set -uo pipefail
wine=$1
launcher=$2
shim=$3
stand_in=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../package/check.sh"
work=$(mktemp -d /tmp/shim-ctrl-c.XXXXXX)
trap 'rm -rf "$work"' EXIT
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

mkdir -p "$work/tools"
cp "$shim" "$work/tools/avrdude.exe"
cp "$stand_in" "$work/tools/avrdude_original.exe"
# Left alone, the stand-in would end with 7 after five seconds.
export STAND_IN_RECORD STAND_IN_PID STAND_IN_SLEEP_MS=5000 STAND_IN_EXIT=7
STAND_IN_RECORD=$(winpath "$work/record")
STAND_IN_PID=$(winpath "$work/ready")

# ending_of PROGRAM: the exit code when Ctrl-C comes while it runs.
ending_of() {
  rm -f "$work/ready"
  "$wine" "$launcher" "$STAND_IN_PID" "$(winpath "$1")" -v >/dev/null 2>"$work/err"
  echo $?
}

export STAND_IN_CTRL_C=42
direct=$(ending_of "$work/tools/avrdude_original.exe")
through=$(ending_of "$work/tools/avrdude.exe")
check "a child that handles Ctrl-C ends with its own code, 42 ($direct)" [ "$direct" = 42 ]
check "through the shim too ($through)" [ "$through" = "$direct" ]

unset STAND_IN_CTRL_C
direct=$(ending_of "$work/tools/avrdude_original.exe")
through=$(ending_of "$work/tools/avrdude.exe")
check "a child that dies of Ctrl-C is ended by it, not left to end with 7 ($direct)" [ "$direct" != 7 ]
check "the launcher could send it ($direct is not the launcher's 2)" [ "$direct" != 2 ]
check "through the shim it ends the same ($through)" [ "$through" = "$direct" ]
summary "Ctrl-C under Wine"
