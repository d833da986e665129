#!/usr/bin/env bash
# upload-shim-setup run as a user runs it, over a fake home that holds every
# layout it looks in, with recording stand-ins as each IDE's AVRDUDE and as
# the uploader: what it lists, what it leaves in each folder, its exit
# status, that the shim it installed relays and diverts, that install then
# uninstall gives every folder back as it was, and that what it refuses it
# leaves alone.
#   setup_test.sh SETUP STAND_IN FAKE_MICRONUCLEUS
# SETUP has the shim beside it as avrdude.
set -uo pipefail
setup=$1
stand_in=$2
uploader=$3
shim=$(dirname "$setup")/avrdude
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

make_work setup
home=$work/home
export HOME=$home ARDUINO_DIRECTORIES_DATA=$work/data PATH="$work/bin:/usr/bin:/bin" FAKE_MICRONUCLEUS_DEVICE=1
unset PLATFORMIO_CORE_DIR

# The program as it names itself in the commands it shows.
setup_shown=$(shell_word "$setup")
run() {
  "$setup" "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
}
status_is() { [ "$(cat "$work/status")" = "$1" ]; }
out_is() { file_is "$work/out" "$1"; }
err_has() { grep -qF -- "$1" "$work/err"; }

# Each layout the setup program knows, each folder with an AVRDUDE of its own.
ide1=$work/opt/arduino-1.8.19
folders=(
  "$work/data/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$work/cli-data/packages/third party/tools/avrdude/7.1-arduino.1/bin"
  "$work/cli15-data/internal/avrdude_7.1/bin"
  "$home/.arduino15/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$home/.arduino15/packages/arduino/tools/avrdude/7.1-arduino.1/bin"
  "$home/snap/arduino/current/.arduino15/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  "$ide1/hardware/tools/avr/bin"
  "$ide1/portable/packages/arduino/tools/avrdude/6.3.0-arduino17/bin"
  # An IDE 1.x download unpacked in the home, with no launcher on PATH.
  "$home/arduino-1.8.13/hardware/tools/avr/bin"
)
# PlatformIO's: not looked in, taken when named.
pio_folders=("$home/.platformio/packages/tool-avrdude" "$home/.platformio/packages/tool-avrdude-megaavr/bin")
mkdir -p "$home/.arduinoIDE" "$home/.arduino15" "$work/bin" "$work/outside"
printf 'board_manager:\n  additional_urls: []\ndirectories:\n  data: "%s"\n  user: /nowhere\n' "$work/cli-data" \
  >"$home/.arduinoIDE/arduino-cli.yaml"
printf 'directories:\n  # where the cores live\n  data: %s\n' "$work/cli15-data" >"$home/.arduino15/arduino-cli.yaml"
mkdir -p "$ide1"
printf '#!/bin/sh\n' >"$ide1/arduino"
chmod 755 "$ide1/arduino"
ln -s "$ide1/arduino" "$work/bin/arduino"
# Not AVRDUDE folders: a tool of another name, a folder without AVRDUDE.
mkdir -p "$home/.arduino15/packages/arduino/tools/bossac/1.7.0/bin" "$home/.platformio/packages/tool-avrdude-empty"
printf 'bossac' >"$home/.arduino15/packages/arduino/tools/bossac/1.7.0/bin/avrdude"
i=0
for dir in "${folders[@]}"; do
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude" "$i"
  i=$((i + 1))
done
for dir in "${pio_folders[@]}"; do
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude" pio
done
# The tool of one folder is a link to a program elsewhere, which must stay as it is.
real_avrdude "$work/outside/avrdude-7.1" linked
rm "${folders[4]}/avrdude"
ln -s "$work/outside/avrdude-7.1" "${folders[4]}/avrdude"
outside_before=$(snapshot "$work/outside")
mkdir -p "$work/refs"
for i in "${!folders[@]}"; do
  snapshot "${folders[$i]}" >"$work/refs/$i"
  cp -P "${folders[$i]}/avrdude" "$work/refs/$i.avrdude"
done
# The same program, or the same link.
same_file() {
  if [ -L "$1" ] || [ -L "$2" ]; then
    [ -L "$1" ] && [ -L "$2" ] && [ "$(readlink "$1")" = "$(readlink "$2")" ]
  else
    cmp -s "$1" "$2" && [ "$(stat -c %a "$1")" = "$(stat -c %a "$2")" ]
  fi
}

listing() {
  local dir
  for dir in "${folders[@]}"; do echo "$dir: $1"; done
}

state="a fake home with every layout"
run status
if ! dpkg-query -W -f='${Status}' upload-shim 2>/dev/null | grep -q 'ok installed'; then
  check "$state: status counts the folders set up, and says what a vellumbit upload meets in the others" \
    grep -qxF "Set up: 0 of ${#folders[@]} folders; through them, a vellumbit upload reaches AVRDUDE itself, which answers that it cannot find programmer id vellumbit (an IDE update brings a new AVRDUDE folder like that)." "$work/out"
fi
without_package_folder "$work/out"
check "$state: status exits 0" status_is 0
to_set_up="To put the shim in front of AVRDUDE: $setup_shown install --uploader FILE"
to_undo="To take the shim out again: $setup_shown uninstall"
check "$state: status lists every AVRDUDE folder, in order, not set up, and what to do" \
  out_is "$(listing 'AVRDUDE, not set up; no micronucleus')
$to_set_up"
run status "$home/arduino-1.8.13"
check "an IDE 1.x folder named: the AVRDUDE folder inside it" \
  out_is "$home/arduino-1.8.13/hardware/tools/avr/bin: AVRDUDE, not set up; no micronucleus
