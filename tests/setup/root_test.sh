#!/usr/bin/env bash
# upload-shim-setup run as root changes and reads only what no other user
# can change: each row a call, its exit status and its line, and afterwards
# nothing changed outside the folders that may change. A user (nobody) owns
# the folders, links and files that root must leave alone.
#   root_test.sh SETUP STAND_IN FAKE_MICRONUCLEUS RACER
set -uo pipefail
setup=$1
stand_in=$2
uploader=$3
racer=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

root_with "these rows need root, to run the setup program as root beside folders of another user (run the suite as root, as CI does)" setpriv strace flock mknod runuser

make_work root
holder=
bound=/tmp/shim-root-bind.$$
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; umount "$bound" 2>/dev/null; rmdir "$bound" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work" /tmp/shim-root-link.$$ /tmp/shim-root-gone.$$' EXIT
chmod 755 "$work"
user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# The programs where the user reaches them too: the checkout may lie in a
# folder that no one else may enter.
mkdir -p "$work/programs"
cp "$setup" "$(dirname "$setup")/avrdude" "$uploader" "$racer" "$work/programs/"
setup=$work/programs/$(basename "$setup")
uploader=$work/programs/$(basename "$uploader")
racer=$work/programs/$(basename "$racer")
export ASAN_OPTIONS=detect_leaks=0

# A folder holding a plain AVRDUDE, owned by root or by the user.
plain() {
  mkdir -p "$1"
  real_avrdude "$1/avrdude" "$(basename "$1")"
  [ "${2:-root}" = user ] && chown -R 65534:65534 "$1"
  return 0
}

# Root may change: root's folders under /tmp (sticky) and under root's tree.
plain "$work/roots/bin"
plain "$work/tree/a/b/bin"
# Root must refuse, with the hint.
plain "$work/alice/bin" user
mkdir -p "$work/home" && chown 65534:65534 "$work/home" && plain "$work/home/rootbin"
plain "$work/linked/bin"
"${user[@]}" ln -s "$work/linked/bin" "/tmp/shim-root-link.$$"
mkdir -m 775 "$work/group" && plain "$work/group/bin"
mkdir -m 777 "$work/open" && plain "$work/open/bin"
# The folder itself, and an uploader of root's, that others may write to.
plain "$work/groupbin" && chmod 775 "$work/groupbin" && plain "$work/stickybin" && chmod 1777 "$work/stickybin"
cp "$uploader" "$work/open-uploader" && chmod 666 "$work/open-uploader"
# A tarball unpacked by root keeps its ids: one that has no account here.
plain "$work/unpacked/bin" && chown -R 4242:4242 "$work/unpacked"

# The whole tree as it was, the folders root may change left out.
tree() {
  (cd "$work" && find . -mindepth 1 -path ./programs -prune -o -path ./roots -prune -o -path ./tree -prune -o -path ./record -prune -o -path ./settings \
    -prune -o -path ./out -prune -o -printf "%p %y %m %u %l %i %T@\n" | LC_ALL=C sort)
}
before=$(tree)

prog=$(printf '%q' "$setup")
rows=(
  "install $work/roots/bin|0|set up: $work/roots/bin"
  "install $work/tree/a/b/bin|0|set up: $work/tree/a/b/bin"
  "install $work/alice/bin|1|upload-shim-setup: not changing $work/alice/bin as root: it is nobody's; run it as that user: runuser -u nobody -- $prog install $work/alice/bin"
  "install --uploader $uploader $work/alice/bin|1|upload-shim-setup: not changing $work/alice/bin as root: it is nobody's; run it as that user: runuser -u nobody -- $prog install --uploader $uploader $work/alice/bin"
  "uninstall $work/home/rootbin|1|upload-shim-setup: not changing $work/home/rootbin as root: $work/home on the way to it is nobody's, so that user could swap the folder for another while root changes it; move the folder where only root can change the way to it"
  "install /tmp/shim-root-link.$$|1|upload-shim-setup: not changing /tmp/shim-root-link.$$ as root: /tmp/shim-root-link.$$ on the way to it is nobody's, so that user could swap the folder for another while root changes it; move the folder where only root can change the way to it"
  "install $work/group/bin|1|upload-shim-setup: not changing $work/group/bin as root: $work/group on the way to it may be written to by users other than root; make it root's alone (chmod go-w $work/group), then run this again"
  "install $work/open/bin|1|upload-shim-setup: not changing $work/open/bin as root: $work/open on the way to it may be written to by users other than root; make it root's alone (chmod go-w $work/open), then run this again"
  "install $work/groupbin|1|upload-shim-setup: not changing $work/groupbin as root: it may be written to by users other than root; make it root's alone (chmod go-w $work/groupbin), then run this again"
  "install $work/stickybin|1|upload-shim-setup: not changing $work/stickybin as root: it may be written to by users other than root; make it root's alone (chmod go-w $work/stickybin), then run this again"
  "install --uploader $work/open-uploader $work/roots/bin|1|upload-shim-setup: not reading the uploader $work/open-uploader as root: it may be written to by users other than root; copy it where only root can change it, and name that copy"
  "status $work/alice/bin|0|$work/alice/bin: not looked into as root: it is nobody's; run it as that user: runuser -u nobody -- $prog status $work/alice/bin"
  "install $work/unpacked/bin|1|upload-shim-setup: not changing $work/unpacked/bin as root: $work/unpacked on the way to it is user 4242's, so that user could swap the folder for another while root changes it; the id 4242 that owns it has no account here, so nobody can run this as its owner: give it to an account first (chown -R NAME $work/unpacked), then run this as that user"
)
for row in "${rows[@]}"; do
  IFS='|' read -r call code line <<<"$row"
  # shellcheck disable=SC2086 # the call is words
  "$setup" $call >"$work/out" 2>&1
  status=$?
  check "'$call': exits $code" [ "$status" = "$code" ]
  check "'$call': says so" [ "$(head -n 1 "$work/out")" = "$line" ]
