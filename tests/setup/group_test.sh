#!/usr/bin/env bash
# Two members of a group who share a folder: one member's run never changes
# whose the other's AVRDUDE is (owner, group, mode, times). Where it can
# neither give the file a second name nor copy it as it is, it refuses the
# folder in one line and changes nothing; where it can, uninstall gives the
# folder back as it was. The two members are throwaway ids without accounts.
#   group_test.sh SETUP STAND_IN RACER
set -uo pipefail
setup=$1
stand_in=$2
racer=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

root_with "two members of a group are two users, which only root can be (run the suite as root, as CI does)" setpriv strace

make_work group
chmod 755 "$work"
# The programs where the members reach them too.
mkdir -p "$work/programs"
cp "$setup" "$(dirname "$setup")/avrdude" "$work/programs/"
setup=$work/programs/$(basename "$setup")
export ASAN_OPTIONS=detect_leaks=0
group=4170
alice=4171
bob=4172
as_bob=(setpriv --reuid=$bob --regid=$bob --groups=$group)
# bob's run on a file system without hard links: every link refused as FAT
# refuses it.
no_links=(strace -f -qq -o /dev/null -e trace=link,linkat -e inject=link,linkat:error=EPERM)

# Every name in the folder with its type, modes, owner, group and change
# time, and each file's bytes; with "inodes", also which file each name is.
whose() {
  local inode=
  [ "${2:-}" = inodes ] && inode=' %i'
  (cd "$1" && find . -mindepth 1 -printf "%p %y %m %U %G$inode %T@\n" | LC_ALL=C sort &&
    find . -type f -exec cksum {} + | LC_ALL=C sort)
}

# A folder of the group's (setgid, 2775) holding AVRDUDE as owner:group
# with mode.
#   shared DIR OWNER GROUP MODE
shared() {
  mkdir -p "$1"
  chown "$alice:$group" "$1"
  chmod 2775 "$1"
  real_avrdude "$1/avrdude" "$(basename "$1")"
  chown "$2:$3" "$1/avrdude"
  chmod "$4" "$1/avrdude"
  touch -d @1600000000 "$1/avrdude"
}

run_bob() {
  "${as_bob[@]}" "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
}
status_is() { [ "$(cat "$work/status")" = "$1" ]; }
err_is() { file_is "$work/err" "$1"; }

# Alice's setuid AVRDUDE, which bob may run but not write: the kernel lets
# only its owner give it a second name (protected_hardlinks), and a copy of
# bob's would be bob's.
dir=$work/alices/bin
shared "$dir" $alice $group 4750
before=$(whose "$dir" inodes)
if [ "$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null)" = 1 ]; then
  mkdir -p "$work/bobsettings" && chown $bob "$work/bobsettings"
  XDG_CONFIG_HOME=$work/bobsettings run_bob "$setup" install "$dir"
  check "another member's AVRDUDE, no second name allowed: refused with 1" status_is 1
  # (Found out only at the link, after the folder was written in the record.)
  check "and the folder named is not remembered for it" \
    bash -c "! grep -qxF '$dir' '$work/bobsettings/upload-shim/folders' 2>/dev/null"
  check "in one line that says whose it is and who can do it" \
    err_is "upload-shim-setup: not changing $dir: avrdude there is user $alice's, and this user can neither give it a second name there (the system lets only its owner do that) nor copy it as user $alice's; run this as user $alice"
  check "and nothing in the folder changed hands, nothing left behind" [ "$(whose "$dir" inodes)" = "$before" ]
else
  echo "skipped: the kernel's protected_hardlinks is off here, so any member may give the file a second name"
