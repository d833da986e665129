# clang-format, clang-tidy and cppcheck over the sources, as tests. Included by
# CMakeLists.txt.
find_program(CLANG_FORMAT clang-format)
find_program(CLANG_TIDY clang-tidy)
find_program(CPPCHECK cppcheck)
file(GLOB cxx_sources CONFIGURE_DEPENDS src/*/*.cpp src/setup/*/*.cpp tests/*.cpp tests/shim/*.cpp tests/setup/*/*.cpp
     bench/*.cpp)
# The Windows sources are checked by their compiler only: this machine's
# tools lack the Windows headers.
list(FILTER cxx_sources EXCLUDE REGEX "_windows\\.cpp$")
if(TARGET avrdude_tests)
  list(APPEND cxx_sources ${PROJECT_SOURCE_DIR}/tests/board/avrdude_test.cpp)
endif()
if(CLANG_FORMAT)
  file(GLOB format_sources CONFIGURE_DEPENDS src/*/*.cpp src/*/*.h src/setup/*/*.cpp src/setup/*/*.h tests/*.cpp tests/*.h
       tests/shim/*.cpp tests/setup/*/*.cpp tests/board/*.cpp tests/board/*.c tests/windows/*.cpp
       bench/*.cpp bench/*.c)
  add_test(NAME Lint.ClangFormat COMMAND ${CLANG_FORMAT} --dry-run --Werror ${format_sources})
else()
  missing_tool_test(Lint.ClangFormat clang-format)
endif()
if(CLANG_TIDY)
  set(lint_database ${PROJECT_BINARY_DIR}/lint)
  add_test(NAME Lint.Database
    COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_BINARY_DIR}/compile_commands.json -DTO=${lint_database}
            -P ${PROJECT_SOURCE_DIR}/cmake/lint-database.cmake)
  set_tests_properties(Lint.Database PROPERTIES FIXTURES_SETUP lint_database)
  file(MAKE_DIRECTORY ${lint_database})
  foreach(source ${cxx_sources})
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME Lint.ClangTidy.${name} COMMAND ${CLANG_TIDY} -p ${lint_database} --quiet ${source})
    set_tests_properties(Lint.ClangTidy.${name} PROPERTIES FIXTURES_REQUIRED lint_database)
  endforeach()
else()
  missing_tool_test(Lint.ClangTidy clang-tidy)
endif()
if(CPPCHECK)
  add_test(NAME Lint.Cppcheck
    COMMAND ${CPPCHECK} --enable=warning,style,performance,portability --std=c++17 --library=googletest
            --library=posix --suppress=useStlAlgorithm --error-exitcode=1 --inline-suppr --quiet
            -I ${PROJECT_SOURCE_DIR}/tests -I ${PROJECT_SOURCE_DIR}/src/common -I ${PROJECT_SOURCE_DIR}/src/setup ${PROJECT_SOURCE_DIR}/src
            ${PROJECT_SOURCE_DIR}/tests
            ${PROJECT_SOURCE_DIR}/bench)
else()
  missing_tool_test(Lint.Cppcheck cppcheck)
endif()
# The setup program reaches the file system by a path only through its gate.
add_test(NAME Lint.OneGate COMMAND ${PROJECT_SOURCE_DIR}/tests/setup/gate_test.sh ${PROJECT_SOURCE_DIR}/src/setup)
# Its three layers include only downward.
add_test(NAME Lint.Layers COMMAND ${PROJECT_SOURCE_DIR}/tests/setup/layers_test.sh ${PROJECT_SOURCE_DIR}/src)