done
after=$(tree)
check "nothing else changed" [ "$after" = "$before" ]
[ "$after" = "$before" ] || diff <(echo "$before") <(echo "$after")
check "root's folders set up" relays "$work/roots/bin"

# A folder moved away, and another put in its place, while the run waits
# for the lock: the run refuses it, and changes neither.
plain "$work/moved/bin"
lock=/run/upload-shim-setup/$(stat -c '%d-%i' "$work/moved/bin").lock
strace -o /dev/null -e inject=flock:delay_exit=3000000:when=1 "$setup" install "$work/moved/bin" >"$work/out" 2>&1 &
mover=$!
# (However long the machine takes to get it there.)
while [ ! -e "$lock" ] && kill -0 "$mover" 2>/dev/null; do sleep 0.02; done
mv "$work/moved/bin" "$work/moved/old" && plain "$work/moved/bin"
before_old=$(snapshot "$work/moved/old" inodes)
before_new=$(snapshot "$work/moved/bin" inodes)
wait "$mover"
check "a folder replaced while the run waited for its lock: refused with 1" [ $? = 1 ]
check "and said so" grep -qF "it was moved or replaced while it was looked at" "$work/out"
check "and neither folder changed" \
  [ "$(snapshot "$work/moved/old" inodes)$(snapshot "$work/moved/bin" inodes)" = "$before_old$before_new" ]
rm -rf "$work/moved"

# Root's folder whose AVRDUDE is a user's file (an IDE unpacked by root
# keeps the ids it was packed with): the files root makes there take that
# owner and group, as "install -o" gives them.
plain "$work/kept/bin" && chown 65534:65533 "$work/kept/bin/avrdude"
"$setup" install --uploader "$uploader" "$work/kept/bin" >"$work/out" 2>&1
check "root's folder, a user's AVRDUDE: set up" grep -qF "set up: $work/kept/bin" "$work/out"
check "and the shim and the uploader are that owner's and group's" \
  [ "$(stat -c '%u:%g' "$work/kept/bin/avrdude" "$work/kept/bin/micronucleus" | sort -u)" = 65534:65533 ]
rm -rf "$work/kept"

# The program, and the uploader named, where the user cannot reach them (a
# download unpacked in root's own home): the lines copy them where the user
# can, by the user's own process, and run the copies as that user. Pasted
# in turn, as root, in another folder, they set the folder up.
mkdir -m 700 "$work/rootsonly"
cp "$setup" "$(dirname "$setup")/avrdude" "$uploader" "$work/rootsonly/"
hidden=$work/rootsonly/$(basename "$setup")
hidden_uploader=$work/rootsonly/$(basename "$uploader")
plain "$work/reach/bin" user
mkdir -p "$work/nobody-settings" && chown 65534:65534 "$work/nobody-settings"
"$hidden" install --uploader "$hidden_uploader" "$work/reach/bin" >"$work/out" 2>&1
check "a program and an uploader the user cannot reach: refused with 1" [ $? = 1 ]
check "and the lines say so" [ "$(head -n 1 "$work/out")" = \
  "upload-shim-setup: not changing $work/reach/bin as root: it is nobody's; nobody cannot reach $hidden nor $hidden_uploader; to run this as that user with copies nobody can read, paste these lines in turn:" ]
sed -n 's/^  //p' "$work/out" >"$work/lines"
(cd / && XDG_CONFIG_HOME=$work/nobody-settings bash -e "$work/lines") >"$work/pasted" 2>&1
check "the lines pasted in turn: the last one's run sets the folder up" [ $? = 0 ]
check "as the user, with the copies" relays "$work/reach/bin"
check "the uploader the copy of root's" cmp -s "$uploader" "$work/reach/bin/micronucleus"
check "and every name the user's" [ "$(stat -c %U "$work/reach/bin"/* | sort -u)" = nobody ]
# (The copies are the user's to remove.)
rm -rf "$(sed -n 's|^To undo this: \(.*\)/[^/ ]* uninstall .*|\1|p' "$work/pasted")"
"$hidden" uninstall "$work/reach/bin" >"$work/out" 2>&1
check "the program alone out of reach: the lines copy it alone" [ "$(sed -n 's/^  //p' "$work/out" | grep -c ' tee ')" = 1 ]
rm -rf "$work/rootsonly" "$work/reach"

# A folder of the user's that the user cannot reach (inside a folder of
# root's alone): no line to run as that user, which would fail.
mkdir -m 700 "$work/rootsonly2" && plain "$work/rootsonly2/ide/bin" && chown -R 65534:65534 "$work/rootsonly2/ide"
"$setup" install "$work/rootsonly2/ide/bin" >"$work/out" 2>&1
check "a user's folder the user cannot reach: refused, with no line that would fail" [ "$(cat "$work/out")" = \
  "upload-shim-setup: not changing $work/rootsonly2/ide/bin as root: $work/rootsonly2/ide on the way to it is nobody's, so that user could swap the folder for another while root changes it; nobody cannot reach it to change it, so a line run as that user would fail: move it where nobody can, then run this as that user" ]
rm -rf "$work/rootsonly2"

