#!/usr/bin/env bash
# One commit's downloads are the same bytes wherever and whenever they are
# made: each preset's archive, made again by make-download.sh alone in a
# second clone (another folder, a space in its path, another umask, later),
# against the one this checkout's build folder holds, by SHA256SUMS.
#   reproducible_check.sh PRESET...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
other="$work/second clone"
git clone -q "$root" "$other"
status=0
for preset in "$@"; do
  start=$SECONDS
  if ! (cd "$other" && umask 077 && scripts/make-download.sh "$preset") >"$work/$preset.log" 2>&1; then
    cat "$work/$preset.log"
    echo "FAILED: $preset: make-download.sh in a second clone" >&2
    status=1
    continue
  fi
  if cmp -s "$root/build/$preset/SHA256SUMS" "$other/build/$preset/SHA256SUMS"; then
    echo "ok: $preset: the same bytes from a second clone ($((SECONDS - start)) s): $(cat "$other/build/$preset/SHA256SUMS")"
  else
    echo "FAILED: $preset: the archives differ" >&2
    echo "  expected (this build): $(cat "$root/build/$preset/SHA256SUMS" 2>&1)" >&2
    echo "  came (a second clone): $(cat "$other/build/$preset/SHA256SUMS")" >&2
    status=1
  fi
done
exit "$status"