fi
# Alice's file under a second name in a folder of bob's alone, which alice
# may not change: not "run this as alice", which could not work, but the
# copy of bob's own that can stand there.
if [ "$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null)" = 1 ]; then
  bobs=$work/bobsown/bin
  mkdir -p "$bobs" && chown $bob:$bob "$work/bobsown" "$bobs" && chmod 755 "$bobs"
  ln "$dir/avrdude" "$bobs/avrdude"
  before_bobs=$(whose "$bobs" inodes)
  run_bob "$setup" install "$bobs"
  check "another member's file in this user's own folder: refused with 1" status_is 1
  check "naming the copy of this user's own that can stand there" \
    err_is "upload-shim-setup: not changing $bobs: avrdude there is user $alice's, and this user can neither give it a second name there (the system lets only its owner do that) nor copy it as user $alice's; user $alice may not change this folder, so only a file of this user's can stand there: put a copy of it in its place (cp -p -- $bobs/avrdude $bobs/avrdude.copy && mv -- $bobs/avrdude.copy $bobs/avrdude), then run this again"
  check "and nothing changed" [ "$(whose "$bobs" inodes)" = "$before_bobs" ]
  shown_commands=$(sed -n 's/.*put a copy of it in its place (\(.*\)), then run this again$/\1/p' "$work/err")
  "${as_bob[@]}" bash -c "cd / && $shown_commands"
  run_bob "$setup" install "$bobs"
  check "the commands, typed as shown, let the next run set it up" status_is 0
fi
# The same on a file system without hard links.
run_bob "${no_links[@]}" "$setup" install "$dir"
check "another member's AVRDUDE, no hard links: refused with 1" status_is 1
check "in one line" [ "$(wc -l <"$work/err")" = 1 ]
check "and nothing in the folder changed hands" [ "$(whose "$dir" inodes)" = "$before" ]

# Bob's own AVRDUDE in the group, without hard links: the copy keeps owner,
# group, mode and times, and uninstall gives the folder back as it was (the
# copy in the file's place).
dir=$work/bobs/bin
shared "$dir" $bob $group 2750
before=$(whose "$dir")
run_bob "${no_links[@]}" "$setup" install "$dir"
check "a member's own AVRDUDE copied: set up" status_is 0
check "the copy is the file as it was: owner, group, mode, time" \
  [ "$(stat -c '%u %g %a %Y' "$dir/avrdude_original")" = "$bob $group 2750 1600000000" ]
run_bob "$setup" uninstall "$dir"
check "uninstall exits 0" status_is 0
check "and gives the folder back as it was" [ "$(whose "$dir")" = "$before" ]

# Bob's file in a group he is not in: a copy cannot keep that group.
dir=$work/othergroup/bin
shared "$dir" $bob 4199 0755
before=$(whose "$dir" inodes)
run_bob "${no_links[@]}" "$setup" install "$dir"
check "a group this member is not in, no hard links: refused with 1" status_is 1
check "in one line that names the group" grep -q "^upload-shim-setup: not changing $dir: avrdude there is in group 4199, which this user is not in" "$work/err"
check "and nothing changed" [ "$(whose "$dir" inodes)" = "$before" ]

# A sticky group folder of alice's (3775) whose AVRDUDE is alice's, which
# the group may write: bob could give it a second name, but neither put
# his shim over it nor take the shim out again, since only a name's owner
# may rename it there. Refused before anything changes, naming who can.
dir=$work/sticky/bin
shared "$dir" $alice $group 0775
chmod 3775 "$dir"
as_alice=(setpriv --reuid=$alice --regid=$alice --groups=$group)
as_found=$(whose "$dir")
sticky_refused() {
  local command=$1 before
  before=$(whose "$dir" inodes)
  run_bob "$setup" "$command" "$dir"
  check "a sticky folder, another member's AVRDUDE: $command refused with 1" status_is 1
  check "a sticky folder, another member's AVRDUDE: $command says why in one line, and who can" \
    err_is "upload-shim-setup: not changing $dir: avrdude there is user $alice's, and in this sticky folder only a name's owner may rename or remove it, so this user could not put the shim in front and take it out again; run this as user $alice, whose folder it is"
  check "a sticky folder, another member's AVRDUDE: $command changes nothing" [ "$(whose "$dir" inodes)" = "$before" ]
}
sticky_refused install
# The folder's owner, whose every name there is, sets it up and undoes it;
# the other member's uninstall in between is refused the same way.
"${as_alice[@]}" "$setup" install "$dir" >"$work/out" 2>&1
check "a sticky folder: its owner sets it up" grep -qxF "set up: $dir" "$work/out"
sticky_refused uninstall
"${as_alice[@]}" "$setup" uninstall "$dir" >"$work/out" 2>&1
check "a sticky folder: its owner takes the shim out again" [ "$(whose "$dir")" = "$as_found" ]
# In the same folder, an AVRDUDE of bob's own: his to set up and undo.
dir=$work/sticky2/bin
shared "$dir" $bob $group 0755
chmod 3775 "$dir"
as_found=$(whose "$dir")
run_bob "$setup" install "$dir"
check "a sticky folder, this member's own AVRDUDE: set up" grep -qxF "set up: $dir" "$work/out"
run_bob "$setup" uninstall "$dir"
check "a sticky folder, this member's own AVRDUDE: taken out again" [ "$(whose "$dir")" = "$as_found" ]

