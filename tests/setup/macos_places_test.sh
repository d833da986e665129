#!/usr/bin/env bash
# upload-shim-setup with the places of macOS, over a fake home laid out as a
# Mac's: it lists the IDE 2.x and command-line tool folders, and refuses,
# changing nothing, an IDE inside an application bundle and Homebrew's
# AVRDUDE.
#   macos_places_test.sh SETUP_WITH_MACOS_PLACES SHIM STAND_IN
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"
stand_in=$3

make_work macos-places
mkdir -p "$work/programs"
cp "$1" "$work/programs/upload-shim-setup"
cp "$2" "$work/programs/avrdude"
setup=$work/programs/upload-shim-setup
home=$work/Users/me
export HOME=$home ARDUINO_DIRECTORIES_DATA=$work/data
unset PLATFORMIO_CORE_DIR

folders=(
  "$work/data/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$work/ide-data/packages/arduino/tools/avrdude/7.1-arduino.1/bin"
  "$work/cli-data/internal/avrdude_7.1/bin"
  "$home/Library/Arduino15/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$home/Library/Arduino15/internal/avrdude_7.1/bin"
)
mkdir -p "$home/.arduinoIDE" "$home/Library/Arduino15"
printf 'directories:\n  data: %s\n' "$work/ide-data" >"$home/.arduinoIDE/arduino-cli.yaml"
printf 'directories:\n  data: %s\n' "$work/cli-data" >"$home/Library/Arduino15/arduino-cli.yaml"
for dir in "${folders[@]}"; do
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude" mac
done
# Not looked in, and refused when named.
bundle="$work/Applications/Arduino.app/Contents/Java/hardware/tools/avr/bin"
mkdir -p "$bundle" "$work/homebrew/Cellar/avrdude/7.1/bin" "$work/homebrew/bin"
real_avrdude "$bundle/avrdude" bundled
real_avrdude "$work/homebrew/Cellar/avrdude/7.1/bin/avrdude" brewed
ln -s ../Cellar/avrdude/7.1/bin/avrdude "$work/homebrew/bin/avrdude"

"$setup" status >"$work/out" 2>"$work/err"
without_package_folder "$work/out"
check "status lists each Mac folder, in order" \
  [ "$(cat "$work/out")" = "$(for d in "${folders[@]}"; do echo "$d: AVRDUDE, not set up; no micronucleus"; done)
To put the shim in front of AVRDUDE: $setup install --uploader FILE" ]

"$setup" install "${folders[@]}" >"$work/out" 2>&1
check "install sets up each" [ "$(grep -c '^set up: ' "$work/out")" = "${#folders[@]}" ]
"$setup" uninstall >"$work/out" 2>&1
check "uninstall takes each out" [ "$(grep -c '^took the shim out: ' "$work/out")" = "${#folders[@]}" ]

refusals=(
  "$bundle|it lies inside the application bundle $work/Applications/Arduino.app, whose signature a change would break; use the IDE's own AVRDUDE tool folder instead"
  "$work/homebrew/bin|its avrdude is Homebrew's ($work/homebrew/Cellar/avrdude/7.1/bin/avrdude); there Homebrew is the way"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r dir why <<<"$row"
  before=$(snapshot "$dir" inodes)
  "$setup" install "$dir" >"$work/out" 2>"$work/err"
  check "$why: refused with 1" [ $? = 1 ]
  check "$why: in one line" [ "$(cat "$work/err")" = "upload-shim-setup: not changing $dir: $why" ]
  check "$why: unchanged" [ "$(snapshot "$dir" inodes)" = "$before" ]
done
summary "macOS places"
