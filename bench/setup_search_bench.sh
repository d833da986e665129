#!/usr/bin/env bash
# How long a bare upload-shim-setup status takes, and how much memory, over
# a home whose IDE data folder holds N links in packages/ and M in each
# tools/avrdude/, all to the same folders: the layout that would multiply
# a search that did not know a folder it had seen. Run as root, it also
# times root with that home as HOME (another user's: not searched at all).
# It reports figures; it does not judge them. With "names", the home's
# data folder holds N package folders of M plain names each in
# tools/avrdude/ instead, and as root a launcher on root's PATH leads into
# that tree too. With "large", N version folders hold an avrdude and an
# avrdude_original of M MiB each, sparse, with "halfway" the two are one
# file (a run stopped between its link and its rename), and with "copying"
# two equal files beside the copy's mark (a run stopped after its copy, on
# a file system without hard links); each is timed for a bare install too.
# With "locks" (as root), N folders that a group shares each hold, under
# the lock's name, what another member left there (a private file, a FIFO,
# a socket, a symbolic link, a folder, by turns); with "marks", two equal
# sparse files of M MiB beside a copy's mark, all another member's: a
# member's bare status and install are timed over them.
#   setup_search_bench.sh SETUP [N] [M]
#   setup_search_bench.sh SETUP names|large|halfway|copying|locks|marks [N] [M]
set -euo pipefail
setup=$1
layout=links
case "${2:-}" in
  names | large | halfway | copying | locks | marks)
    layout=$2
    shift
    ;;
esac
n=${2:-500}
m=${3:-500}
command -v /usr/bin/time >/dev/null || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
work=$(mktemp -d /tmp/shim-search-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
home=$work/home
real=$work/real
measure() {
  local what=$1
  shift
  /usr/bin/time -f "$what: %e s, peak %M KiB" "$@" >/dev/null 2>"$work/err" || true
  tail -n 1 "$work/err"
  # SHOW=1: what the run said too.
  [ -z "${SHOW:-}" ] || "$@" 2>&1 | head -n 5
}
# (locks and marks: the member who runs is 65534, the other 65533, both in
# group 65533.)
member=(setpriv --reuid=65534 --regid=65533 --clear-groups)
other=(setpriv --reuid=65533 --regid=65533 --clear-groups)
if [ "$layout" = locks ] || [ "$layout" = marks ]; then
  [ "$(id -u)" = 0 ] || { echo "$layout needs root, for the two members" >&2; exit 1; }
  mkdir -p "$home/.arduino15/packages/p/tools/avrdude"
  chown -R 65534:65533 "$home" && chmod -R 2775 "$home"
  kinds=(file fifo socket link folder)
  for i in $(seq "$n"); do
    bin=$home/.arduino15/packages/p/tools/avrdude/v$i/bin
    mkdir -p "$bin" && chown -R 65534:65533 "${bin%/bin}" && chmod 2775 "${bin%/bin}" "$bin"
    if [ "$layout" = marks ]; then
      "${other[@]}" truncate -s "${m}M" "$bin/avrdude" "$bin/avrdude_original"
      "${other[@]}" sh -c "echo 'upload-shim-setup is copying avrdude to avrdude_original.' >'$bin/.upload-shim-setup.copying'"
      continue
    fi
    printf '#!/bin/sh\n' >"$bin/avrdude" && chmod 755 "$bin/avrdude" && chown 65534:65533 "$bin/avrdude"
    lock=$bin/.upload-shim-setup.lock
    case ${kinds[$((i % 5))]} in
      file) "${other[@]}" sh -c "umask 077 && : >'$lock'" ;;
      fifo) "${other[@]}" mkfifo -m 600 "$lock" ;;
      socket) "${other[@]}" perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => shift, Listen => 1) or die' "$lock" ;;
      link) "${other[@]}" ln -s /dev/null "$lock" ;;
      folder) "${other[@]}" mkdir "$lock" ;;
    esac
  done
  [ "$layout" = marks ] && echo "$n folders, another member's marks beside two files of $m MiB" ||
    echo "$n folders, another member's lock in the way"
  for command in status install; do
    measure "$command, as a member" env HOME="$home" ARDUINO_DIRECTORIES_DATA= PATH=/usr/bin:/bin \
      XDG_CONFIG_HOME="$work/settings" "${member[@]}" "$setup" "$command"
  done
  exit 0
fi
if [ "$layout" = names ]; then
  for i in $(seq "$n"); do
    mkdir -p "$home/.arduino15/packages/p$i/tools/avrdude"
    (cd "$home/.arduino15/packages/p$i/tools/avrdude" && seq -f "n%g" "$m" | xargs touch)
  done
  mkdir -p "$work/bin" "$home/ide/portable"
  ln -s "$home/.arduino15/packages" "$home/ide/portable/packages"
  printf '#!/bin/sh\n' >"$home/ide/arduino" && chmod 755 "$home/ide/arduino"
  ln -s "$home/ide/arduino" "$work/bin/arduino"
  echo "$n x $m names"
elif [ "$layout" != links ]; then
  for i in $(seq "$n"); do
    bin=$home/.arduino15/packages/p/tools/avrdude/v$i/bin
    mkdir -p "$bin"
    truncate -s "${m}M" "$bin/avrdude"
    if [ "$layout" = halfway ]; then ln "$bin/avrdude" "$bin/avrdude_original"; else truncate -s "${m}M" "$bin/avrdude_original"; fi
    [ "$layout" != copying ] || echo "upload-shim-setup is copying avrdude to avrdude_original." >"$bin/.upload-shim-setup.copying"
  done
  echo "$n folders, avrdude and avrdude_original of $m MiB ($layout)"
else
  mkdir -p "$home/.arduino15/packages" "$real/packages/p/tools/avrdude/v/bin"
  printf '#!/bin/sh\n' >"$real/packages/p/tools/avrdude/v/bin/avrdude"
  chmod 755 "$real/packages/p/tools/avrdude/v/bin/avrdude"
  for i in $(seq "$n"); do ln -s "$real/packages/p" "$home/.arduino15/packages/p$i"; done
  for j in $(seq "$m"); do ln -s "$real/packages/p/tools/avrdude/v" "$real/packages/p/tools/avrdude/v$j"; done
  echo "$n x $m links"
fi
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$real"
  chown -R -h 65534:65534 "$home" "$real"
  measure "as the user" env HOME="$home" ARDUINO_DIRECTORIES_DATA= PATH=/usr/bin:/bin \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$setup" status
  measure "as root, that user's HOME" env HOME="$home" ARDUINO_DIRECTORIES_DATA= PATH=/usr/bin:/bin "$setup" status
  # Root's own PATH folder, whose launcher leads into the user's tree.
  [ "$layout" = names ] && measure "as root, its launcher into that user's tree" \
    env HOME=/root ARDUINO_DIRECTORIES_DATA= PATH="$work/bin:/usr/bin:/bin" "$setup" status
else
  measure "as the user" env HOME="$home" ARDUINO_DIRECTORIES_DATA= PATH=/usr/bin:/bin "$setup" status
fi
if [ "$layout" != links ] && [ "$layout" != names ]; then
  as_user=()
  [ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  measure "install, as the user" env HOME="$home" ARDUINO_DIRECTORIES_DATA= PATH=/usr/bin:/bin XDG_CONFIG_HOME="$work/settings" \
    "${as_user[@]}" "$setup" install
fi