Set up: 0 of 1 folder; through it, a vellumbit upload reaches AVRDUDE itself, which answers that it cannot find programmer id vellumbit (an IDE update brings a new AVRDUDE folder like that).
To put the shim in front of AVRDUDE: $setup_shown install --uploader FILE $home/arduino-1.8.13/hardware/tools/avr/bin"
run
without_package_folder "$work/out"
check "$state: no command is status" out_is "$(listing 'AVRDUDE, not set up; no micronucleus')
$to_set_up"

run install --uploader "$uploader"
check "install exits 0" status_is 0
check "install says what it did, and how to undo it" \
  out_is "$(for d in "${folders[@]}"; do echo "set up: $d; put micronucleus there"; done)
To undo this: $setup_shown uninstall"
for i in "${!folders[@]}"; do
  dir=${folders[$i]}
  check "folder $i: the shim is avrdude" cmp -s "$shim" "$dir/avrdude"
  check "folder $i: its own AVRDUDE is avrdude_original" same_file "$dir/avrdude_original" "$work/refs/$i.avrdude"
  check "folder $i: the uploader is micronucleus" cmp -s "$uploader" "$dir/micronucleus"
  check "folder $i: the shim relays" relays "$dir"
  check "folder $i: the shim diverts" diverts "$dir"
done
check "the linked AVRDUDE is still a link to the same program" \
  [ "$(readlink "${folders[4]}/avrdude_original")" = "$work/outside/avrdude-7.1" ]
check "nothing outside the folders changed" [ "$(snapshot "$work/outside")" = "$outside_before" ]

for i in "${!folders[@]}"; do snapshot "${folders[$i]}" inodes >"$work/after-install.$i"; done
run install --uploader "$uploader"
check "a second install exits 0" status_is 0
check "a second install says so" \
  out_is "$(for d in "${folders[@]}"; do echo "already set up: $d"; done)"
for i in "${!folders[@]}"; do
  check "folder $i: a second install changes nothing" \
    [ "$(snapshot "${folders[$i]}" inodes)" = "$(cat "$work/after-install.$i")" ]
done
run status
without_package_folder "$work/out"
check "status after install" out_is "$(listing 'set up: this shim in front of AVRDUDE; micronucleus there')
$to_undo"

run uninstall
check "uninstall exits 0" status_is 0
# (Where the package is installed, a bare uninstall also says how its shim
# goes: that line has a test of its own.)
without_package_folder "$work/out"
check "uninstall says what it did" \
  out_is "$(for d in "${folders[@]}"; do echo "took the shim out: $d; and the micronucleus it had put there"; done)"
for i in "${!folders[@]}"; do
  check "folder $i: after install and uninstall, as it was" [ "$(snapshot "${folders[$i]}")" = "$(cat "$work/refs/$i")" ]
done
run uninstall
if dpkg-query -W -f='${Status}' upload-shim 2>/dev/null | grep -q 'ok installed'; then
  check "a second uninstall finds nothing to undo but the package's shim" \
    out_is "/usr/bin: the Debian package's shim stays; to take it out: sudo apt-get remove upload-shim"
else
  check "a second uninstall finds nothing to undo" out_is "No folder found holds the shim; nothing to undo."
fi
check "and exits 0" status_is 0

# Named, a PlatformIO folder is set up, and the hints name it too.
run install "${pio_folders[0]}"
check "a PlatformIO folder named: set up, and told once what the board road still needs" \
  out_is "set up: ${pio_folders[0]}
To undo this: $setup_shown uninstall ${pio_folders[0]}
The vellumbit board needs the micronucleus uploader beside the shim, and that folder has none; to put it there:
  $setup_shown install --uploader FILE ${pio_folders[0]}"
run status "${pio_folders[0]}"
check "status of a folder named: the hint names it" \
  grep -qxF "To take the shim out again: $setup_shown uninstall ${pio_folders[0]}" "$work/out"
run uninstall -- "${pio_folders[0]}"
check "uninstall -- FOLDER: taken out" out_is "took the shim out: ${pio_folders[0]}"