# A folder of the user's inside another user's: the line runs it as the
# folder's owner, and works pasted.
mkdir -m 755 "$work/others" && chown 4243:4243 "$work/others" && plain "$work/others/ide/bin" && chown -R 65534:65534 "$work/others/ide"
"$setup" install "$work/others/ide/bin" >"$work/out" 2>&1
check "a user's folder inside another user's: run as the folder's owner" [ "$(cat "$work/out")" = \
  "upload-shim-setup: not changing $work/others/ide/bin as root: $work/others on the way to it is user 4243's, so that user could swap the folder for another while root changes it; the folder is nobody's: run it as nobody (runuser -u nobody -- $prog install $work/others/ide/bin), or move the folder where only root can change the way to it" ]
(cd / && XDG_CONFIG_HOME=$work/nobody-settings runuser -u nobody -- "$setup" install "$work/others/ide/bin") >"$work/pasted" 2>&1
check "and that line, pasted, sets it up" relays "$work/others/ide/bin"
rm -rf "$work/others"

# A bare install with a user's HOME: the user's data folder links to a tree
# of root's, and the user's arduino-cli.yaml names a data folder of root's.
# Root changes neither, and does not even look into the user's HOME.
uhome=$work/uhome
plain "$work/rootide/packages/arduino/tools/avrdude/7.1/bin"
plain "$work/rootdata/packages/arduino/tools/avrdude/7.1/bin"
mkdir "$uhome"
chown 65534:65534 "$uhome"
"${user[@]}" mkdir -p "$uhome/.arduino15" "$uhome/.arduinoIDE"
"${user[@]}" ln -s "$work/rootide/packages" "$uhome/.arduino15/packages"
"${user[@]}" sh -c "printf 'directories:\n  data: $work/rootdata\n' >'$uhome/.arduinoIDE/arduino-cli.yaml'"
roots_before=$(snapshot "$work/rootide" inodes; snapshot "$work/rootdata" inodes)
HOME=$uhome ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin strace -f -o "$work/trace" \
  -e trace=openat,open,stat,lstat,newfstatat,statx,readlink,readlinkat,getdents64 "$setup" install >"$work/out" 2>&1
check "bare install, a user's HOME: says whose HOME it is, and that it is not searched" \
  grep -qxF "upload-shim-setup: HOME is nobody's, so it is not searched as root: run this as nobody, without sudo" "$work/out"
check "bare install, a user's HOME: nothing in it looked at" bash -c "! grep -qF '$uhome/' '$work/trace'"
check "bare install, a user's HOME: nothing of root's changed" \
  [ "$(snapshot "$work/rootide" inodes; snapshot "$work/rootdata" inodes)" = "$roots_before" ]

# status as root over a user's folder whose avrdude leads to a device only
# root may open: nothing in it is opened.
mknod -m 600 "$work/device" c 1 3
plain "$work/bait/bin" user
rm "$work/bait/bin/avrdude"
ln -s "$work/device" "$work/bait/bin/avrdude"
chown -h 65534:65534 "$work/bait/bin/avrdude"
strace -o "$work/trace" -e trace=openat,open "$setup" status "$work/bait/bin" >"$work/out" 2>&1
check "status of a user's folder as root: exits 0" [ $? = 0 ]
check "status of a user's folder as root: nothing in it opened" \
  bash -c "! grep -E '\"(avrdude|avrdude_original|micronucleus|bin)\"|device' '$work/trace'"
check "status of a user's folder as root: the owner and the hint" \
  grep -qxF "$work/bait/bin: not looked into as root: it is nobody's; run it as that user: runuser -u nobody -- $prog status $work/bait/bin" "$work/out"

# As the folder's owner: a link to a device, a FIFO, a file larger than any
# AVRDUDE. Each is said at once, and refused; nothing is read.
"${user[@]}" mkfifo "$work/bait/bin/fifo"
"${user[@]}" truncate -s 100M "$work/bait/bin/sparse"
for kind in device fifo sparse; do
  target=$work/device
  [ "$kind" != device ] && target=$work/bait/bin/$kind
  "${user[@]}" ln -sfn "$target" "$work/bait/bin/avrdude"
  timeout 10 strace -o "$work/trace" -e trace=openat,open "${user[@]}" "$setup" status "$work/bait/bin" >"$work/out" 2>&1
  check "as the owner, avrdude a $kind: status said at once" [ $? = 0 ]
  # Only looked at (O_PATH opens nothing), never opened to be read.
  check "as the owner, avrdude a $kind: never opened" \
    bash -c "! grep -E '\"(avrdude|$target)\"' '$work/trace' | grep -v O_PATH | grep -q ."
  reason="it is no regular file (a device, a FIFO or a socket), so it is not opened"
  [ "$kind" = sparse ] && reason="it is larger than any AVRDUDE or shim (64 MiB), so it is not read"
  check "as the owner, avrdude a $kind: why" \
    grep -qxF "$work/bait/bin: cannot make out avrdude there: $reason" "$work/out"
  bait_before=$(snapshot_of "$work/bait/bin"/* "$work/bait/bin")
  timeout 10 "${user[@]}" "$setup" install "$work/bait/bin" >"$work/out" 2>&1
  check "as the owner, avrdude a $kind: install refused" [ $? = 1 ]
  check "as the owner, avrdude a $kind: nothing changed" [ "$(snapshot_of "$work/bait/bin"/* "$work/bait/bin")" = "$bait_before" ]
done

# As root in a folder of root's: its link to a device or a FIFO is looked
# at on the safe walk, and never opened.
mkdir -p "$work/rootbait/bin" && mkfifo "$work/rootbait/fifo"
for target in "$work/device" "$work/rootbait/fifo"; do
  ln -sfn "$target" "$work/rootbait/bin/avrdude"
  timeout 10 strace -o "$work/trace" -e trace=openat,open "$setup" status "$work/rootbait/bin" >"$work/out" 2>&1
  check "as root, avrdude root's link to a ${target##*/}: status said at once" [ $? = 0 ]
  check "as root, avrdude root's link to a ${target##*/}: never opened" \
    bash -c "! grep -E '\"(${target##*/}|$target)\"' '$work/trace' | grep -v O_PATH | grep -q ."
