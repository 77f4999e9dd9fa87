# The program as the tests start it: the build itself, or, where the tests
# run under an emulator (a cross build), a script that starts it under the
# same emulator, since this machine cannot run the target's programs by
# itself. Sets SLOWTICK_TESTED_PROGRAM.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(SLOWTICK_TESTED_PROGRAM $<TARGET_FILE:slowtick>)
  return()
endif()
set(SLOWTICK_TESTED_PROGRAM ${CMAKE_BINARY_DIR}/slowtick-emulated)
set(command "")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ITEMS $<TARGET_FILE:slowtick>)
  string(APPEND command " '${word}'")
endforeach()
file(GENERATE OUTPUT ${SLOWTICK_TESTED_PROGRAM} CONTENT "#!/bin/sh\nexec${command} \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