# Starting states, named on the command line: what each command leaves.
# make_state DIR STATE builds one.
make_state() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  case $2 in
    plain) real_avrdude "$dir/avrdude" plain ;;
    set-up)
      real_avrdude "$dir/avrdude_original" real
      cp "$shim" "$dir/avrdude"
      ;;
    older-shim)
      # An older shim: its marker, but no version mark of this version.
      real_avrdude "$dir/avrdude_original" real
      sed 's/upload-shim version [0-9.]*/upload-shim version 0.0.0/' "$shim" >"$dir/avrdude"
      chmod 755 "$dir/avrdude"
      ;;
    other-build)
      real_avrdude "$dir/avrdude_original" real
      cp "$shim" "$dir/avrdude"
      printf 'another build' >>"$dir/avrdude"
      ;;
    moved-aside) real_avrdude "$dir/avrdude_original" real ;;
    interrupted)
      real_avrdude "$dir/avrdude" real
      ln "$dir/avrdude" "$dir/avrdude_original"
      printf 'half-written' >"$dir/.upload-shim-setup.new.avrdude"
      ;;
    left-behind)
      real_avrdude "$dir/avrdude" real
      printf 'upload-shim-setup put micronucleus here\n' >"$dir/.upload-shim-setup"
      ;;
    own-uploader)
      real_avrdude "$dir/avrdude" plain
      cp "$stand_in" "$dir/micronucleus"
      ;;
    uploader-without-run-bit)
      real_avrdude "$dir/avrdude" plain
      cp "$stand_in" "$dir/micronucleus"
      chmod 644 "$dir/micronucleus"
      ;;
    stopped-run)
      real_avrdude "$dir/avrdude" real
      printf 'half-written' >"$dir/.upload-shim-setup.new.avrdude"
      ;;
    broken) cp "$shim" "$dir/avrdude" ;;
    conflict)
      real_avrdude "$dir/avrdude_original" real
      real_avrdude "$dir/avrdude" another
      ;;
    original-is-shim)
      cp "$shim" "$dir/avrdude"
      cp "$shim" "$dir/avrdude_original"
      ;;
    avrdude-links-to-original)
      real_avrdude "$dir/avrdude_original" real
      ln -s avrdude_original "$dir/avrdude"
      ;;
    original-links-to-avrdude)
      real_avrdude "$dir/avrdude" real
      ln -s avrdude "$dir/avrdude_original"
      ;;
    twins)
      real_avrdude "$dir/avrdude" real
      cp -p "$dir/avrdude" "$dir/avrdude_original"
      ;;
    copy-interrupted)
      real_avrdude "$dir/avrdude" real
      cp -p "$dir/avrdude" "$dir/avrdude_original"
      printf 'upload-shim-setup is copying avrdude to avrdude_original.\n' >"$dir/.upload-shim-setup.copying"
      ;;
    link-interrupted)
      real_avrdude "$dir.target" real
      ln -s "$dir.target" "$dir/avrdude"
      ln "$dir/avrdude" "$dir/avrdude_original"
      ;;
    dangling)
      ln -s "$work/nowhere/avrdude" "$dir/avrdude"
      ;;
    dangling-past-a-file)
      # A name on the way that is a file, not a folder: the link leads nowhere all the same.
      : >"$work/a-file"
      ln -s "$work/a-file/avrdude" "$dir/avrdude"
      ;;
    dangling-original) ln -s "$work/nowhere/avrdude" "$dir/avrdude_original" ;;
    plain-dangling-original)
      real_avrdude "$dir/avrdude" plain
      ln -s "$work/nowhere/avrdude" "$dir/avrdude_original"
      ;;
    directory-avrdude) mkdir "$dir/avrdude" ;;
    directory-original)
      real_avrdude "$dir/avrdude" real
      mkdir "$dir/avrdude_original"
      ;;
    empty) ;;
  esac
}

# state | status says | install: status, files after | uninstall: status, files after
# Files after: "set-up" (shim, original, uploader as named), "as-before", or
# "plain" (only the AVRDUDE that was there, under its own name).
cases=(
  "plain|AVRDUDE, not set up; no micronucleus|0 set-up|0 as-before"
  "set-up|set up: this shim in front of AVRDUDE; no micronucleus|0 set-up|0 plain"
  "older-shim|set up with an older or other shim: install updates it; no micronucleus|0 set-up|0 plain"
  "other-build|set up with this version's shim from another build: install puts this one in its place; no micronucleus|0 set-up|0 plain"
  "moved-aside|avrdude_original without avrdude: install puts the shim in front, uninstall puts AVRDUDE back; no micronucleus|0 set-up|0 plain"
  "interrupted|interrupted: a setup run stopped halfway and left .upload-shim-setup.new.avrdude; install or uninstall finishes it; no micronucleus|0 set-up|0 plain"
  "own-uploader|AVRDUDE, not set up; micronucleus there|0 set-up|0 as-before"
  "uploader-without-run-bit|AVRDUDE, not set up; micronucleus there, but without its run bit|0 set-up|0 as-before"
  "stopped-run|AVRDUDE, not set up; a run of upload-shim-setup was stopped here and left .upload-shim-setup.new.avrdude: install or uninstall finishes it; no micronucleus|0 set-up|0 plain"
  "left-behind|AVRDUDE, not set up; a record of upload-shim-setup left behind: uninstall clears it; no micronucleus|0 set-up|0 plain"
  "broken|broken: the shim without avrdude_original, the real AVRDUDE; no micronucleus|1 as-before|1 as-before"
  "conflict|conflict: avrdude and avrdude_original are both there, and avrdude is not the shim; no micronucleus|1 as-before|1 as-before"
  "empty|no AVRDUDE; no micronucleus|1 as-before|1 as-before"
  "original-is-shim|broken: avrdude_original is a shim, and the real AVRDUDE is missing: reinstall the IDE's AVRDUDE tool, or put the real AVRDUDE back as avrdude_original; no micronucleus|1 as-before|1 as-before"
  "avrdude-links-to-original|conflict: avrdude and avrdude_original are one file through a symbolic link; no micronucleus|1 as-before|1 as-before"
  "original-links-to-avrdude|conflict: avrdude and avrdude_original are one file through a symbolic link; no micronucleus|1 as-before|1 as-before"
  "twins|conflict: avrdude and avrdude_original are both there, and avrdude is not the shim; no micronucleus|1 as-before|1 as-before"
  "copy-interrupted|interrupted: a setup run stopped halfway; install or uninstall finishes it; no micronucleus|0 set-up|0 plain"
  "link-interrupted|interrupted: a setup run stopped halfway; install or uninstall finishes it; no micronucleus|0 set-up|0 plain"
  "dangling|broken: avrdude is a symbolic link to $work/nowhere/avrdude, which is missing; no micronucleus|1 as-before|1 as-before"
  "dangling-past-a-file|broken: avrdude is a symbolic link to $work/a-file/avrdude, which is missing; no micronucleus|1 as-before|1 as-before"
  "dangling-original|broken: avrdude_original is a symbolic link to $work/nowhere/avrdude, which is missing; no micronucleus|1 as-before|1 as-before"
  "plain-dangling-original|broken: avrdude_original is a symbolic link to $work/nowhere/avrdude, which is missing; no micronucleus|1 as-before|1 as-before"
  "directory-avrdude|cannot make out avrdude there: Is a directory|1 as-before|1 as-before"
  "directory-original|cannot make out avrdude_original there: Is a directory|1 as-before|1 as-before"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name listed install_result uninstall_result <<<"$row"
  dir="$work/states/$name folder"
  make_state "$dir" "$name"
  run status "$dir"
  check "$name: status" [ "$(head -n 1 "$work/out")" = "$dir: $listed" ]
  for command in install uninstall; do
    make_state "$dir" "$name"
    before=$(snapshot "$dir" inodes)
    expected=$install_result
    [ "$command" = uninstall ] && expected=$uninstall_result
    run "$command" "$dir"
    check "$name, $command: exits ${expected% *}" status_is "${expected% *}"
    case ${expected#* } in
      as-before) check "$name, $command: folder unchanged" [ "$(snapshot "$dir" inodes)" = "$before" ] ;;
      set-up)
        check "$name, $command: the shim in front" cmp -s "$shim" "$dir/avrdude"
        check "$name, $command: the shim relays" relays "$dir"
        check "$name, $command: no half-written file left" [ ! -e "$dir/.upload-shim-setup.new.avrdude" ]
        ;;
      plain)
        check "$name, $command: only avrdude left" [ "$(ls -A "$dir")" = avrdude ]
        check "$name, $command: and it is the real AVRDUDE" [ "$(tail -c 4 "$dir/avrdude")" = real ]
        ;;
    esac
  done