done

# Root's walk opens what it looked at: a user's folder renamed in place of
# root's own the moment the walk opens it, with a folder of root's inside
# (which that user may swap too), is not taken for root's. (The run walks
# the way twice, the second time to open the folder: the swap falls there.)
plain "$work/walk/a/bin"
plain "$work/walk/users/bin"
chown 65534:65534 "$work/walk/users"
"$racer" between 0:0:0 open:a open:a=move:users -- "$setup" status "$work/walk/a/bin" >"$work/out" 2>&1
check "a user's folder swapped in on root's walk: refused with 1" [ $? = 1 ]
check "and not looked into, in one line that says to run again" [ "$(cat "$work/out")" = \
  "$work/walk/a/bin: it was moved or replaced while it was opened; run this again" ]

# Root's lock is root's alone: a user who holds the folder open and locked
# does not hold up root's run.
plain "$work/locked/bin"
"${user[@]}" flock --no-fork "$work/locked/bin" sleep 60 >/dev/null 2>&1 &
holder=$!
sleep 0.3
timeout 20 "$setup" install "$work/locked/bin" >"$work/out" 2>&1
check "a user's lock on root's folder: root's install goes on" [ $? = 0 ]
kill "$holder" 2>/dev/null
holder=

# A reader of a user's folder cannot hold up its owner's run: the lock is a
# file that only those who may change the folder can open.
user2=(setpriv --reuid=65533 --regid=65533 --clear-groups)
plain "$work/shared/bin" user
"${user2[@]}" flock --no-fork "$work/shared/bin" sleep 60 >/dev/null 2>&1 &
holder=$!
sleep 0.3
timeout 20 "${user[@]}" "$setup" install "$work/shared/bin" >"$work/out" 2>&1
check "a reader's lock on a user's folder: the owner's install goes on" [ $? = 0 ]
check "a reader's lock on a user's folder: no lock file left" [ ! -e "$work/shared/bin/.upload-shim-setup.lock" ]
timeout 20 "${user[@]}" "$setup" uninstall "$work/shared/bin" >"$work/out" 2>&1
check "a reader's lock on a user's folder: uninstall leaves nothing behind" \
  [ "$(ls -A "$work/shared/bin")" = avrdude ]
kill "$holder" 2>/dev/null
holder=
# Two users who may both change a folder (its group's) keep out each other:
# the lock file, while a run holds it, is the group's to open.
plain "$work/team/bin"
chown -R 65534:65533 "$work/team/bin"
chmod 775 "$work/team/bin"
team1=(setpriv --reuid=65534 --regid=65533 --clear-groups)
team2=(setpriv --reuid=65533 --regid=65533 --clear-groups)
# (The first holds the folder's own lock at once, and the lock file 10 s:
# long enough, however loaded the machine, for the file to be made, given
# to the group, and looked at.)
strace -o /dev/null -e inject=flock:delay_exit=10000000:when=2 "${team1[@]}" "$setup" install "$work/team/bin" \
  >"$work/team.out" 2>&1 &
first=$!
# Made first, then given to the group: looked at once it is.
for _ in $(seq 160); do
  [ "$(stat -c '%a %g' "$work/team/bin/.upload-shim-setup.lock" 2>&1)" = "660 65533" ] && break
  sleep 0.05
done
check "a group's folder: the lock file is the group's to open" \
  [ "$(stat -c '%a %g' "$work/team/bin/.upload-shim-setup.lock" 2>&1)" = "660 65533" ]
timeout 1 "${team2[@]}" "$setup" install "$work/team/bin" >"$work/out" 2>&1
check "a group's folder: the other member's run waits for the first" [ $? = 124 ]
# A member who removes the lock file the first run holds does not let her
# own run in beside it: the folder itself is locked too.
"${team2[@]}" rm -f "$work/team/bin/.upload-shim-setup.lock"
timeout 1 "${team2[@]}" "$setup" install "$work/team/bin" >"$work/out" 2>&1
check "a group's folder, the held lock file removed: the other member's run still waits" [ $? = 124 ]
wait "$first"
check "a group's folder: the first run finishes" [ $? = 0 ]
check "a group's folder: set up, no lock file left" bash -c "[ ! -e '$work/team/bin/.upload-shim-setup.lock' ] && grep -qxF 'set up: $work/team/bin' '$work/team.out'"
# A folder of its owner's alone (0700): the owner who removes the lock file
# a run holds does not let a second run in beside the first either.
plain "$work/own/bin"
chown -R 65534:65533 "$work/own"
chmod 700 "$work/own/bin"
# (Each flock of the first run held 5 s: the lock file is made, and held,
# while the second run tries.)
strace -o /dev/null -e inject=flock:delay_exit=5000000:when=1+ "${team1[@]}" "$setup" install "$work/own/bin" \
  >"$work/own.out" 2>&1 &
first=$!
for _ in $(seq 200); do
  [ -e "$work/own/bin/.upload-shim-setup.lock" ] && break
  sleep 0.05