# Bob's lock, left in his own folder by a run of his that was killed: his
# status names it, and his uninstall clears it; one that a run holds is
# no leftover.
dir=$work/bobslock/bin
shared "$dir" $bob $group 0755
chown $bob "$dir"
as_found=$(whose "$dir")
"${as_bob[@]}" sh -c "umask 077 && : >'$dir/.upload-shim-setup.lock'"
run_bob "$setup" status "$dir"
check "a lock a killed run left: status names it" grep -qxF \
  "$dir: AVRDUDE, not set up; a run of upload-shim-setup was stopped here and left .upload-shim-setup.lock: install or uninstall finishes it; no micronucleus" "$work/out"
"${as_bob[@]}" flock --no-fork "$dir/.upload-shim-setup.lock" sleep 30 &
holder=$!
for _ in $(seq 100); do "${as_bob[@]}" flock -n "$dir/.upload-shim-setup.lock" true || break; sleep 0.05; done
run_bob "$setup" status "$dir"
check "a lock a run holds: not named" grep -qxF "$dir: AVRDUDE, not set up; no micronucleus" "$work/out"
kill "$holder" && wait "$holder" 2>/dev/null
run_bob "$setup" uninstall "$dir"
check "a lock a killed run left: uninstall clears it" [ "$(whose "$dir")" = "$as_found" ]

# A copy of bob's own, stopped before the shim took its place: the copy's
# mark beside two equal files. It is bob's run to finish; alice's does not
# take bob's mark for one of her runs' (which would have her run read both
# files whole, however large bob made them, each time it came), and
# changes nothing there.
dir=$work/bobscopy/bin
shared "$dir" $bob $group 0755
cp -p "$dir/avrdude" "$dir/avrdude_original"
echo "upload-shim-setup is copying avrdude to avrdude_original." >"$dir/.upload-shim-setup.copying"
chown -h "$bob:$group" "$dir/avrdude_original" "$dir/.upload-shim-setup.copying"
before=$(whose "$dir" inodes)
setpriv --reuid=$alice --regid=$alice --groups=$group "$setup" status "$dir" >"$work/out" 2>"$work/err"
check "another member's stopped copy is not taken for one of this user's runs" \
  grep -qxF "$dir: conflict: avrdude and avrdude_original are both there, and avrdude is not the shim; no micronucleus" "$work/out"
setpriv --reuid=$alice --regid=$alice --groups=$group "$setup" uninstall "$dir" >"$work/out" 2>"$work/err"
check "and this user's uninstall changes nothing there" [ "$(whose "$dir" inodes)" = "$before" ]
run_bob "$setup" status "$dir"
check "the member whose it is sees a stopped run" grep -qF "interrupted: a setup run stopped halfway" "$work/out"
run_bob "$setup" uninstall "$dir"
check "and that member's uninstall finishes it" status_is 0
check "taking the copy and its mark away" [ "$(ls -A "$dir")" = avrdude ]