done

# What a run left in a plain folder: status hints the uninstall that clears
# it, and that uninstall says what it did.
dir="$work/states/left-behind folder"
make_state "$dir" left-behind
run status "$dir"
check "left behind: status hints the uninstall that clears it" \
  grep -qxF "To clear what upload-shim-setup left behind: $setup_shown uninstall '$dir'" "$work/out"
check "left behind: and none to take out a shim" [ "$(grep -c '^To take the shim out' "$work/out")" = 0 ]
run uninstall "$dir"
check "left behind: uninstall says it cleared it" out_is "cleared what upload-shim-setup left behind: $dir"

# A run stopped between its link and its rename, where avrdude is a link:
# uninstall gives the link back as it was.
dir="$work/states/link-interrupted folder"
make_state "$dir" link-interrupted
run uninstall "$dir"
check "link-interrupted, uninstall: avrdude is the link again" [ "$(readlink "$dir/avrdude")" = "$dir.target" ]
make_state "$dir" dangling
run install "$dir"
check "dangling, install: says what the link is" \
  [ "$(cat "$work/err")" = "upload-shim-setup: not changing $dir: avrdude is a symbolic link to $work/nowhere/avrdude, which is missing: reinstall the IDE's AVRDUDE tool, or mend the link, then run this again" ]

# An uploader this machine cannot run is refused before any folder is touched.
case $(uname -m) in
  x86_64) other=(183 arm64) ;;
  *) other=(62 x86-64) ;;
esac
printf 'micronucleus --run "$@"\n' >"$work/uploader.txt"
{ printf 'MZ'; head -c 58 /dev/zero; printf '\100\0\0\0PE\0\0\144\206'; head -c 32 /dev/zero; } >"$work/uploader.exe"
{ printf '\177ELF\2\1\1'; head -c 11 /dev/zero; printf "\\$(printf %o $((other[0] & 255)))\\$(printf %o $((other[0] >> 8)))"; head -c 44 /dev/zero; } \
  >"$work/uploader.elf"
# And those that would fail as micronucleus though they are for this machine.
printf 'int f(void) { return 0; }\n' >"$work/f.c"
cc -c -o "$work/object.o" "$work/f.c"
printf '#!/bin/sh\r\nexit 0\r\n' >"$work/crlf.sh"
printf '#!/opt/nowhere/python\nprint(1)\n' >"$work/nowhere.py"
printf '#!' >"$work/bang"
# What a refusal quotes from the file is shown escaped, never as it is.
printf '#!/\033]0;OWNED\a\033[2J\n' >"$work/escapes.sh"
# An ELF program whose program headers lie past the end of the file (an
# offset near 2^64, which a sum would wrap), or cut short after its header.
cp "$uploader" "$work/wrapped.elf"
printf '\360\377\377\377\377\377\377\377' | dd of="$work/wrapped.elf" bs=1 seek=32 conv=notrunc status=none
head -c 64 "$uploader" >"$work/header.elf"
refused_uploaders=("uploader.txt|a text file" "uploader.exe|a Windows program" "uploader.elf|an ELF program for ${other[1]}"
  "object.o|an ELF file that is no program (an object file or a core)"
  "crlf.sh|a script whose first line ends in a carriage return (a Windows line end)"
  "nowhere.py|a script whose interpreter /opt/nowhere/python this machine does not have"
  "bang|a script that names no interpreter"
  'escapes.sh|a script whose interpreter /\033]0;OWNED\a\033[2J this machine does not have'
  "wrapped.elf|an ELF program that is cut short"
  "header.elf|an ELF program that is cut short")
dir="$work/states/uploaders"
make_state "$dir" plain
before=$(snapshot "$dir" inodes)
for row in "${refused_uploaders[@]}"; do
  IFS='|' read -r file what <<<"$row"
  chmod 755 "$work/$file"
  run install --uploader "$work/$file" "$dir"
  check "uploader $file: exits 1" status_is 1
  check "uploader $file: says what it is" \
    [ "$(cat "$work/err")" = "upload-shim-setup: the uploader $work/$file is not a program this machine can run: it is $what" ]
  check "uploader $file: no folder touched" [ "$(snapshot "$dir" inodes)" = "$before" ]
done

dir="$work/states/own-uploader folder"
make_state "$dir" own-uploader
run install --uploader "$uploader" "$dir"
check "an uploader that was there is kept" cmp -s "$stand_in" "$dir/micronucleus"
check "and the user is told" grep -qF "kept the micronucleus that was there" "$work/out"
run uninstall "$dir"
check "and stays after uninstall" cmp -s "$stand_in" "$dir/micronucleus"

