# Cross build with Debian's arm-linux-gnueabihf compilers (g++-arm-linux-gnueabihf), for Debian's
# armhf architecture. The tests run the result under qemu-user
# (qemu-user-static), which needs no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static REQUIRED)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(UPLOAD_SHIM_ELF_MACHINE ARM)
