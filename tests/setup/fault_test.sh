#!/usr/bin/env bash
# upload-shim-setup failed or killed at each of its file operations in turn
# (strace fails the Nth call of one system call with EIO, or kills the
# program as it makes it): after every stop the folder has an avrdude that
# runs and relays, a second run finishes the job, and install then uninstall
# still gives the folder back as it was. In three parts, which run side by
# side: install, install where the file system has no hard links, and
# uninstall with the user's own uploader after a stop.
#   fault_test.sh SETUP STAND_IN FAKE_MICRONUCLEUS install|no-links|uninstall
set -uo pipefail
setup=$1
stand_in=$2
uploader=$3
part=$4
shim=$(dirname "$setup")/avrdude
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

make_work faults
export FAKE_MICRONUCLEUS_DEVICE=1
dir="$work/tools folder/bin"
syscalls=(openat write fchmod fsync linkat renameat unlinkat)

fresh() {
  rm -rf "$dir"
  mkdir -p "$dir"
  real_avrdude "$dir/avrdude" real
}
fresh
before=$(snapshot "$dir")

# LeakSanitizer, in a sanitizer build, cannot work under a tracer. (The
# tracer stops the program only at the calls traced, --seccomp-bpf, where
# it fails a call; strace 6.1 delivers no injected signal with it, so a
# kill is traced without it.)
traced() { ASAN_OPTIONS=detect_leaks=0 "$@"; }
filter_for() { [ "${1%%=*}" = signal ] || echo --seccomp-bpf; }

# Fails the Nth call of each system call, then kills the program as it
# makes it, for as long as there is an Nth call, while the command runs; the
# folder is prepared before each run, $after_stop is run after it, and the
# folder is checked as finished after the run that follows. With
# $undo_after_stop, uninstall of a copy of the stopped folder must give
# back the folder as it was before.
after_stop=:
undo_after_stop=
stopped="$work/stopped copy/bin"
mkdir -p "$work/stopped copy"
# ",linkat" to fail every hard link as well, as on a file system without.
no_links=
#   faults NAME PREPARE FINISHED ARGUMENT...
faults() {
  local name=$1 prepare=$2 finished=$3 syscall fault n pid injected=0
  shift 3
  for syscall in "${syscalls[@]}"; do
    for fault in error=EIO signal=KILL; do
      for ((n = 1; ; n++)); do
        $prepare
        # (in a subshell, which keeps the shell's word on the kill to itself)
        (traced strace -f $(filter_for "$fault") -o "$work/trace" -e trace="$syscall$no_links" ${no_links:+-e inject=linkat:error=EXDEV} \
          -e inject="$syscall:$fault:when=$n" "$setup" "$@" \
          >"$work/out" 2>&1 || true) 2>/dev/null
        # (The setup program's own calls alone, the first process traced:
        # the links failed on every run do not count, nor a dpkg-query's.)
        pid=$(head -c 32 "$work/trace" | cut -d' ' -f1)
        grep -E "^$pid " "$work/trace" | grep -vE "^[0-9]+ ${no_links:+linkat}\\(" | grep -qE 'INJECTED|killed by SIGKILL' || break
        injected=$((injected + 1))
        $after_stop
        local what="$name, $syscall call $n ($fault)"
        check "$what: avrdude still runs" runs
        if [ -n "$undo_after_stop" ]; then
          # Uninstall instead, on a copy of the stopped folder: it was as
          # before, whatever the stop left.
          rm -rf "$stopped" && cp -a "$dir" "$stopped"
          "$setup" status "$stopped" >"$work/stopped-status" 2>&1
          if [ -n "$(find "$stopped" -name '.upload-shim-setup*')" ]; then
            check "$what: status names what the stop left" grep -qE 'stopped|interrupted|set up: ' "$work/stopped-status"
          fi
          "$setup" uninstall "$stopped" >/dev/null 2>&1
          check "$what: or uninstall gives the folder back as it was" [ "$(snapshot "$stopped")" = "$before" ]
        fi
        "$setup" "$@" >"$work/out" 2>&1
        check "$what: a second run exits 0" [ $? = 0 ]
        check "$what: and finishes the job" $finished
      done
    done
  done
  echo "$name: stopped at $injected points"
  check "$name: stopped somewhere" [ "$injected" -gt 0 ]
}

