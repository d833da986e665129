#!/usr/bin/env bash
# The whole test suite, on a sanitizer build with warnings as errors. Installs
# the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages "${build_packages[@]}" "${board_packages[@]}" valgrind strace clang-format clang-tidy cppcheck
cmake --workflow --preset ci
