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

# zlib for the target: Debian's multiarch package (zlib1g-dev:arm64,
# zlib1g-dev:i386), unpacked under SLOWTICK_ZLIB_ROOT (.ci/run does so) or
# installed (the root folder), puts it in usr/lib/MULTIARCH, not under
# /usr/TRIPLET. Linked statically, so that qemu-user needs no library of it;
# its two headers, the same on every architecture, are copied, since
# /usr/include itself would give the cross compiler this machine's.
if(NOT SLOWTICK_MULTIARCH)
  set(SLOWTICK_MULTIARCH ${SLOWTICK_TRIPLET})
endif()
set(zlib_root "${SLOWTICK_ZLIB_ROOT}")
if(EXISTS ${zlib_root}/usr/lib/${SLOWTICK_MULTIARCH}/libz.a)
  file(COPY ${zlib_root}/usr/include/zlib.h ${zlib_root}/usr/include/zconf.h
       DESTINATION ${CMAKE_BINARY_DIR}/zlib-include)
  set(ZLIB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/zlib-include CACHE PATH "zlib's headers")
  set(ZLIB_LIBRARY ${zlib_root}/usr/lib/${SLOWTICK_MULTIARCH}/libz.a
      CACHE FILEPATH "zlib for the target")
endif()

find_program(SLOWTICK_QEMU ${SLOWTICK_QEMU_NAME} REQUIRED)
