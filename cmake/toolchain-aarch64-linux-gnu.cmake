# Cross build with Debian's aarch64-linux-gnu compilers (g++-aarch64-linux-gnu), for Debian's
# arm64 architecture. The tests run the result under qemu-user
# (qemu-user-static), which needs no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static REQUIRED)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(UPLOAD_SHIM_ELF_MACHINE AArch64)
