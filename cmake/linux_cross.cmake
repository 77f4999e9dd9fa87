# What the toolchains for other Linux processors share: Debian's cross
# compiler for SLOWTICK_TRIPLET with its libraries and headers in
# /usr/SLOWTICK_TRIPLET, and SLOWTICK_QEMU, the qemu-user program (package
# qemu-user) that runs what the build makes, so that ctest and GoogleTest's
# discovery run the tests as on the target. The toolchain file that includes
# this sets SLOWTICK_TRIPLET and SLOWTICK_QEMU_NAME first, and then
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SLOWTICK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SLOWTICK_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SLOWTICK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise offer this machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SLOWTICK_TRIPLET}/pkgconfig)

find_program(SLOWTICK_QEMU ${SLOWTICK_QEMU_NAME} REQUIRED)
