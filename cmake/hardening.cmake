# slowtick_hardening: the flags that Linux distributions build what they ship
# with, as Debian's dpkg-buildflags gives them with all hardening on; the
# build folder's path stays out of the program even where it carries debug
# information. Elsewhere it is empty. Every shipped library links it.
add_library(slowtick_hardening INTERFACE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_compile_options(slowtick_hardening INTERFACE
    -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
    $<$<IN_LIST:${CMAKE_SYSTEM_PROCESSOR},x86_64;i686;i386>:-fcf-protection>)
  # The checked functions need the optimiser, which Debug builds go without.
  target_compile_definitions(slowtick_hardening INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(slowtick_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
