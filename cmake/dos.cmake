# Builds SLOWTICK.EXE for DOS, alone:
#   cmake -S . -B build-dos --toolchain cmake/dos.cmake && cmake --build build-dos
# The normal build runs such a build of its own when these tools are there.
#
# Debian's clang 14 and lld are enough: 32-bit x86 code for real mode (-m16,
# which needs a 386 or later), freestanding, linked into a flat image. The
# header-only parts of libstdc++ (<span>, <array>, <algorithm>) come from
# g++-multilib's 32-bit headers. The code neither throws nor allocates, and
# links with no library at all: dos_start.S has the few string functions
# that the compiler calls.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(SLOWTICK_DOS ON)

find_program(SLOWTICK_DOS_CLANG NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${SLOWTICK_DOS_CLANG})
set(CMAKE_ASM_COMPILER ${SLOWTICK_DOS_CLANG})
set(CMAKE_CXX_COMPILER_TARGET i386-linux-gnu)
set(CMAKE_ASM_COMPILER_TARGET i386-linux-gnu)

# Arguments in registers (-mregparm=3): in 16-bit code each 32-bit push
# and stack load carries prefixes, and registers make the program 1.8 KiB
# smaller. dos_start.S's string functions take theirs the same way.
set(dos_flags "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -mregparm=3")
set(CMAKE_CXX_FLAGS_INIT "${dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "${dos_flags}")
# The image is small before it is fast: it must fit into 64 KiB with its data.
# As cache entries, since the compiler's defaults would add -O3 behind an
# _INIT value. At -O0 the program does not fit, so Debug is -Oz with
# assertions on and debug information (which the flat image leaves out).
# -Oz pays with the optimisation across files (src/dos/CMakeLists.txt):
# without it, -Oz made the program 748 bytes larger than -Os; with it, 1.3
# KiB smaller.
foreach(lang IN ITEMS CXX ASM)
  set(CMAKE_${lang}_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "Flags of a DOS Release build")
  set(CMAKE_${lang}_FLAGS_DEBUG "-Oz -g" CACHE STRING "Flags of a DOS Debug build")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -fuse-ld=lld -Wl,--oformat=binary")
# A test program cannot be linked without the start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
