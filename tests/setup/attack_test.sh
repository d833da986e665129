#!/usr/bin/env bash
# upload-shim-setup run as root beside a folder that another user owns,
# while that user attacks: every name that appears in the folder (or goes
# from it) at once a link to a file of root's or to where none is. Root
# leaves the folder to its user; afterwards root's file keeps its bytes,
# mode and owner, nothing appears where a dangling link pointed, and root's
# folder is unchanged.
#   attack_test.sh SETUP RACER STAND_IN FAKE_MICRONUCLEUS
set -uo pipefail
setup=$1
racer=$2
stand_in=$3
uploader=$4
shim=$(dirname "$setup")/avrdude
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

root_with "the attacks need root, to run the setup program as root and the attacker as another user (run the suite as root, as CI does)" setpriv strace

make_work attack
attacker=()
trap 'kill "${attacker[@]}" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# The programs where the user reaches them too.
mkdir -p "$work/programs"
cp "$setup" "$shim" "$racer" "$work/programs/"
setup=$work/programs/$(basename "$setup")
racer=$work/programs/$(basename "$racer")

# Root's, made anew before each attack: a file only root may read, a folder
# set up, and a name where none is.
targets=("$work/root/secret" "$work/root/created" "$work/root/bin/avrdude_original")
roots() {
  rm -rf "$work/root"
  mkdir -m 700 "$work/root"
  printf 'root only\n' >"$work/root/secret"
  chmod 600 "$work/root/secret"
  mkdir "$work/root/bin"
  real_avrdude "$work/root/bin/avrdude" root
  "$setup" install --uploader "$uploader" "$work/root/bin" >/dev/null || echo "could not set root's folder up"
  root_file=$(snapshot_of "$work/root/secret"; sha256sum <"$work/root/secret")
  root_folder=$(snapshot "$work/root/bin" inodes)
}

untouched() {
  [ "$(snapshot_of "$work/root/secret"; sha256sum <"$work/root/secret")" = "$root_file" ] &&
    [ ! -e "$work/root/created" ] && [ ! -L "$work/root/created" ] &&
    [ "$(snapshot "$work/root/bin" inodes)" = "$root_folder" ]
}
judge() {
  check "$1: root's file, folder and free names untouched" untouched
}

# The user's folder, made by the user.
home=$work/home
mkdir -p "$home"
chown 65534:65534 "$home"
user_folder() {
  rm -rf "$home/bin" "$home/bin.away"
  "${user[@]}" mkdir "$home/bin"
  "${user[@]}" cp "$1" "$home/bin/avrdude"
  "${user[@]}" chmod "${2:-755}" "$home/bin/avrdude"
}
start() {
  "${user[@]}" "$@" &
  attacker=($!)
}
stop() {
  kill "${attacker[@]}" 2>/dev/null
  wait "${attacker[@]}" 2>/dev/null
  attacker=()
}

# Every name a link, the moment it appears.
for command in install install-uploader uninstall; do
  words=("$command")
  [ "$command" = install-uploader ] && words=(install --uploader "$uploader")
  call="${words[*]}"
  roots
  user_folder "$stand_in"
  [ "$command" = uninstall ] && "${user[@]}" "$setup" install "$home/bin" >/dev/null
  start "$racer" links "$home/bin" "${targets[@]}"
  sleep 0.3
  timeout 60 "$setup" "${words[@]}" "$home/bin" >"$work/out" 2>&1
  result=$?
  stop
  check "links, $call: refused ($result)" [ "$result" = 1 ]
  check "links, $call: with the owner named" grep -qF "not changing $home/bin as root: $home on the way to it is nobody's" "$work/out"
  judge "links, $call"
done

summary "upload-shim-setup attacked by a folder's owner"
