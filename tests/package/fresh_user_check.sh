#!/usr/bin/env bash
# The README's Quick start as a newcomer meets it: a minimal Debian 12 root,
# an ordinary user with sudo who runs 100 other processes meanwhile (as a
# desktop session does), the two commands from a copy of this source in a
# home no one else may enter, in a folder whose name has a space and a
# letter beyond ASCII (the first never silent for more than 15 s),
# the Debian package built as that user, the second command again, from a
# fresh build, with the package and Debian's IDE installed (AVRDUDE behind
# its diversion), the download made without the suite, Debian's IDE
# uploading through the shim as that user, and the package removed. Run as
# root, from the source:
#   tests/package/fresh_user_check.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
user=newcomer
# A clone where a newcomer may keep it: a space and letters beyond ASCII.
checkout="mes projets/upload-shim ü"
. "$src/tests/package/fresh_root.sh"
trap cleanup EXIT
fresh_root procps

chroot "$root" su - "$user" -c '
  set -eo pipefail
  for i in $(seq 100); do sleep 3600 & done
  cd ~/"$1"
  # Each line passed on as it comes; at the end, the longest wait for one.
  longest_silence() {
    local last=$SECONDS longest=0 line
    while IFS= read -r line; do
      [ $((SECONDS - last)) -gt "$longest" ] && longest=$((SECONDS - last))
      last=$SECONDS
      printf "%s\n" "$line"
    done
    echo "##### the longest silence: $longest s"
    [ "$longest" -le 15 ]
  }
  echo "##### the first command"
  start=$SECONDS
  scripts/upload-to-simulated-board.sh 2>&1 | longest_silence
  echo "##### the first command -- $((SECONDS - start)) s"
  echo "##### the second command"
  start=$SECONDS
  scripts/test.sh
  echo "##### the second command -- $((SECONDS - start)) s"
  echo "##### the Debian package, built as this user"
  sudo DEBIAN_FRONTEND=noninteractive apt-get build-dep -y ./ >/dev/null
  dpkg-buildpackage -us -uc -b >../build.log 2>&1 || { tail -50 ../build.log; exit 1; }
  ls ../upload-shim_*.deb
  echo "##### the second command, with the package and Debian'"'"'s IDE installed"
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ../upload-shim_*.deb arduino xvfb xauth xdotool >/dev/null
  [ "$(dpkg-divert --truename /usr/bin/avrdude)" != /usr/bin/avrdude ]
  rm -rf build
  start=$SECONDS
  scripts/test.sh
  echo "##### the second command again -- $((SECONDS - start)) s"
  echo "##### the download alone"
  rm -rf build
  start=$SECONDS
  scripts/make-download.sh
  echo "##### the download alone -- $((SECONDS - start)) s"
  echo "##### Debian'"'"'s IDE, as the README has it set up: the dialout group"
  sudo usermod -aG dialout "$USER"
' sh "$checkout"
# A new login, which has the group.
chroot "$root" su - "$user" -c '
  set -e
  cd ~/"$1"
  echo "##### Debian'"'"'s IDE as this user: sketches compiled from its window and uploaded through the shim"
  debian/tests/ide
  echo "##### the package removed"
  sudo DEBIAN_FRONTEND=noninteractive apt-get remove -y upload-shim >/dev/null
  [ "$(dpkg-divert --truename /usr/bin/avrdude)" = /usr/bin/avrdude ]
  /usr/bin/avrdude -? 2>&1 | grep -q "^Usage: avrdude"
' sh "$checkout"
echo "fresh user check: passed"