# Refusals: each names the folder and why on stderr, and the others are still done.
make_state "$work/states/a" plain
make_state "$work/states/b" broken
make_state "$work/states/c" conflict
make_state "$work/states/d" empty
before_b=$(snapshot "$work/states/b" inodes)
run install "$work/states/a" "$work/states/b" "$work/states/c" "$work/states/d" "$work/states/missing"
check "refusing some exits 1" status_is 1
check "the others are set up" cmp -s "$shim" "$work/states/a/avrdude"
check "a broken folder is named, with what to put back" \
  err_has "not changing $work/states/b: the shim is there as avrdude, but the real AVRDUDE is missing: put the IDE's AVRDUDE back there as avrdude_original"
check "a conflict is named" err_has "not changing $work/states/c: avrdude and avrdude_original are both there"
check "a folder without AVRDUDE is named" err_has "not changing $work/states/d: there is no AVRDUDE there"
check "a folder that does not exist is named as such" err_has "not changing $work/states/missing: it does not exist"
check "and is not made" [ ! -e "$work/states/missing" ]
check "the broken one is unchanged" [ "$(snapshot "$work/states/b" inodes)" = "$before_b" ]

# A folder whose AVRDUDE a Debian package owns is the package's to change.
if owner=$(dpkg-query -S /usr/bin/avrdude 2>/dev/null) && [ -n "$owner" ]; then
  before=$(snapshot_of /usr/bin/avrdude /usr/bin/avrdude_original)
  run install /usr/bin
  check "a packaged AVRDUDE is refused" status_is 1
  check "with the package named, and the package as the way" \
    grep -qE "^upload-shim-setup: not changing /usr/bin: avrdude there belongs to a Debian package \([a-z, -]+\); (there the Debian package upload-shim is the way: build it from the source \(dpkg-buildpackage -us -uc -b\) and install it \(sudo apt-get install ../upload-shim_\*.deb\)|the package keeps the shim there)" \
    "$work/err"
  check "and left alone" [ "$(snapshot_of /usr/bin/avrdude /usr/bin/avrdude_original)" = "$before" ]
  # As Debian's IDE tree reaches it: through a link to the folder.
  ln -s /usr/bin "$work/linked-bin"
  run install "$work/linked-bin"
  check "a packaged AVRDUDE reached through a linked folder is refused" status_is 1
  check "with the package named" grep -q "belongs to a Debian package (" "$work/err"
  check "and left alone as well" [ "$(snapshot_of /usr/bin/avrdude /usr/bin/avrdude_original)" = "$before" ]
fi

# Debian's IDE, where it is installed, runs Debian's AVRDUDE: a bare status
# that finds no folder points to the package.
# Where the package is installed too, status lists its folder instead.
if ide_package=$(dpkg-query -S /usr/bin/arduino 2>/dev/null) && [ -n "$ide_package" ]; then
  HOME=$work/empty-home XDG_CONFIG_HOME=$work/empty-home/.config ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" status >"$work/out" 2>&1
  if dpkg-query -W -f='${Status}' upload-shim 2>/dev/null | grep -q 'ok installed'; then
    check "Debian's IDE and the package: status lists the package's folder" \
      grep -q "^/usr/bin: set up: the Debian package's shim, version " "$work/out"
  else
    # Built in this tree: the build, from its folder, wherever it is pasted.
    # Root reads the tree's debian/control only where no other user could
    # have written it, nor a folder on the way (a git archive unpacked by
    # root keeps its 0775 folders): else it points to the README.
    tree=$(cd "$here/../.." && pwd)
    tree_shown=$(shell_word "$tree")
    if [ "$(id -u)" = 0 ] && ! root_alone_may_change "$tree/debian/control"; then
      check "Debian's IDE found, no folder: status points to the package, in a tree others may change" \
        grep -qF "build it from a clone of the source and install it, as its README says" "$work/out"
    else
      check "Debian's IDE found, no folder: status points to the package, built in this tree" \
        grep -qxF "  cd $tree_shown && sudo apt-get build-dep ./ && dpkg-buildpackage -us -uc -b && sudo apt-get install ../upload-shim_*.deb" "$work/out"
    fi
  fi
fi

# A folder the user may not change: one line saying what is needed, nothing changed.
make_state "$work/states/locked" plain
chmod 555 "$work/states/locked"
before=$(snapshot "$work/states/locked" inodes)
as_user=()
locked_setup=$setup
if [ "$(id -u)" = 0 ]; then
  # Another user, who must reach the programs too wherever the build lies.
  mkdir -p "$work/programs"
  cp "$setup" "$shim" "$work/programs/"
  chmod 755 "$work" "$work/states" "$work/programs"
  locked_setup=$work/programs/$(basename "$setup")
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" "$locked_setup" install "$work/states/locked" >"$work/out" 2>"$work/err"
echo $? >"$work/status"
check "no permission: exits 1" status_is 1
check "no permission: says what is needed" \
  [ "$(cat "$work/err")" = "upload-shim-setup: not changing $work/states/locked: no permission to change it; run it as that folder's owner, or with sudo" ]
check "no permission: nothing changed" [ "$(snapshot "$work/states/locked" inodes)" = "$before" ]
chmod 755 "$work/states/locked"

# What that user cannot read: an avrdude is refused as not made out, an
# uploader before any folder is touched.
make_state "$work/states/unreadable" plain
chmod 000 "$work/states/unreadable/avrdude"
chmod 777 "$work/states/unreadable"
before=$(snapshot "$work/states/unreadable" inodes)
for command in status install uninstall; do
  "${as_user[@]}" "$locked_setup" "$command" "$work/states/unreadable" >"$work/out" 2>&1
  echo $? >"$work/status"
  check "unreadable avrdude, $command: says what it cannot read" \
    grep -qF "cannot make out avrdude there: Permission denied" "$work/out"
  [ "$command" = status ] || check "unreadable avrdude, $command: exits 1" status_is 1
  check "unreadable avrdude, $command: nothing changed" [ "$(snapshot "$work/states/unreadable" inodes)" = "$before" ]
