#!/usr/bin/env bash
# Nothing in the setup program reaches the file system by a path, or starts
# a program, past its one gate: the calls that do are found only in its
# file-system layer (the folder filesystem/: the gate, the folder, root's
# walk, the rules of trust, the platform's few facts, dpkg's start), and
# whom the run is for is decided in main alone. Checked first on planted
# lines, each of which it must find.
#   gate_test.sh SOURCE_DIR
set -uo pipefail
shopt -s nullglob
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

by_path='fs::(canonical|weakly_canonical|exists|status|symlink_status|is_directory|is_regular_file|is_symlink|read_symlink|directory_iterator|recursive_directory_iterator|file_size|last_write_time|equivalent)\b|std::(i|o)?fstream\b|\b(fopen|opendir|fdopendir|l?stat|fstatat|open|openat|access|faccessat|readlink|realpath|posix_spawnp?|exec[lv]p?e?|system|popen|read_regular_file|read_safe_file|safe_file_path|open_safe_folder|without_links)\(|make_unique<Dir>|\bDir [a-z_]+\('

# The lines past the gate in the layers above the file system's, as
# LAYER/FILE:LINE: TEXT.
past_the_gate() {
  local file name
  for file in "$1"/*/*.cpp "$1"/*/*.h; do
    name=${file#"$1"/}
    [[ $name == filesystem/* ]] && continue
    # Comments say what happens; only code does it.
    sed 's|//.*||' "$file" | grep -nE "$by_path" | sed "s|^|$name:|"
    [ "$name" = command/main.cpp ] || sed 's|//.*||' "$file" | grep -n 'running_as_root()' | sed "s|^|$name:|"
  done
}

make_work gate
for planted in 'const auto real = fs::canonical(path);' 'std::ifstream in(path);' \
  'for (fs::directory_iterator it(dir), end; it != end; ++it) {' 'if (lstat(path.c_str(), &st) != 0) return;' \
  'const auto bytes = read_regular_file(path);' 'auto d = std::make_unique<Dir>(path);' \
  'posix_spawn(&pid, program, nullptr, nullptr, argv, env);' 'if (running_as_root()) return;'; do
  rm -rf "$work/planted"
  mkdir -p "$work/planted/folders"
  printf 'void f() {\n  %s\n}\n' "$planted" >"$work/planted/folders/survey.cpp"
  check "found: $planted" [ -n "$(past_the_gate "$work/planted")" ]
done
rm -rf "$work/planted"
mkdir -p "$work/planted/command" "$work/planted/filesystem"
printf 'void f() {\n  // fs::canonical(path) is not called here\n  const Gate gate(running_as_root());\n}\n' \
  >"$work/planted/command/main.cpp"
printf 'int f() {\n  return open(path, O_RDONLY);\n}\n' >"$work/planted/filesystem/dir_posix.cpp"
check "not found: a comment, main's decision, the gate's own calls" [ -z "$(past_the_gate "$work/planted")" ]

found=$(past_the_gate "$src")
[ -z "$found" ] || printf 'past the gate:\n%s\n' "$found"
check "the setup program's sources reach the file system only through the gate" [ -z "$found" ]
summary "one gate"