done
"${team1[@]}" rm -f "$work/own/bin/.upload-shim-setup.lock"
timeout 1 "${team1[@]}" "$setup" install "$work/own/bin" >"$work/out" 2>&1
check "an owner-only folder, the held lock file removed: a second run still waits" [ $? = 124 ]
wait "$first"
check "an owner-only folder: the first run finishes" [ $? = 0 ]
check "an owner-only folder: set up by the first run" grep -qxF "set up: $work/own/bin" "$work/own.out"
# Forty group folders whose lock another member's file (0600, made a while
# ago) or a FIFO stands in: each is refused at once, not after a second's
# look each, and left as it was.
folders=()
for n in $(seq 40); do
  dir=$work/planted/$n/bin
  plain "$dir"
  chown -R 65534:65533 "$work/planted/$n"
  chmod 775 "$dir"
  if [ $((n % 2)) = 0 ]; then
    "${team2[@]}" touch "$dir/.upload-shim-setup.lock"
    chmod 600 "$dir/.upload-shim-setup.lock"
  else
    "${team2[@]}" mkfifo -m 600 "$dir/.upload-shim-setup.lock"
  fi
  folders+=("$dir")
done
before=$(for dir in "${folders[@]}"; do snapshot "$dir" inodes; done)
start=$SECONDS
"${team1[@]}" "$setup" install "${folders[@]}" >"$work/out" 2>&1
status=$?
took=$((SECONDS - start))
check "forty folders with another member's lock in the way: refused with 1" [ "$status" = 1 ]
check "and each said so" [ "$(grep -c ": its lock .upload-shim-setup.lock is in the way: " "$work/out")" = 40 ]
check "in a few seconds in all, not one a folder (took $took s)" [ "$took" -lt 10 ]
check "and every folder left as it was" [ "$(for dir in "${folders[@]}"; do snapshot "$dir" inodes; done)" = "$before" ]
# And where another member keeps such locks looking just made (their
# status changed a moment ago), the looks at them count against the run's
# one wait of 30 s: behind a folder that another run holds for longer,
# twenty such folders cost nothing more, not a second each.
held=$work/held/bin
plain "$held" && chown -R 65534:65533 "$work/held" && chmod 775 "$held"
"${team2[@]}" flock --no-fork "$held" sleep 80 >/dev/null 2>&1 &
holder=$!
fresh_locks=()
folders=("$held")
for n in $(seq 20); do
  dir=$work/fresh/$n/bin
  plain "$dir" && chown -R 65534:65533 "$work/fresh/$n" && chmod 775 "$dir"
  "${team2[@]}" sh -c "umask 077 && : >'$dir/.upload-shim-setup.lock'"
  fresh_locks+=("$dir/.upload-shim-setup.lock")
  folders+=("$dir")
done
"${team2[@]}" bash -c 'while :; do chmod 640 "$@"; chmod 600 "$@"; sleep 0.1; done' freshen "${fresh_locks[@]}" &
freshener=$!
sleep 0.5
start=$SECONDS
"${team1[@]}" "$setup" install "${folders[@]}" >"$work/out" 2>&1
status=$?
took=$((SECONDS - start))
kill "$freshener" "$holder" 2>/dev/null
wait "$freshener" "$holder" 2>/dev/null
holder=
check "locks kept looking just made, behind a held folder: refused with 1" [ "$status" = 1 ]
check "and the held folder said busy" grep -qF "another upload-shim-setup is changing $held" "$work/out"
check "after the one wait, not a second more a folder (took $took s)" [ "$took" -lt 42 ]

# A member who leaves under the lock's name what the other cannot open
# (her own private file, a FIFO, private or not, a hard link to her private
# file, a symbolic link, a socket) does not
# turn the lock off: the other's run is refused, with the line that clears it.
lock=$work/team/bin/.upload-shim-setup.lock
mkdir "$work/member" && chown 65534:65533 "$work/member"
"${team1[@]}" sh -c "umask 077 && echo mine >'$work/member/private'"
"${team1[@]}" sh -c "echo open >'$work/member/open' && chmod 666 '$work/member/open'"
for planted in "a private file|${team1[*]} sh -c 'umask 077 && : >$lock'" \
  "a private FIFO|${team1[*]} mkfifo -m 600 $lock" "a FIFO anyone may open|${team1[*]} mkfifo -m 666 $lock" \
  "a hard link to a private file|${team1[*]} ln $work/member/private $lock" \
  "a symbolic link to a file anyone may open|${team1[*]} ln -s $work/member/open $lock" \
  "a socket anyone may open|${team1[*]} perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => \$ARGV[0], Listen => 1) or die; chmod 0666, \$ARGV[0]' $lock"; do
  IFS='|' read -r name make <<<"$planted"
  before_team=$(snapshot "$work/team/bin" inodes)
  eval "$make"
  timeout 20 "${team2[@]}" "$setup" uninstall "$work/team/bin" >"$work/out" 2>&1
  check "a group's folder, $name under the lock's name: refused with 1" [ $? = 1 ]
  check "a group's folder, $name under the lock's name: one line, what is in the way and how to clear it" \
    [ "$(cat "$work/out")" = "upload-shim-setup: not changing $work/team/bin: its lock .upload-shim-setup.lock is in the way: it is no file this user may open (another user's, or no regular file), so the folder cannot be kept from other runs; once no upload-shim-setup is at work there, remove it: rm -- $lock" ]
  rm -f "$lock"
  check "a group's folder, $name under the lock's name: nothing changed" [ "$(snapshot "$work/team/bin" inodes)" = "$before_team" ]