done
# (Only another user cannot read a file of mode 600: as root the run drops
# to nobody; a user cannot become another.)
if [ "$(id -u)" = 0 ]; then
  make_state "$work/states/writable" plain
  chmod 777 "$work/states/writable"
  cp "$uploader" "$work/states/secret-uploader"
  chmod 600 "$work/states/secret-uploader"
  before=$(snapshot "$work/states/writable" inodes)
  "${as_user[@]}" "$locked_setup" install --uploader "$work/states/secret-uploader" "$work/states/writable" \
    >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
  check "unreadable uploader: exits 1" status_is 1
  check "unreadable uploader: says so" err_has "cannot read the uploader $work/states/secret-uploader: Permission denied"
  check "unreadable uploader: no folder touched" [ "$(snapshot "$work/states/writable" inodes)" = "$before" ]
else
  echo "skipped: unreadable uploader (needs root, to run the program as another user)"
fi

# A file system without hard links answers link with EPERM (FAT, exFAT):
# the real AVRDUDE is copied, and a read-only one is told apart from a
# folder that may not be changed.
if command -v strace >/dev/null; then
  make_state "$work/states/fat" plain
  ASAN_OPTIONS=detect_leaks=0 strace -o "$work/trace" -e trace=link,linkat -e inject=link,linkat:error=EPERM \
    "$setup" install "$work/states/fat" >"$work/out" 2>&1
  check "EPERM from link: set up all the same" [ $? = 0 ]
  check "EPERM from link: the link was refused" grep -q INJECTED "$work/trace"
  check "EPERM from link: a copy of the real AVRDUDE kept" \
    [ "$(tail -c 5 "$work/states/fat/avrdude_original")" = plain ]
  make_state "$work/states/read-only" plain
  before=$(snapshot "$work/states/read-only" inodes)
  # The first file it makes is the one the file system refuses: which call
  # of openat that is, a first run on a folder like it tells.
  make_state "$work/states/read-only-probe" plain
  ASAN_OPTIONS=detect_leaks=0 strace -o "$work/trace" -e trace=openat -e signal=none \
    "$setup" install "$work/states/read-only-probe" >/dev/null 2>&1
  n=$(grep 'openat(' "$work/trace" | grep -n 'upload-shim-setup.new.avrdude.*O_CREAT' | head -n 1 | cut -d: -f1)
  ASAN_OPTIONS=detect_leaks=0 strace -o "$work/trace" -e trace=openat -e inject="openat:error=EROFS:when=$n" \
    "$setup" install "$work/states/read-only" >"$work/out" 2>&1
  check "read-only file system: exits 1" [ $? = 1 ]
  check "read-only file system: refused as it made its first file" \
    grep -q 'upload-shim-setup.new.avrdude.*O_CREAT.*INJECTED' "$work/trace"
  check "read-only file system: says so" \
    grep -qxF "upload-shim-setup: not changing $work/states/read-only: its file system is read-only" "$work/out"
  check "read-only file system: nothing changed" [ "$(snapshot "$work/states/read-only" inodes)" = "$before" ]
  # A file system without locks (flock answers ENOLCK, as some network
  # ones do) is gone on with, and said so once, above the outcome.
  make_state "$work/states/no-locks" plain
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=flock -e inject=flock:error=ENOLCK \
    "$setup" install "$work/states/no-locks" >"$work/out" 2>"$work/err"
  check "no locks: set up all the same" bash -c "[ $? = 0 ] && grep -qxF 'set up: $work/states/no-locks' '$work/out'"
  check "no locks: said in one line" file_is "$work/err" \
    "upload-shim-setup: $work/states/no-locks cannot be locked: its file system has no locks; went on without the lock"
  check "no locks: no lock file left" [ ! -e "$work/states/no-locks/.upload-shim-setup.lock" ]
fi

# A relative data folder is shown where it is.
(cd "$work" && ARDUINO_DIRECTORIES_DATA=data "$setup" status) >"$work/out"
check "a relative ARDUINO_DIRECTORIES_DATA is listed in full" grep -qF "${folders[0]}: " "$work/out"

# directories.data as YAML has it, each form in the IDE's configuration.
yaml_dir="$work/yaml data/packages/arduino/tools/avrdude/6.3.0/bin"
make_state "$yaml_dir" plain
cp "$home/.arduinoIDE/arduino-cli.yaml" "$work/yaml-saved"
y="$work/yaml data"
# (Every form is read in-process; these show that the program reads them so.)
yaml_forms=(
  "double-quoted, a comment after|directories:\n  data: \"$y\" # the cores\n"
  "CR LF, a blank line inside|board_manager:\r\n  additional_urls: []\r\ndirectories:\r\n\r\n  data: $y\r\n"
)
for form in "${yaml_forms[@]}"; do
  IFS='|' read -r name text <<<"$form"
  # shellcheck disable=SC2059 # the text holds its own escapes
  printf "$text" >"$home/.arduinoIDE/arduino-cli.yaml"
  run status
  check "directories.data, $name: the folder is found" grep -qF "$yaml_dir: AVRDUDE, not set up" "$work/out"
done
for empty in "data:" "data: " "data: ''"; do
  printf 'directories:\n  %s\n' "$empty" >"$home/.arduinoIDE/arduino-cli.yaml"
  run status
  check "directories.data, '$empty': status goes on" status_is 0
done
cp "$work/yaml-saved" "$home/.arduinoIDE/arduino-cli.yaml"
rm -rf "$work/yaml data"