# Alice's two equal files, and beside them under the copy's mark a second
# name that alice gave a file of bob's (one his run might leave, made
# group-writable): bob's runs do not take it for a mark of theirs, and
# neither call it interrupted nor "finish" alice's pair. Once with the
# mark's own words in bob's file, once with an empty file whose first name
# is gone, as a lock's is when its run ends.
for planted in "the mark's words, its first name there" "empty, its first name gone"; do
  dir=$work/marked/bin
  rm -rf "$work/marked"
  shared "$dir" $alice $group 0755
  cp -p "$dir/avrdude" "$dir/avrdude_original"
  mkdir -p "$work/bobsfiles" && chown $bob:$group "$work/bobsfiles" && chmod 2775 "$work/bobsfiles"
  rm -f "$work/bobsfiles/lock"
  if [ "$planted" = "empty, its first name gone" ]; then
    "${as_bob[@]}" sh -c "umask 002 && : >'$work/bobsfiles/lock'"
  else
    "${as_bob[@]}" sh -c "umask 002 && echo 'upload-shim-setup is copying avrdude to avrdude_original.' >'$work/bobsfiles/lock'"
  fi
  setpriv --reuid=$alice --regid=$alice --groups=$group ln "$work/bobsfiles/lock" "$dir/.upload-shim-setup.copying"
  check "($planted) alice gave bob's file a second name as the mark" [ "$(stat -c %u "$dir/.upload-shim-setup.copying")" = $bob ]
  [ "$planted" = "the mark's words, its first name there" ] || rm "$work/bobsfiles/lock"
  before=$(whose "$dir" inodes)
  run_bob "$setup" status "$dir"
  check "another member's pair beside a file of bob's as the mark ($planted): not interrupted" \
    grep -qF "$dir: conflict: avrdude and avrdude_original are both there, and avrdude is not the shim;" "$work/out"
  run_bob "$setup" install "$dir"
  check "another member's pair beside a file of bob's as the mark ($planted): install refuses it" status_is 1
  check "another member's pair beside a file of bob's as the mark ($planted): nothing changed" [ "$(whose "$dir" inodes)" = "$before" ]
done

# A link that bob put in alice's data folder, which the group may change,
# to a folder of alice's that bob cannot look into: alice's bare run does
# not let bob choose what it changes, and says so in one line.
data=$work/adata/packages/p/tools/avrdude
shared "$data/7.1/bin" $alice $alice 0755
chown -R "$alice:$group" "$work/adata" && chmod 2775 "$data"
mkdir -p -m 700 "$work/aprivate" && shared "$work/aprivate/7.2/bin" $alice $alice 0755
chown -R "$alice:$alice" "$work/aprivate" && chmod 700 "$work/aprivate"
"${as_bob[@]}" ln -s "$work/aprivate/7.2" "$data/7.2"
before=$(whose "$work/aprivate" inodes)
mkdir -p -m 777 "$work/ahome"
HOME=$work/ahome ARDUINO_DIRECTORIES_DATA=$work/adata PATH=/usr/bin:/bin XDG_CONFIG_HOME=$work/ahome/settings \
  setpriv --reuid=$alice --regid=$alice --groups=$group "$setup" install >"$work/out" 2>"$work/err"
without_package_folder "$work/out"
check "another member's link in a group's folder: alice's own folder set up" \
  grep -qxF "set up: $data/7.1/bin" "$work/out"
check "but not the folder bob's link leads to" [ "$(whose "$work/aprivate" inodes)" = "$before" ]
check "and one line says why" \
  err_is "upload-shim-setup: not following $data/7.2: it is a symbolic link of user $bob's, who may aim it anywhere; name the folder it leads to, to act on it"


# What chooses the folders of alice's bare run is alice's own, or root's:
# not a record, a launcher or a data folder that bob put where the group
# may write. Each case is alice's private folder, which bob cannot even look
# into, named by what bob put there.
#   as_alice ENV... COMMAND...
as_alice() {
  env -i HOME="$work/ahome" PATH="${alice_path:-/usr/bin:/bin}" "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
}
alice_run=(setpriv --reuid=$alice --regid=$alice --groups=$group "$setup")
mkdir -p -m 2775 "$work/team" && chown "$alice:$group" "$work/team"
mkdir -p -m 700 "$work/ahome" && chown "$alice:$alice" "$work/ahome"
# A record of bob's in alice's settings folder, which the group may change,
# naming a folder that alice set up by name.
mine=$work/amine/bin
shared "$mine" $alice $alice 0755 && chown -R "$alice:$alice" "$work/amine" && chmod 700 "$work/amine"
as_alice XDG_CONFIG_HOME="$work/ahome/settings" "${alice_run[@]}" install "$mine"
mkdir -p -m 2775 "$work/team/settings" && chown "$alice:$group" "$work/team/settings"
"${as_bob[@]}" mkdir -m 2775 "$work/team/settings/upload-shim"
"${as_bob[@]}" sh -c "printf '%s\n' '$mine' >'$work/team/settings/upload-shim/folders'"
before=$(whose "$mine" inodes)
as_alice XDG_CONFIG_HOME="$work/team/settings" "${alice_run[@]}" uninstall
check "a record that another member could write: alice's bare uninstall leaves the folder it names" \
  [ "$(whose "$mine" inodes)" = "$before" ]
