# The compile database that clang-tidy reads: each source once for every
# build of it that its own text tells apart. A source built into several
# targets (the program, the tests' library, the dynamic shim) appears once
# per target in the build's database, and clang-tidy checks every entry it
# finds for a file: the same code, checked again for nothing. A variant is
# kept where the source itself tests a macro of the project's that the
# variant sets (the macOS start, the macOS places).
#   cmake -DFROM=build/compile_commands.json -DTO=dir -P lint-database.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${FROM}" database)
string(JSON count LENGTH "${database}")
set(kept "[]")
set(seen "")
set(n 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON entry GET "${database}" ${i})
  string(JSON source GET "${entry}" file)
  string(JSON command GET "${entry}" command)
  file(READ "${source}" text)
  string(REGEX MATCHALL "-DUPLOAD_SHIM_[A-Z_]+" defines "${command}")
  set(key "${source}")
  foreach(define ${defines})
    string(SUBSTRING "${define}" 2 -1 macro)
    string(FIND "${text}" "${macro}" at)
    if(NOT at EQUAL -1)
      string(APPEND key " ${macro}")
    endif()
  endforeach()
  string(MD5 key "${key}")
  if(NOT key IN_LIST seen)
    list(APPEND seen "${key}")
    string(JSON kept SET "${kept}" ${n} "${entry}")
    math(EXPR n "${n} + 1")
  endif()
endforeach()
file(WRITE "${TO}/compile_commands.json" "${kept}\n")