# avrdude runs the real AVRDUDE, through the shim or without it.
runs() {
  rm -f "$STAND_IN_RECORD"
  local out
  out=$("$dir/avrdude" -v) && [ "${out##*$'\n'}" = "stand-in ran" ] &&
    [ "$(tr '\0' '|' <"$STAND_IN_RECORD")" = "$dir/avrdude|-v|" ] &&
    { [ "$out" = "stand-in ran" ] || [ "$out" = $'Running AVRDUDE...\nstand-in ran' ]; }
}

# The record of folders named, and where the locks are: a user's in the
# folder, root's in a folder of root's, named by the folder's device and
# inode.
record=$XDG_CONFIG_HOME/upload-shim/folders
lock_of() {
  if [ "$(id -u)" = 0 ]; then echo "/run/upload-shim-setup/$(stat -c '%d-%i' "$1").lock"; else echo "$1/.upload-shim-setup.lock"; fi
}
# Whether the record names the folder (or, with "not", does not), and no
# lock is left, neither the folder's nor the record's.
kept() {
  if [ "${1:-}" = not ]; then ! grep -qsxF "$dir" "$record"; else grep -qxF "$dir" "$record"; fi &&
    [ ! -e "$(lock_of "$dir")" ] && { [ ! -d "${record%/*}" ] || [ ! -e "$(lock_of "${record%/*}")" ]; }
}
# Set up and remembered, and uninstall then gives the folder back as it was
# and forgets it.
set_up() {
  cmp -s "$shim" "$dir/avrdude" && cmp -s "$uploader" "$dir/micronucleus" && relays "$dir" && diverts "$dir" &&
    [ -z "$(find "$dir" -name '.upload-shim-setup.new.*')" ] && kept &&
    "$setup" uninstall "$dir" >/dev/null && [ "$(snapshot "$dir")" = "$before" ] && kept not
}
as_before() { [ "$(snapshot "$dir")" = "$before" ] && kept not; }
installed() {
  fresh
  "$setup" install --uploader "$uploader" "$dir" >/dev/null
}

if [ "$part" = install ]; then
  # The lock file, removed last, cannot be removed: the run is not done.
  fresh
  # (Root's is kept in a folder of root's, named by the folder's device and inode.)
  lock=.upload-shim-setup.lock
  [ "$(id -u)" != 0 ] || lock=$(stat -c '%d-%i' "$dir").lock
  traced strace -f --seccomp-bpf -o "$work/trace" -P "$dir/$lock" -P "$lock" -e trace=unlinkat,unlink \
    -e inject=unlinkat:error=EIO "$setup" install --uploader "$uploader" "$dir" >"$work/out" 2>&1
  check "the lock not removed: install exits 1" [ $? = 1 ]
  check "the lock not removed: one line that says so" \
    bash -c "[ \"\$(wc -l <'$work/out')\" = 1 ] && grep -q 'could not finish .*cannot remove the lock: Input/output error.*run this again to finish' '$work/out'"
  "$setup" install --uploader "$uploader" "$dir" >"$work/out" 2>&1
  check "the lock not removed: a second run exits 0" [ $? = 0 ]
  check "the lock not removed: and leaves no lock" [ ! -e "$dir/$lock" ]
  check "the lock not removed: set up" set_up
  # Two folders named, the run killed at each call that changes a folder or
  # the record: each folder it changed is in the record already, for the
  # bare commands to find.
  second="$work/second folder/bin"
  settings=$work/settings
  two_fresh() {
    fresh
    rm -rf "$second" "$settings" && mkdir -p "$second" && real_avrdude "$second/avrdude" real
  }
  two_fresh
  # (A user's lock in the folder is no change: the next run there takes it.)
  unlocked_snapshot() { snapshot "$1" | grep -v 'upload-shim-setup\.lock'; }
  first_before=$(unlocked_snapshot "$dir")
  second_before=$(unlocked_snapshot "$second")
  kills=0
  for syscall in renameat linkat openat; do
    for ((n = 1; ; n++)); do
      two_fresh
      (XDG_CONFIG_HOME=$settings traced strace -f $(filter_for signal=KILL) -o "$work/trace" -e trace="$syscall" \
        -e inject="$syscall:signal=KILL:when=$n" "$setup" install --uploader "$uploader" "$dir" "$second" \
        >"$work/out" 2>&1 || true) 2>/dev/null
      grep -q 'killed by SIGKILL' "$work/trace" || break
      kills=$((kills + 1))
      for folder in "$dir" "$second"; do
        [ "$folder" = "$dir" ] && was=$first_before || was=$second_before
        [ "$(unlocked_snapshot "$folder")" = "$was" ] && continue
        check "two folders named, killed at $syscall call $n: $folder changed, and remembered" \
          grep -qxF "$folder" "$settings/upload-shim/folders"
      done
    done
  done
  check "two folders named: killed somewhere" [ "$kills" -gt 0 ]
  undo_after_stop=1
  faults install fresh set_up install --uploader "$uploader" "$dir"
  summary "upload-shim-setup stopped midway: install"
  exit
fi

if [ "$part" = no-links ]; then
# Where the file system has no hard links, the real AVRDUDE is copied.
fresh
traced strace -f --seccomp-bpf -o "$work/trace" -e trace=linkat -e inject=linkat:error=EXDEV "$setup" install --uploader "$uploader" "$dir" \
  >"$work/out" 2>&1
check "without hard links: install exits 0" [ $? = 0 ]
check "without hard links: the link was refused" grep -q INJECTED "$work/trace"
check "without hard links: set up all the same" set_up
# And stopped at each step of the copy: the half-made copy is never taken
# for the user's own pair of files.
all_syscalls=("${syscalls[@]}")
syscalls=(openat write fchmod fsync renameat renameat2 unlinkat)
no_links=,linkat
undo_after_stop=1
faults "install without hard links" fresh set_up install --uploader "$uploader" "$dir"
summary "upload-shim-setup stopped midway: install without hard links"
exit
fi

faults uninstall installed as_before uninstall "$dir"

# A run stopped before its uploader got its name, and then the user's own
# micronucleus put there: neither the next install nor uninstall takes it.
printf 'the user s own uploader\n' >"$work/own-uploader"
chmod 755 "$work/own-uploader"
put_own=0
users_own() {
  put_own=0
  [ -e "$dir/micronucleus" ] || { cp "$work/own-uploader" "$dir/micronucleus" && put_own=1; }
}
own_kept() {
  if [ "$put_own" = 1 ]; then
    cmp -s "$work/own-uploader" "$dir/micronucleus" && "$setup" uninstall "$dir" >/dev/null &&
      cmp -s "$work/own-uploader" "$dir/micronucleus"
  else
    "$setup" uninstall "$dir" >/dev/null && [ ! -e "$dir/micronucleus" ]
  fi && [ "$(tail -c 4 "$dir/avrdude")" = real ]
}
# (The stops that matter here fall between the renames that give the record
# and the uploader their names.)
after_stop=users_own
all_syscalls=("${syscalls[@]}")
syscalls=(fsync rename)
faults "install --uploader, then the user's own" fresh own_kept install --uploader "$uploader" "$dir"
syscalls=("${all_syscalls[@]}")
after_stop=:
summary "upload-shim-setup stopped midway: uninstall"
