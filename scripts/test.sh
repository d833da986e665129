#!/usr/bin/env bash
# The whole test suite, on a sanitizer build with warnings as errors. Installs
# the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
as_the_checkouts_owner
need_packages "${build_packages[@]}" "${board_packages[@]}" valgrind strace clang-format clang-tidy cppcheck
status=0
failed=build/ci/Testing/Temporary/LastTestsFailed.log
rm -f "$failed"
cmake --workflow --preset ci || status=$?
# What was skipped and what it would need: ctest says only that it was.
grep -h '^skipped' build/ci/Testing/Temporary/LastTest.log 2>/dev/null | LC_ALL=C sort -u || true
# The last line says what failed, if anything did.
if [ "$status" = 0 ]; then
  echo "The whole suite passed."
elif [ -s "$failed" ]; then
  echo "FAILED: $(cut -d: -f2- "$failed" | tr '\n' ' ')(their output: build/ci/Testing/Temporary/LastTest.log)"
else
  echo "FAILED: the build, before any test ran (its output above)"
fi
exit "$status"
