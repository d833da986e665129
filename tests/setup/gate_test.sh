#!/usr/bin/env bash
# Nothing in the setup program reaches the file system by a path, or starts
# a program, past its one gate: the calls that do are found only in the
# gate's own sources (the gate, the folder, the rules of trust, the
# platform's few facts, dpkg's start), and whom the run is for is decided
# in main alone. Checked first on planted lines, each of which it must find.
#   gate_test.sh SOURCE_DIR
set -uo pipefail
shopt -s nullglob
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

# (the gate's own headers declare what it offers)
gate_sources='^(gate|dir|trust|platform|debian|reading|roots_walk|posix_calls)(_posix|_windows)?\.(cpp|h)$'
by_path='fs::(canonical|weakly_canonical|exists|status|symlink_status|is_directory|is_regular_file|is_symlink|read_symlink|directory_iterator|recursive_directory_iterator|file_size|last_write_time|equivalent)\b|std::(i|o)?fstream\b|\b(fopen|opendir|fdopendir|l?stat|fstatat|open|openat|access|faccessat|readlink|realpath|posix_spawnp?|exec[lv]p?e?|system|popen|read_regular_file|read_roots_file|roots_file_path|open_roots_folder|without_links)\(|make_unique<Dir>|\bDir [a-z_]+\('

# The lines past the gate in the sources of a folder, as FILE:LINE: TEXT.
past_the_gate() {
  local file name
  for file in "$1"/*.cpp "$1"/*.h; do
    name=${file##*/}
    [[ $name =~ $gate_sources ]] && continue
    # Comments say what happens; only code does it.
    sed 's|//.*||' "$file" | grep -nE "$by_path" | sed "s|^|$name:|"
    [ "$name" = main.cpp ] || sed 's|//.*||' "$file" | grep -n 'running_as_root()' | sed "s|^|$name:|"
  done
}

make_work gate
for planted in 'const auto real = fs::canonical(path);' 'std::ifstream in(path);' \
  'for (fs::directory_iterator it(dir), end; it != end; ++it) {' 'if (lstat(path.c_str(), &st) != 0) return;' \
  'const auto bytes = read_regular_file(path);' 'auto d = std::make_unique<Dir>(path);' \
  'posix_spawn(&pid, program, nullptr, nullptr, argv, env);' 'if (running_as_root()) return;'; do
  mkdir -p "$work/planted"
  rm -f "$work/planted"/*
  printf 'void f() {\n  %s\n}\n' "$planted" >"$work/planted/hints.cpp"
  check "found: $planted" [ -n "$(past_the_gate "$work/planted")" ]
done
printf 'void f() {\n  // fs::canonical(path) is not called here\n  const Gate gate(running_as_root());\n}\n' \
  >"$work/planted/main.cpp"
rm -f "$work/planted/hints.cpp"
check "not found: a comment, and main's decision" [ -z "$(past_the_gate "$work/planted")" ]

found=$(past_the_gate "$src")
[ -z "$found" ] || printf 'past the gate:\n%s\n' "$found"
check "the setup program's sources reach the file system only through the gate" [ -z "$found" ]
summary "one gate"
