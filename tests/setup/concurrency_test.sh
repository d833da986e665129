#!/usr/bin/env bash
# Three upload-shim-setup runs started at the same moment on one folder (a
# double click and a script, an IDE plug-in and the user), in rounds of
# install, install --uploader and uninstall mixed: after every round the
# folder has either the real AVRDUDE alone as avrdude, or the shim as avrdude
# and the real AVRDUDE as avrdude_original, and install then uninstall gives
# it back byte for byte. Each mix runs with hard links, and again with every
# link failed as on a file system without them, which takes the copy path.
# A run that has waited 30 s for another refuses the folder.
#   concurrency_test.sh SETUP STAND_IN
set -uo pipefail
setup=$1
stand_in=$2
shim=$(dirname "$setup")/avrdude
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

make_work together
dir=$work/bin
printf '#!/bin/sh\n# an uploader\n' >"$work/micronucleus"
chmod 755 "$work/micronucleus"
rounds=${ROUNDS:-6}
mixes=("install|install|install" "install|install --uploader $work/micronucleus|uninstall"
  "uninstall|install --uploader $work/micronucleus|install")

fresh() {
  rm -rf "$dir"
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude" real
}
fresh
before=$(snapshot "$dir")
real=$(sha256sum <"$dir/avrdude")
shim_sum=$(sha256sum <"$shim")

sound() {
  local avrdude
  avrdude=$(sha256sum <"$dir/avrdude") || return 1
  if [ ! -e "$dir/avrdude_original" ] && [ ! -L "$dir/avrdude_original" ]; then
    [ "$avrdude" = "$real" ]
  else
    [ "$avrdude" = "$shim_sum" ] && [ "$(sha256sum <"$dir/avrdude_original")" = "$real" ]
  fi
}

# LeakSanitizer, in a sanitizer build, cannot work under a tracer.
no_links() {
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=link,linkat -e inject=link,linkat:error=EXDEV "$@"
}
with_links() { "$@"; }

# The three runs wait on one pipe, and go when it gives each a line.
together() {
  local how=$1 mix=$2 gate=$work/gate command pids=()
  rm -f "$gate"
  mkfifo "$gate"
  exec 4<>"$gate"
  IFS='|' read -ra commands <<<"$mix"
  for command in "${commands[@]}"; do
    # shellcheck disable=SC2086 # the command's words
    (read -r _ <&4 && exec 4<&- && $how "$setup" $command "$dir" >/dev/null 2>&1) &
    pids+=($!)
  done
  printf '\n\n\n' >&4
  wait "${pids[@]}"
  exec 4<&-
}

for how in with_links no_links; do
  for mix in "${mixes[@]}"; do
    unsound=0 unrestored=0
    for ((round = 1; round <= rounds; round++)); do
      fresh
      together "$how" "$mix"
      sound || unsound=$((unsound + 1))
      "$setup" install "$dir" >/dev/null 2>&1
      "$setup" uninstall "$dir" >/dev/null 2>&1
      [ "$(snapshot "$dir")" = "$before" ] || unrestored=$((unrestored + 1))
    done
    what="$how, ${mix//$work\//}"
    check "$what: the real AVRDUDE kept in every round (lost in $unsound of $rounds)" [ "$unsound" = 0 ]
    check "$what: given back byte for byte after every round ($unrestored of $rounds not)" [ "$unrestored" = 0 ]
  done
done

# A run that waits too long for others refuses their folders, and leaves
# them: 30 s in all, however many folders they hold.
if command -v flock >/dev/null; then
  second=$work/second/bin
  fresh
  rm -rf "$second" && mkdir -p "$second" && real_avrdude "$second/avrdude" real
  before=$(snapshot "$dir" inodes)
  before_second=$(snapshot "$second" inodes)
  holders=()
  for held in "$dir" "$second"; do
    # As root the lock is root's own file, named by the folder's device and
    # inode; anyone else's a file in the folder, which its holder removes.
    lock=$held/.upload-shim-setup.lock
    [ "$(id -u)" = 0 ] && lock=/run/upload-shim-setup/$(stat -c '%d-%i' "$held").lock && mkdir -p -m 700 /run/upload-shim-setup
    flock --no-fork "$lock" sleep 80 >/dev/null 2>&1 &
    holders+=($!)
  done
  sleep 0.5
  start=$SECONDS
  "$setup" install "$dir" "$second" >"$work/out" 2>&1
  status=$?
  took=$((SECONDS - start))
  kill "${holders[@]}" 2>/dev/null
  wait "${holders[@]}" 2>/dev/null
  [ "$(id -u)" = 0 ] || rm -f "$dir/.upload-shim-setup.lock" "$second/.upload-shim-setup.lock"
  check "other runs holding two folders for long: refused with 1" [ "$status" = 1 ]
  check "and told so in one line each" \
    [ "$(cat "$work/out")" = "upload-shim-setup: another upload-shim-setup is changing $dir; try again when it has finished
upload-shim-setup: another upload-shim-setup is changing $second; try again when it has finished" ]
  check "after one wait of 30 s in all, not one a folder (took $took s)" [ "$took" -lt 50 ]
  check "and the first folder left as it was" [ "$(snapshot "$dir" inodes)" = "$before" ]
  check "and the second folder left as it was" [ "$(snapshot "$second" inodes)" = "$before_second" ]
fi

summary "three runs at once"