# A folder left without avrdude is mended by a bare install, and by a bare
# uninstall.
aside_home=$work/aside-home
aside="$aside_home/.arduino15/packages/arduino/tools/avrdude/6.3.0/bin"
for command in install uninstall; do
  rm -rf "$aside_home"
  make_state "$aside" moved-aside
  HOME=$aside_home ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" "$command" >"$work/out" 2>&1
  check "moved aside, a bare $command: exits 0" [ $? = 0 ]
  check "moved aside, a bare $command: avrdude is there again" [ -e "$aside/avrdude" ]
done

# A folder set up by naming it is remembered where the user's settings are
# (XDG_CONFIG_HOME, else HOME's .config): a bare status lists it, a bare
# uninstall takes it out and forgets it. One that is gone, or no longer set
# up, is said and forgotten.
named_home=$work/named-home
mkdir -p "$named_home"
bare() {
  HOME=$named_home XDG_CONFIG_HOME=${xdg:-} ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" "$@" \
    >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
  without_package_folder "$work/out"
}
named=$work/states/named
record=$named_home/.config/upload-shim/folders
make_state "$named" plain
before=$(snapshot "$named" inodes)
bare install "$named"
check "named install: remembered in HOME's .config" grep -qxF "$named" "$record"
bare status
check "named, then a bare status: lists it" \
  grep -qxF "$named: set up: this shim in front of AVRDUDE; no micronucleus" "$work/out"
bare uninstall
check "named, then a bare uninstall: takes it out" file_is "$work/out" "took the shim out: $named"
check "named, then a bare uninstall: the folder as it was" [ "$(snapshot "$named" inodes)" = "$before" ]
check "named, then a bare uninstall: forgotten" bash -c "! grep -qxF '$named' '$record'"
gone=$work/states/named-gone
renewed=$work/states/named-renewed
make_state "$gone" plain
make_state "$renewed" plain
# A stopped run's new record is no part of it.
echo junk >"${record%/*}/folders.new"
bare install "$gone" "$renewed"
check "two named: both remembered, the stopped run's new record gone" \
  bash -c "grep -qxF '$gone' '$record' && grep -qxF '$renewed' '$record' && [ ! -e '${record%/*}/folders.new' ]"
# Taken away, and put there anew by the IDE.
rm -rf "$gone" "$renewed"
make_state "$renewed" plain
bare status
check "remembered, gone: said" grep -qxF "$gone: not there any more; no longer remembered" "$work/out"
check "remembered, put there anew: said" grep -qxF "$renewed: no longer set up; no longer remembered" "$work/out"
check "remembered, gone or anew: forgotten, and not listed" \
  bash -c "[ -z \"\$(grep -v '^#' '$record')\" ] && [ \$(grep -c '^$work' '$work/out') = 2 ]"
# XDG_CONFIG_HOME, where it is a whole path, holds the record instead.
xdg=$work/xdg bare install "$named"
check "XDG_CONFIG_HOME: the record there" grep -qxF "$named" "$work/xdg/upload-shim/folders"
xdg=$work/xdg bare uninstall
check "XDG_CONFIG_HOME: a bare uninstall takes it out" file_is "$work/out" "took the shim out: $named"
# The user's own settings folder: no other user may enter it.
check "the settings folder is the user's alone" [ "$(stat -c %a "$work/xdg/upload-shim")" = 700 ]

# The command line's manners: call | exit status | first line (of standard
# output when it exits 0, of standard error otherwise).
usage_line="usage: upload-shim-setup [status [FOLDER...]]"
calls=(
  "bogus|2|upload-shim-setup: unknown command 'bogus'"
  "--frobnicate|2|upload-shim-setup: unknown option '--frobnicate'"
  "status --force|2|upload-shim-setup: unknown option '--force'"
  "install --uploader|2|upload-shim-setup: --uploader needs a FILE"
  "install --uploader=|2|upload-shim-setup: --uploader needs a FILE"
  "uninstall --uploader $uploader|2|upload-shim-setup: --uploader goes with install"
  "--help|0|$usage_line"
  "-h|0|$usage_line"
  "install --help|0|$usage_line"
  "uninstall $work -h|0|$usage_line"
  "--version|0|upload-shim-setup $(sed -n '1s/^upload-shim (\([^)]*\)).*/\1/p' "$here/../../debian/changelog")"
)
for row in "${calls[@]}"; do
  IFS='|' read -r call code line <<<"$row"
  # shellcheck disable=SC2086 # the call is words
  run $call
  check "'$call': exits $code" status_is "$code"
  if [ "$code" = 0 ]; then
    check "'$call': says '$line'" [ "$(head -n 1 "$work/out")" = "$line" ]
  else
    check "'$call': says '$line'" [ "$(head -n 1 "$work/err")" = "$line" ]
    check "'$call': and shows the usage" err_has "$usage_line"
  fi
done
# A folder's name cannot rewrite the terminal: its control bytes are shown
# as escapes, and the hint quotes them as the shell writes them.
odd=$work/states/$'odd\e[2K\rOK'
make_state "$odd" plain
run status "$odd"
check "a name with ESC and CR: no control byte written" bash -c "! LC_ALL=C grep -q \$'[\x1b\r]' '$work/out'"
check "a name with ESC and CR: shown escaped" grep -qxF "$work/states/odd\\033[2K\\rOK: AVRDUDE, not set up; no micronucleus" "$work/out"
check "a name with ESC and CR: the hint quotes it for the shell" \
  grep -qxF "To put the shim in front of AVRDUDE: $setup_shown install --uploader FILE \$'$work/states/odd\\033[2K\\rOK'" "$work/out"