done
# A folder under the lock's name: a refusal like the others, with the
# command that removes a folder, and a folder named for install is not
# remembered for it.
before_team=$(snapshot "$work/team/bin" inodes)
"${team1[@]}" mkdir "$lock"
mkdir "$work/team2home" && chown 65533:65533 "$work/team2home"
timeout 20 "${team2[@]}" env HOME="$work/team2home" XDG_CONFIG_HOME="$work/team2home/.config" \
  "$setup" install "$work/team/bin" >"$work/out" 2>&1
check "a group's folder, a folder under the lock's name: refused with 1" [ $? = 1 ]
check "a group's folder, a folder under the lock's name: one line, and the command that clears it" \
  [ "$(cat "$work/out")" = "upload-shim-setup: not changing $work/team/bin: its lock .upload-shim-setup.lock is in the way: it is no file this user may open (another user's, or no regular file), so the folder cannot be kept from other runs; once no upload-shim-setup is at work there, remove it: rmdir -- $lock" ]
check "a group's folder, a folder under the lock's name: not remembered" [ ! -e "$work/team2home/.config/upload-shim/folders" ]
rmdir "$lock"
check "a group's folder, a folder under the lock's name: nothing changed" [ "$(snapshot "$work/team/bin" inodes)" = "$before_team" ]
# The lock another member's run has just made is hers alone for a moment,
# until it is given to the group: the other's run waits that moment out.
"${team1[@]}" sh -c "umask 077 && : >'$lock'"
(sleep 0.3 && chgrp 65533 "$lock" && chmod 660 "$lock") &
timeout 20 "${team2[@]}" "$setup" uninstall "$work/team/bin" >"$work/out" 2>&1
check "a group's folder, a lock just made: the other member's run goes on" [ $? = 0 ]
check "a group's folder, a lock just made: taken out, the lock gone" \
  bash -c "grep -qxF 'took the shim out: $work/team/bin' '$work/out' && [ ! -e '$lock' ]"

# A lease on a file answers at once: the file is busy, never waited for.
"${team1[@]}" "$racer" lease "$work/team/bin/avrdude" >"$work/lease.out" 2>&1 &
holder=$!
for _ in $(seq 100); do [ -s "$work/lease.out" ] && break; sleep 0.05; done
start=$SECONDS
timeout 40 "${team2[@]}" "$setup" status "$work/team/bin" >"$work/out" 2>&1
check "a lease on a file: status answers at once" [ $((SECONDS - start)) -lt 20 ]
check "a lease on a file: and says it is busy" grep -qF "another program holds it (a lease), so it is not waited for" "$work/out"
start=$SECONDS
timeout 40 "${team2[@]}" "$setup" uninstall "$work/team/bin" >"$work/out" 2>&1
status=$?
check "a lease on a file: uninstall is refused at once" bash -c "[ $status = 1 ] && [ $((SECONDS - start)) -lt 20 ]"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# A package's folder mounted elsewhere as well (read-only here, so that
# nothing can change it through the bind) is the package's there too: dpkg
# knows it by its own path alone.
if [ "$(dpkg-query -S /usr/bin/avrdude 2>/dev/null)" = "avrdude: /usr/bin/avrdude" ] &&
  mkdir "$bound" && mount --bind /usr/bin "$bound" 2>/dev/null && mount -o remount,bind,ro "$bound" 2>/dev/null; then
  "$setup" status "$bound" >"$work/out" 2>&1
  check "a package's folder, bind-mounted: the package's there too" \
    grep -qxF "$bound: AVRDUDE, not set up; no micronucleus; belongs to a Debian package (avrdude)" "$work/out"
  umount "$bound"
else
  echo "skipped: a package's folder, bind-mounted (no avrdude package, or no bind mounts here)"
fi

# Root's lock files go with their holders.
check "root's lock files: none left behind" [ ! -e "/run/upload-shim-setup/$(stat -c %d-%i "$work/roots/bin").lock" ]

