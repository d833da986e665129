#!/usr/bin/env bash
# Every download made on a fresh Debian 12 by scripts/make-download.sh alone:
# for each preset a minimal root of its own, an ordinary user with sudo, this
# commit unpacked in a home no one else may enter (what the preset needs
# installed by the script itself, no emulator among it). Where this checkout has built the
# same preset, the archive must be the same bytes. Run as root, from the
# source:
#   tests/package/fresh_downloads_check.sh [PRESET...]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release arm64 armhf windows macos)
user=newcomer
. "$src/tests/package/fresh_root.sh"
trap cleanup EXIT

status=0
for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "##### $preset"
  fresh_root
  if ! chroot "$root" su - "$user" -c "cd upload-shim && scripts/make-download.sh $preset" >"$root/tmp/$preset.log" 2>&1; then
    tail -30 "$root/tmp/$preset.log"
    echo "FAILED: $preset: make-download.sh on a fresh Debian 12"
    status=1
    cleanup
    continue
  fi
  sums="$root/home/$user/upload-shim/build/$preset/SHA256SUMS"
  if [ ! -s "$sums" ]; then
    echo "FAILED: $preset: no SHA256SUMS"
    status=1
  elif [ -f "$src/build/$preset/SHA256SUMS" ] && ! cmp -s "$sums" "$src/build/$preset/SHA256SUMS"; then
    echo "FAILED: $preset: not the bytes this checkout built"
    echo "  expected: $(cat "$src/build/$preset/SHA256SUMS")"
    echo "  came:     $(cat "$sums")"
    status=1
  else
    echo "ok: $preset in $((SECONDS - start)) s, from a fresh root: $(cat "$sums")"
  fi
  cleanup
done
[ "$status" = 0 ] && echo "fresh downloads check: passed"
exit "$status"