# The board's USB rule, looked for where udev looks (below a root of the
# test's own): said missing only where udev runs and no rules file names the
# board's vendor and product on one line.
udev=$work/udev-root
make_state "$work/states/usb" plain
rule_line="The vellumbit board's USB rule is not in place"
usb_rows=(
  "no udev||no"
  "udev, no rule|run/udev/rules.d/.keep|yes"
  "the project's rule|lib/udev/rules.d/60-upload-shim.rules|no"
  "another file naming the board|etc/udev/rules.d/99-mine.rules|no"
  "a file naming other ids|usr/lib/udev/rules.d/70-other.rules|yes"
)
for row in "${usb_rows[@]}"; do
  IFS='|' read -r name file says <<<"$row"
  rm -rf "$udev"
  mkdir -p "$udev"
  [ "$name" != "no udev" ] && mkdir -p "$udev/run/udev"
  if [ -n "$file" ]; then
    mkdir -p "$udev/$(dirname "$file")"
    case $name in
      *project*) cp "$here/../../debian/upload-shim.udev" "$udev/$file" ;;
      *naming\ the\ board) printf 'SUBSYSTEMS=="usb", ATTRS{idVendor}=="16D0", ATTRS{idProduct}=="0753", MODE="0666"\n' >"$udev/$file" ;;
      *other*) printf 'SUBSYSTEM=="usb", ATTR{idVendor}=="16d0", ATTR{idProduct}=="0754"\nATTR{idProduct}=="0753"\n' >"$udev/$file" ;;
      *) : >"$udev/$file" ;;
    esac
  fi
  for command in status install; do
    # As root the setting is not read: then as a user of a namespace of
    # its own, who is no root there, though the files are still root's own.
    if [ "$(id -u)" = 0 ]; then
      UPLOAD_SHIM_SETUP_UDEV_ROOT=$udev unshare -U "$setup" "$command" "$work/states/usb" >"$work/out" 2>"$work/err"
    else
      UPLOAD_SHIM_SETUP_UDEV_ROOT=$udev run "$command" "$work/states/usb"
    fi
    if [ "$says" = yes ]; then
      check "USB rule, $name, $command: said, with the command" \
        grep -qF "$rule_line, so only root can reach its bootloader; put 60-upload-shim.rules from the download into /etc/udev/rules.d/, then plug the board in again" "$work/out"
    else
      check "USB rule, $name, $command: nothing said" bash -c "! grep -qF \"$rule_line\" '$work/out'"
    fi
  done
done

# With the rule beside the program, as in a download: the command names it
# by its absolute path, quoted, and makes the rules folder where it is
# missing; pasted in another folder it installs that very file.
tools="$work/mes outils \$(touch PWNED)"
mkdir -p "$tools"
cp "$setup" "$tools/upload-shim-setup"
cp "$here/../../debian/upload-shim.udev" "$tools/60-upload-shim.rules"
rm -rf "$udev" && mkdir -p "$udev/run/udev"
if [ "$(id -u)" = 0 ]; then
  (cd / && UPLOAD_SHIM_SETUP_UDEV_ROOT=$udev unshare -U "$tools/upload-shim-setup" status "$work/states/usb" >"$work/out" 2>"$work/err")
else
  (cd / && UPLOAD_SHIM_SETUP_UDEV_ROOT=$udev "$tools/upload-shim-setup" status "$work/states/usb" >"$work/out" 2>"$work/err")
fi
check "USB rule beside the program: the command quoted, by absolute path" \
  grep -qF "to put it there (then plug the board in again): sudo install -D -m 644 '$tools/60-upload-shim.rules' /etc/udev/rules.d/60-upload-shim.rules && sudo udevadm control --reload-rules" "$work/out"
typed=$(sed -n 's/.*(then plug the board in again): \(.*\) && sudo udevadm.*/\1/p' "$work/out")
# The same words, with cp in install's place and a file here as the target.
as_copy=${typed#sudo install -D -m 644 }
as_copy="cp ${as_copy% /etc/udev/rules.d/60-upload-shim.rules} copied"
mkdir -p "$work/pasted"
(cd "$work/pasted" && eval "$as_copy")
check "USB rule beside the program: pasted elsewhere, it names that file and runs nothing else" \
  bash -c "cmp -s '$work/pasted/copied' '$tools/60-upload-shim.rules' && [ ! -e '$work/pasted/PWNED' ] && [ ! -e '$tools/PWNED' ]"
rm -rf "$tools" "$work/pasted"

# A missing uploader is refused as one that will not do: one line, exit 1.
run install --uploader "$work/nothing" "$work/states"
check "a missing uploader: exits 1" status_is 1
check "a missing uploader: says so in one line" \
  [ "$(cat "$work/err")" = "upload-shim-setup: cannot read the uploader $work/nothing: it does not exist" ]
dir="$work/states/manners"
make_state "$dir" plain
run install "--uploader=$uploader" "$dir/."
check "--uploader=FILE, a folder as bin/.: set up, the folder shown plainly" \
  [ "$(head -n 1 "$work/out")" = "set up: $dir; put micronucleus there" ]
run status "$dir/../manners/" "$work/states/manners/avrdude" "$work/states/none"
check "status: a folder named that is not there exits 1" status_is 1
check "status: folders shown plainly, a file and a missing one said as such, and the count" out_is "$dir: set up: this shim in front of AVRDUDE; micronucleus there
$dir/avrdude: it is not a folder
$work/states/none: it does not exist
Set up: 1 of 1 folder.
To take the shim out again: $setup_shown uninstall $dir"

mkdir -p "$work/alone"
cp "$setup" "$work/alone/"
"$work/alone/upload-shim-setup" status >"$work/out" 2>"$work/err"
check "without the shim beside it, status still works" [ "$?" = 0 ]
"$work/alone/upload-shim-setup" install >"$work/out" 2>"$work/err"
check "but install exits 1" [ "$?" = 1 ]
check "and says so" err_has "the shim is not beside this program: $work/alone/avrdude (nor $work/libexec/upload-shim/avrdude)"

summary "upload-shim-setup"