# The uploader as root: only a file that no other user can change. A user's
# link to root's private program, and a user's own file, are refused.
mkdir -m 700 "$work/private"
cp "$uploader" "$work/private/tool"
mkdir "$work/dl"
chown 65534:65534 "$work/dl"
"${user[@]}" ln -s "$work/private/tool" "$work/dl/micronucleus"
"${user[@]}" cp "$uploader" "$work/dl/own"
plain "$work/roots2/bin"
before2=$(snapshot "$work/roots2/bin" inodes)
cp "$uploader" "$work/users-tool"
chown 65534:65534 "$work/users-tool"
for file in "$work/dl/micronucleus|$work/dl on the way to it is nobody's" "$work/dl/own|$work/dl on the way to it is nobody's" \
  "$work/users-tool|it is nobody's"; do
  IFS='|' read -r path why <<<"$file"
  "$setup" install --uploader "$path" "$work/roots2/bin" >"$work/out" 2>&1
  status=$?
  check "a user's uploader $(basename "$path"): exits 1" [ "$status" = 1 ]
  copy=$(sed -n '2s/.* \([^ ]*\)$/\1/p' "$work/out")
  check "a user's uploader $(basename "$path"): whose it is, and each command to type on a line" file_is "$work/out" \
    "upload-shim-setup: not reading the uploader $path as root: $why; copy it where only root can change it, and name that copy:
  runuser -u nobody -- cat -- $path | install -m 755 /dev/stdin $copy
  $prog install --uploader $copy $work/roots2/bin"
  check "a user's uploader $(basename "$path"): the copy's name is free" [ ! -e "$copy" ]
  # Pasted as root, the copy is read with the user's rights: a link to what
  # root alone may read copies nothing.
  copy_line=$(sed -n '2s/^  //p' "$work/out")
  copy_line=${copy_line//$copy/$work/roots-copy}
  rm -f "$work/roots-copy"
  (cd "$work/dl" && eval "$copy_line") 2>/dev/null
  if [ "$(basename "$path")" = micronucleus ]; then
    check "a user's link to root's private file: the pasted copy reads nothing" bash -c "! cmp -s '$work/private/tool' '$work/roots-copy' 2>/dev/null"
  else
    check "a user's uploader $(basename "$path"): the pasted copy is the user's file" cmp -s "$path" "$work/roots-copy"
  fi
  check "a user's uploader $(basename "$path"): root's folder unchanged" [ "$(snapshot "$work/roots2/bin" inodes)" = "$before2" ]
done
"$setup" install --uploader "$work/private/tool" "$work/roots2/bin" >"$work/out" 2>&1
check "root's own uploader: taken" grep -qxF "set up: $work/roots2/bin; put micronucleus there" "$work/out"

# Root's own link that leads where a user may write: not followed, and the
# same verdict whatever the user puts there; nothing of the user's opened.
gone=/tmp/shim-root-gone.$$
plain "$work/dangling/bin"
ln -s "$gone/avrdude" "$work/dangling/bin/avrdude_original"
why="it is a symbolic link to $gone/avrdude, and /tmp on the way to it may be written to by users other than root, so it is not followed as root"
"$setup" status "$work/dangling/bin" >"$work/out" 2>&1
check "root's link into /tmp, nothing there: not followed" \
  grep -qxF "$work/dangling/bin: cannot make out avrdude_original there: $why" "$work/out"
"${user[@]}" mkdir "$gone"
"${user[@]}" mkfifo "$gone/avrdude"
strace -f -o "$work/trace" -e trace=openat,open "$setup" status "$work/dangling/bin" >"$work/out" 2>&1
check "root's link into /tmp, a user's FIFO there: still not followed, that user named" \
  grep -qxF "$work/dangling/bin: cannot make out avrdude_original there: it is a symbolic link to $gone/avrdude, and $gone on the way to it is nobody's, so it is not followed as root" "$work/out"
check "root's link into /tmp, a user's FIFO there: nothing of the user's opened" bash -c "! grep -qF '$gone' '$work/trace'"
before3=$(snapshot "$work/dangling/bin" inodes)
"$setup" install "$work/dangling/bin" >"$work/out" 2>&1
status=$?
check "root's link into /tmp: install refused" [ "$status" = 1 ]
check "root's link into /tmp: install says why" \
  grep -qxF "upload-shim-setup: not changing $work/dangling/bin: cannot make out avrdude_original there: it is a symbolic link to $gone/avrdude, and $gone on the way to it is nobody's, so it is not followed as root" "$work/out"
check "root's link into /tmp: the folder unchanged" [ "$(snapshot "$work/dangling/bin" inodes)" = "$before3" ]
rm -rf "$gone"

# As root, no setting meant for tests is read, and dpkg-query runs by its
# whole path with an environment of its own, whatever PATH holds.
mkdir -p "$work/udev/run/udev" "$work/userbin"
printf '#!/bin/sh\ntouch %s/ran\n' "$work" >"$work/userbin/dpkg-query"
chmod 755 "$work/userbin/dpkg-query"
chown -R 65534:65534 "$work/userbin"
# (dpkg is asked only for a folder of root's.)
roots3=$(mktemp -d /var/lib/shim-root-test.XXXXXX)
chmod 755 "$roots3"
plain "$roots3/bin"
HOME=$work PATH="$work/userbin:/usr/bin:/bin" DPKG_ADMINDIR=$work/nowhere UPLOAD_SHIM_SETUP_UDEV_ROOT=$work/udev \
  strace -f -v -s 256 -o "$work/trace" -e trace=execve,openat "$setup" status "$roots3/bin" >"$work/out" 2>&1
check "as root: a user's dpkg-query on PATH not run" [ ! -e "$work/ran" ]
check "as root: dpkg-query by its whole path, with PATH and LC_ALL alone" \
  grep -qF 'execve("/usr/bin/dpkg-query", ["/usr/bin/dpkg-query", "-S", "--", "*/avrdude"], ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"]' "$work/trace"
rm -rf "$roots3"
check "as root: the test setting of udev's root not read" bash -c "! grep '^[0-9]* openat' '$work/trace' | grep -qF '$work/udev'"

# A user's link to root's folder found first does not hide root's own path
# to it: root's folder is set up under the path that passes.
plain "$work/shareddata/packages/arduino/tools/avrdude/7.1/bin"
mkdir -p "$work/udata" "$work/rhome/.arduino15"
chown 65534:65534 "$work/udata"
"${user[@]}" ln -s "$work/shareddata/packages" "$work/udata/packages"
ln -s "$work/shareddata/packages" "$work/rhome/.arduino15/packages"
HOME=$work/rhome ARDUINO_DIRECTORIES_DATA=$work/udata PATH=/usr/bin:/bin "$setup" install >"$work/out" 2>&1
check "a user's link found first: root's folder set up under root's path" \
  grep -qxF "set up: $work/rhome/.arduino15/packages/arduino/tools/avrdude/7.1/bin" "$work/out"
check "a user's link found first: not set up under it" bash -c "! grep -qF 'set up: $work/udata' '$work/out'"
check "a user's folder in the search: not searched as root, said so" grep -qxF \
  "upload-shim-setup: not searching $work/udata as root: it is nobody's; name a folder to be told more" "$work/out"

# Root's PATH folder holds the link an IDE's installer leaves, into a user's
# tree; the user re-points her own launcher at a tree of root's that root
# never named. Root's bare install follows it no further than the walk.
plain "$work/rootide/hardware/tools/avr/bin"
: >"$work/rootide/arduino" && chmod 755 "$work/rootide/arduino"
mkdir -p "$work/rootpath" "$work/userlauncher"
chown 65534:65534 "$work/userlauncher"
"${user[@]}" ln -s "$work/rootide/arduino" "$work/userlauncher/arduino"
ln -s "$work/userlauncher/arduino" "$work/rootpath/arduino"
before_ide=$(snapshot "$work/rootide" inodes)
HOME=$work/nohome ARDUINO_DIRECTORIES_DATA='' PATH="$work/rootpath:/usr/bin:/bin" "$setup" install >"$work/out" 2>&1
check "root's launcher through a user's link: not followed, said so" grep -qxF \
  "upload-shim-setup: not following $work/rootpath/arduino as root: $work/userlauncher on the way to it is nobody's; passing it by" "$work/out"
check "root's launcher through a user's link: the tree it leads to left alone" \
  [ "$(snapshot "$work/rootide" inodes)" = "$before_ide" ]
rm "$work/rootpath/arduino" && ln -s "$work/rootide/arduino" "$work/rootpath/arduino"
HOME=$work/nohome ARDUINO_DIRECTORIES_DATA='' PATH="$work/rootpath:/usr/bin:/bin" "$setup" status >"$work/out" 2>&1
check "root's launcher into root's own tree: followed" grep -qF "$work/rootide/hardware/tools/avr/bin: " "$work/out"

# A user's folder first on root's PATH, with a launcher in it: passed by,
# and said so, before root is pointed anywhere else.
mkdir "$work/userpath" && ln -s "$work/rootide/arduino" "$work/userpath/arduino" && chown -R -h 65534:65534 "$work/userpath"
HOME=$work/nohome ARDUINO_DIRECTORIES_DATA='' PATH="$work/userpath:$work/rootpath:/usr/bin:/bin" "$setup" status \
  >"$work/out" 2>&1
check "a user's folder first on root's PATH: passed by in one line" grep -qxF \
  "upload-shim-setup: not following $work/userpath/arduino as root: $work/userpath on the way to it is nobody's; passing it by" "$work/out"
check "a user's folder first on root's PATH: root's own launcher after it followed" \
  grep -qF "$work/rootide/hardware/tools/avr/bin: " "$work/out"

# sudo without -E: root's own HOME, and the user who asked named once.
# (status only reads root's home.)
HOME=$(getent passwd root | cut -d: -f6) SUDO_USER=nobody ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" status \
  >"$work/out" 2>&1
check "through sudo, HOME root's: says to run it without sudo" [ "$(grep -c 'run it without sudo' "$work/out")" = 1 ]
check "through sudo, HOME root's: the line" grep -qxF \
  "upload-shim-setup: run by sudo, this looks in root's home, not nobody's: to set up nobody's IDE folders, run it without sudo" "$work/out"
# Through sudo with a HOME of root's that the caller chose (a test's own):
# that home is meant, and nothing is said of sudo.
HOME=$work/rhome SUDO_USER=nobody ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" status >"$work/out" 2>&1
check "through sudo, a HOME of root's chosen: not said to be root's home" [ "$(grep -c 'run by sudo' "$work/out")" = 0 ]

# Root's record of the folders set up by name is root's: one in a user's
# settings folder (sudo -E keeps XDG_CONFIG_HOME) would name folders for
# root to change. Root does not take it, and keeps its own in a folder of
# root's.
plain "$work/roots4/bin"
plain "$work/roots5/bin"
# A lock file in a folder of root's, where root's runs never make one
# (theirs are in /run): not said to be left by a stopped run of root's,
# which no run of root's would clear.
plain "$work/roots6/bin"
: >"$work/roots6/bin/.upload-shim-setup.lock"
HOME=$work/nohome ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" status "$work/roots6/bin" >"$work/out" 2>&1
check "root, a lock file in its folder: no stopped run's leftover" \
  grep -qxF "$work/roots6/bin: AVRDUDE, not set up; no micronucleus" "$work/out"
mkdir "$work/rhome4"
"$setup" install "$work/roots4/bin" >/dev/null 2>&1
mkdir -p "$work/usettings/upload-shim"
printf '%s\n' "$work/roots4/bin" >"$work/usettings/upload-shim/folders"
chown -R 65534:65534 "$work/usettings"
users_record=$(snapshot "$work/usettings" inodes)
as_root_with_users_settings() {
  XDG_CONFIG_HOME=$work/usettings HOME=$work/rhome4 ARDUINO_DIRECTORIES_DATA='' PATH=/usr/bin:/bin "$setup" "$@" \
    >"$work/out" 2>&1
  without_package_folder "$work/out"
}
as_root_with_users_settings uninstall
check "a user's record: not taken by root's bare uninstall" bash -c "! grep -q 'took the shim out' '$work/out'"
check "a user's record: the folder it names left set up" cmp -s "$work/programs/avrdude" "$work/roots4/bin/avrdude"
as_root_with_users_settings install "$work/roots5/bin"
check "root's record: in root's HOME, root's" \
  [ "$(stat -c %U "$work/rhome4/.config/upload-shim/folders")" = root ] &&
  grep -qxF "$work/roots5/bin" "$work/rhome4/.config/upload-shim/folders"
check "root's record: the user's settings folder unchanged" [ "$(snapshot "$work/usettings" inodes)" = "$users_record" ]
as_root_with_users_settings uninstall
check "root's record: a bare uninstall takes root's folder out" file_is "$work/out" "took the shim out: $work/roots5/bin"

summary "upload-shim-setup as root"