check "and says why" grep -qxF "upload-shim-setup: not reading the record of the folders set up by name ($work/team/settings/upload-shim/folders): $work/team on the way to it may be written to by users other than this user and root; name the folders to act on them" "$work/err"
# The same record in a settings folder of bob's own, which only bob may
# change: bob's, not alice's, to believe.
mkdir -p "$work/bobcfg/upload-shim" && cp "$work/team/settings/upload-shim/folders" "$work/bobcfg/upload-shim/"
chown -R "$bob:$bob" "$work/bobcfg" && chmod -R u=rwX,go=rX "$work/bobcfg"
as_alice XDG_CONFIG_HOME="$work/bobcfg" "${alice_run[@]}" uninstall
check "a record of another user's own: alice's bare uninstall leaves the folder it names" \
  [ "$(whose "$mine" inodes)" = "$before" ]
check "and says why" grep -qxF "upload-shim-setup: not reading the record of the folders set up by name ($work/bobcfg/upload-shim/folders): $work/bobcfg on the way to it is user $bob's; name the folders to act on them" "$work/err"
# bob's link named arduino in a bin folder of the group's on alice's PATH,
# to an IDE 1.x of alice's.
ide=$work/aide
shared "$ide/hardware/tools/avr/bin" $alice $alice 0755 && : >"$ide/arduino"
chown -R "$alice:$alice" "$ide" && chmod 700 "$ide"
"${as_bob[@]}" mkdir -m 2775 "$work/team/bin"
"${as_bob[@]}" ln -s "$ide/arduino" "$work/team/bin/arduino"
before=$(whose "$ide" inodes)
alice_path=$work/team/bin:/usr/bin:/bin as_alice XDG_CONFIG_HOME="$work/ahome/settings" "${alice_run[@]}" install
check "another member's arduino on PATH: alice's bare install leaves the IDE it leads to" \
  [ "$(whose "$ide" inodes)" = "$before" ]
check "and says why" grep -qxF "upload-shim-setup: not following $work/team/bin/arduino: it is a symbolic link of user $bob's, who may aim it anywhere; passing it by" "$work/err"
# bob's link as the data folder alice's IDE is told to use.
adata=$work/adata2
shared "$adata/packages/p/tools/avrdude/7.1/bin" $alice $alice 0755
chown -R "$alice:$alice" "$adata" && chmod 700 "$adata"
"${as_bob[@]}" ln -s "$adata" "$work/team/data"
before=$(whose "$adata" inodes)
as_alice XDG_CONFIG_HOME="$work/ahome/settings" ARDUINO_DIRECTORIES_DATA="$work/team/data" "${alice_run[@]}" install
check "another member's link as the data folder: alice's bare install leaves the folder it leads to" \
  [ "$(whose "$adata" inodes)" = "$before" ]
check "and says why" grep -qxF "upload-shim-setup: not following $work/team/data: it is a symbolic link of user $bob's, who may aim it anywhere; name the folder it leads to, to act on it" "$work/err"

# Alice, who may change the group's folders too, swaps a name in the moment
# between bob's look and his change: the racer holds bob's run still at
# the call and makes alice's change then. Bob's run neither writes into
# her file, nor puts a file over hers, nor follows her link.
#   between [no-links] STEP... -- COMMAND...   (COMMAND run as bob)
between() {
  local steps=()
  while [ "$1" != -- ]; do steps+=("$1") && shift; done
  shift
  "$racer" between "$alice:$alice:$group" "${steps[@]}" -- "${as_bob[@]}" "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
}
mkdir -m 700 "$work/alicekeeps" && chown $alice:$alice "$work/alicekeeps"
dir=$work/race/create/bin
shared "$dir" $bob $group 0755
between "create:.upload-shim-setup.new.avrdude=plant:$work/alicekeeps/planted" -- "$setup" install "$dir"
check "alice's file where bob's run makes its new shim: bob's run never writes into it" \
  file_is "$work/alicekeeps/planted" planted
