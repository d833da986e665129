#!/usr/bin/env bash
# The roads a newcomer takes wrong, each in a fresh Debian 12 root of its
# own, as tests/package/fresh_user_check.sh takes the right one: another apt
# holding the package lock, a user without sudo rights, the Quick start run
# through sudo, then as the user. Says how long each took. Run as root, from
# the source:
#   tests/package/newcomer_roads_check.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
user=newcomer
. "$src/tests/package/fresh_root.sh"
. "$src/tests/package/check.sh"
trap cleanup EXIT
as_user() { chroot "$root" su - "$user" -c "cd upload-shim && $1"; }

echo "##### another apt holds the package lock for 25 s"
start=$SECONDS
fresh_root python3
chroot "$root" python3 -c "
import fcntl, os, time
lock = os.open('/var/lib/apt/lists/lock', os.O_RDWR | os.O_CREAT)
fcntl.lockf(lock, fcntl.LOCK_EX)
time.sleep(25)" &
holder=$!
sleep 1
as_user '. scripts/need-packages.sh && need_packages hello' >"$root/tmp/lock.log" 2>&1
status=$?
wait "$holder"
check "a busy apt: waited for, then installed" [ "$status" = 0 ]
check "and said so" grep -q "^Another apt holds the package lock" "$root/tmp/lock.log"
check "hello is there" chroot "$root" dpkg-query -W hello
cleanup
echo "##### another apt: $((SECONDS - start)) s"

echo "##### a user without sudo rights"
start=$SECONDS
fresh_root
rm "$root/etc/sudoers.d/$user"
status=0
as_user 'scripts/test.sh </dev/null' >"$root/tmp/nosudo.log" 2>&1 || status=$?
check "no sudo rights: stops with 1" [ "$status" = 1 ]
check "and says what an administrator types" grep -qF "su -c 'apt-get update && apt-get install -y --no-install-recommends" "$root/tmp/nosudo.log"
check "or how to give sudo" grep -qF "su -c 'adduser $user sudo'" "$root/tmp/nosudo.log"
cleanup
echo "##### no sudo: $((SECONDS - start)) s"

echo "##### the Quick start run through sudo"
start=$SECONDS
fresh_root
status=0
as_user 'sudo scripts/upload-to-simulated-board.sh' >"$root/tmp/sudo.log" 2>&1 || status=$?
check "through sudo: stops at once with 1" [ "$status" = 1 ]
check "in one line that says to run it as the user" \
  grep -qxF "run this as $user, without sudo: it asks for sudo itself where it needs it, and the build it makes should be $user's" "$root/tmp/sudo.log"
check "and makes no build folder" [ ! -e "$root/home/$user/upload-shim/build" ]
# A build folder root made, as an older run through sudo left it.
mkdir "$root/home/$user/upload-shim/build"
status=0
as_user 'scripts/test.sh' >"$root/tmp/rootbuild.log" 2>&1 || status=$?
check "a build folder of root's: stops with 1" [ "$status" = 1 ]
check "and names the fix" grep -qF "sudo rm -rf /home/$user/upload-shim/build" "$root/tmp/rootbuild.log"
cleanup
echo "##### through sudo: $((SECONDS - start)) s"

summary "newcomer roads"
