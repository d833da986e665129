#!/usr/bin/env bash
# upload-shim-setup.exe under Wine, over the Windows layouts in the test's
# own Wine prefix (%LOCALAPPDATA%\Arduino15, Documents\ArduinoData, an IDE
# 1.x under Program Files, PlatformIO), with the MinGW stand-in as each
# IDE's avrdude.exe and as micronucleus.exe: what it lists, that the shim it
# installs relays, that a second install changes nothing and that
# uninstall gives every folder back as it was; what it refuses it leaves
# alone.
#   setup_test.sh WINE SETUP_EXE STAND_IN_EXE
set -uo pipefail
wine=$1
setup=$2
stand_in=$3
shim=$(dirname "$setup")/avrdude.exe
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../package/check.sh"
. "$here/../setup/setup_common.sh"

winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# Wine's cmd may fail to start for a moment, and its answer is then Wine's
# message, not a path: asked again, up to three times, and a path or
# nothing.
windows_env() {
  local value try
  for try in 1 2 3; do
    value=$("$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
    case $value in [A-Za-z]:\\*)
      echo "$value"
      return
      ;;
    esac
    sleep 1
  done
}

local_app_data=$(unixpath "$(windows_env LOCALAPPDATA)")
profile=$(unixpath "$(windows_env USERPROFILE)")
program_files_x86=$(unixpath "$(windows_env 'ProgramFiles(x86)')")
app_data=$(unixpath "$(windows_env APPDATA)")
for dir in "$local_app_data" "$profile" "$program_files_x86" "$app_data"; do
  case $dir in
    /*) ;;
    *)
      echo "cannot ask Wine for its folders" >&2
      exit 1
      ;;
  esac
done
folders=(
  "$local_app_data/Arduino15/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$local_app_data/Arduino15/packages/third party/tools/avrdude/7.1-arduino.1/bin"
  "$profile/Documents/ArduinoData/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$program_files_x86/Arduino/hardware/tools/avr/bin"
)
# Not looked in, taken when named.
platformio="$profile/.platformio/packages/tool-avrdude"
made=("$local_app_data/Arduino15" "$profile/Documents/ArduinoData" "$program_files_x86/Arduino" "$profile/.platformio")
# The record of the folders named lives in the test's prefix too: each run
# starts without it, not with what the last run left there.
record_folder=$app_data/upload-shim
rm -rf "$record_folder"
work=$(mktemp -d /tmp/shim-setup-windows.XXXXXX)
cleanup() { rm -rf "$work" "${made[@]}" "$record_folder"; }
trap cleanup EXIT
for dir in "${made[@]}"; do
  [ ! -e "$dir" ] || { echo "$dir is there already; the test makes it itself" >&2; exit 1; }
done

export STAND_IN_RECORD
STAND_IN_RECORD=$(winpath "$work/record")
run() {
  "$wine" "$setup" "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
  tr -d '\r' <"$work/out" >"$work/out.txt"
}
status_is() { [ "$(cat "$work/status")" = "$1" ]; }
out_is() { file_is "$work/out.txt" "$1"; }
listing() {
  local dir
  for dir in "${folders[@]}"; do echo "$(winpath "$dir"): $1"; done
}
relays_windows() {
  local out
  out=$("$wine" "$(winpath "$1/avrdude.exe")" -v 2>/dev/null | tr -d '\r')
  [ "$out" = $'Running AVRDUDE...\nstand-in ran' ]
}

mkdir -p "$platformio"
real_avrdude "$platformio/avrdude.exe" pio
i=0
for dir in "${folders[@]}"; do
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude.exe" "$i"
  snapshot "$dir" >"$work/ref.$i"
  i=$((i + 1))
done

run status
check "status exits 0" status_is 0
count="Set up: 0 of ${#folders[@]} folders; through them, a vellumbit upload reaches AVRDUDE itself, which answers that it cannot find programmer id vellumbit (an IDE update brings a new AVRDUDE folder like that)."
check "status lists every layout, and counts them" out_is "$(listing 'AVRDUDE, not set up; no micronucleus.exe')
$count
To put the shim in front of AVRDUDE: $(winpath "$setup") install --uploader FILE"

# Started from a console it shares (not a double click), a bare call is
# status, and waits for nothing.
run </dev/null
check "a bare call from a shared console: status, at once" out_is "$(listing 'AVRDUDE, not set up; no micronucleus.exe')
$count
To put the shim in front of AVRDUDE: $(winpath "$setup") install --uploader FILE"

run install --uploader "$(winpath "$stand_in")"
check "install exits 0" status_is 0
check "install says what it did" out_is "$(for d in "${folders[@]}"; do echo "set up: $(winpath "$d"); put micronucleus.exe there"; done)
To undo this: $(winpath "$setup") uninstall"
for i in "${!folders[@]}"; do
  dir=${folders[$i]}
  check "folder $i: the shim is avrdude.exe" cmp -s "$shim" "$dir/avrdude.exe"
  check "folder $i: the real one is avrdude_original.exe" [ "$(tail -c ${#i} "$dir/avrdude_original.exe")" = "$i" ]
  check "folder $i: the uploader is micronucleus.exe" cmp -s "$stand_in" "$dir/micronucleus.exe"
  check "folder $i: the shim relays" relays_windows "$dir"
  snapshot "$dir" inodes >"$work/installed.$i"
done

run install --uploader "$(winpath "$stand_in")"
check "a second install exits 0" status_is 0
for i in "${!folders[@]}"; do
  check "folder $i: a second install changes nothing" [ "$(snapshot "${folders[$i]}" inodes)" = "$(cat "$work/installed.$i")" ]
done
run status
check "status after install" out_is "$(listing 'set up: this shim in front of AVRDUDE; micronucleus.exe there')
Set up: ${#folders[@]} of ${#folders[@]} folders.
To take the shim out again: $(winpath "$setup") uninstall"

run uninstall
check "uninstall exits 0" status_is 0
for i in "${!folders[@]}"; do
  check "folder $i: after install and uninstall, as it was" [ "$(snapshot "${folders[$i]}")" = "$(cat "$work/ref.$i")" ]
done

run install "$(winpath "$platformio")"
check "a PlatformIO folder named: set up" [ "$(head -n 1 "$work/out.txt")" = "set up: $(winpath "$platformio")" ]
run uninstall "$(winpath "$platformio")"
check "and taken out again" [ "$(ls -A "$platformio")" = avrdude.exe ]

# Refused folders stay as they were.
mkdir -p "$work/broken" "$work/conflict"
cp "$shim" "$work/broken/avrdude.exe"
real_avrdude "$work/conflict/avrdude.exe" one
real_avrdude "$work/conflict/avrdude_original.exe" other
for name in broken conflict; do
  before=$(snapshot "$work/$name" inodes)
  run install "$(winpath "$work/$name")"
  check "$name: refused with 1" status_is 1
  check "$name: the folder is named on stderr" grep -qF "not changing $(winpath "$work/$name"): " "$work/err"
  check "$name: unchanged" [ "$(snapshot "$work/$name" inodes)" = "$before" ]
done
# Three runs at once on one folder take turns: after each round the real
# AVRDUDE is there under one of its two names.
together_dir=$work/together
real_avrdude "$work/real.exe" together
real=$(sha256sum <"$work/real.exe")
for mix in "install|install|install" "install|uninstall|install"; do
  lost=0
  for round in 1 2 3; do
    rm -rf "$together_dir"
    mkdir -p "$together_dir"
    cp "$work/real.exe" "$together_dir/avrdude.exe"
    rm -f "$work/gate"
    mkfifo "$work/gate"
    exec 4<>"$work/gate"
    IFS='|' read -ra commands <<<"$mix"
    pids=()
    for command in "${commands[@]}"; do
      (read -r _ <&4 && exec 4<&- && "$wine" "$setup" "$command" "$(winpath "$together_dir")" >/dev/null 2>&1) &
      pids+=($!)
    done
    printf '\n\n\n' >&4
    wait "${pids[@]}"
    exec 4<&-
    if [ -e "$together_dir/avrdude_original.exe" ]; then
      cmp -s "$shim" "$together_dir/avrdude.exe" && [ "$(sha256sum <"$together_dir/avrdude_original.exe")" = "$real" ] ||
        lost=$((lost + 1))
    else
      [ "$(sha256sum <"$together_dir/avrdude.exe")" = "$real" ] || lost=$((lost + 1))
    fi
  done
  check "three runs at once ($mix): the real AVRDUDE kept ($lost of 3 rounds lost it)" [ "$lost" = 0 ]
done

run bogus
check "a wrong call exits 2" status_is 2

summary "upload-shim-setup.exe"