check "and it makes its own and sets up" status_is 0
check "with every file its own" [ "$(stat -c %u "$dir/avrdude" "$dir/avrdude_original" | sort -u)" = $bob ]
dir=$work/race/rename/bin
shared "$dir" $bob $group 0755
cp -p "$dir/avrdude" "$work/race/avrdude.was"
between no-links "rename:avrdude_original=plant" -- "$setup" install "$dir"
check "alice's file where bob's copy of AVRDUDE is to take its name: kept" file_is "$dir/avrdude_original" planted
check "and bob's AVRDUDE as it was" cmp -s "$dir/avrdude" "$work/race/avrdude.was"
check "and the run failed" status_is 1
dir=$work/race/copy/bin
shared "$dir" $bob $group 0755
between no-links "create:.upload-shim-setup.new.avrdude_original=plant:$work/alicekeeps/planted2" -- "$setup" install "$dir"
check "alice's file where bob's run makes its copy of AVRDUDE: bob's run never writes into it" \
  file_is "$work/alicekeeps/planted2" planted
check "and it makes its own and sets up" status_is 0
dir=$work/race/open/bin
shared "$dir" $bob $group 0755
printf 'private\n' >"$work/race/bobs" && chown $bob:$bob "$work/race/bobs" && chmod 600 "$work/race/bobs"
between no-links create:.upload-shim-setup.copying "open:avrdude=link:$work/race/bobs" -- "$setup" install "$dir"
check "alice's link put in AVRDUDE's place while bob's run copies it: not followed" [ ! -e "$dir/avrdude_original" ]
check "and the run failed" status_is 1
# Bob's lock left by a killed run, swapped for alice's link to a file of
# bob's as his status asks whether a run holds it: not taken for his lock.
dir=$work/race/lock/bin
shared "$dir" $bob $group 0755
"${as_bob[@]}" sh -c "umask 077 && : >'$dir/.upload-shim-setup.lock'"
between open:.upload-shim-setup.lock=link:$work/race/bobs -- "$setup" status "$dir"
check "alice's link swapped in for bob's lock: not named as a lock a stopped run left" \
  grep -qxF "$dir: AVRDUDE, not set up; no micronucleus" "$work/out"

# Alice renames bob's new shim over AVRDUDE just as his run gives AVRDUDE
# its second name, or copies it where there are no hard links: a shim is
# never kept as the real AVRDUDE.
for links in links no-links; do
  dir=$work/race/shim-$links/bin
  shared "$dir" $bob $group 0755
  if [ $links = links ]; then
    steps=(create:.upload-shim-setup.new.avrdude)
  else
    steps=(no-links create:.upload-shim-setup.copying)
  fi
  between "${steps[@]}" open:avrdude=move:.upload-shim-setup.new.avrdude -- "$setup" install "$dir"
  check "($links) bob's new shim renamed over AVRDUDE meanwhile: not kept as the real AVRDUDE" \
    [ ! -e "$dir/avrdude_original" ]
  check "($links) and the run failed" status_is 1
done
# Alice's FIFO swapped in for the second of two empty files of bob's, as
# his status compares them beside his mark: not taken for a copy.
dir=$work/race/fifo/bin
shared "$dir" $bob $group 0755
"${as_bob[@]}" sh -c "cd '$dir' && : >avrdude && : >avrdude_original &&
  echo 'upload-shim-setup is copying avrdude to avrdude_original.' >.upload-shim-setup.copying"
between open:.upload-shim-setup.copying open:avrdude_original=fifo -- "$setup" status "$dir"
check "alice's FIFO swapped in as bob's status compares two files: said, and not taken for a copy" \
  grep -qxF "$dir: cannot make out avrdude_original there: it is no regular file (a device, a FIFO or a socket), so it is not opened" "$work/out"
# Alice's symbolic link as AVRDUDE in the group's folder: the kernel lets
# only its owner give it a second name, and a copy would be bob's link.
if [ "$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null)" = 1 ]; then
  dir=$work/aliceslink/bin
  shared "$dir" $bob $group 0755
  mv "$dir/avrdude" "$dir/avrdude.real" && ln -s avrdude.real "$dir/avrdude" && chown -h $alice:$group "$dir/avrdude"
  before=$(whose "$dir" inodes)
  run_bob "$setup" install "$dir"
  check "another member's link as AVRDUDE: refused with 1" status_is 1
  check "and nothing changed" [ "$(whose "$dir" inodes)" = "$before" ]
fi

summary "group"
