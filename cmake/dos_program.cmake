# SLOWTICK.EXE: the engine and its dialogue with DOS's own start-up, console
# and file layer. Included by the top-level CMakeLists.txt in a build with
# the toolchain in dos.cmake.
enable_language(ASM)

# The whole program shares one 64 KiB segment with its window.
target_compile_definitions(slowtick_engine PUBLIC SLOWTICK_MAX_BLOCK_SIZE=32768)

add_executable(slowtick_dos src/dos_start.S src/main_dos.cc src/target_file_dos.cc)
target_link_libraries(slowtick_dos PRIVATE slowtick_engine slowtick_warnings)
target_compile_definitions(slowtick_dos PRIVATE SLOWTICK_DOS)
# DOS loads a file without the MZ signature as a .COM image whatever its
# name, so the flat image is SLOWTICK.EXE, as the usage line names it; an MZ
# header would only add relocations that a single segment does not need.
set_target_properties(slowtick_dos PROPERTIES OUTPUT_NAME SLOWTICK SUFFIX .EXE
                      LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/dos.ld)
target_link_options(slowtick_dos PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/src/dos.ld)
