# Runs one build of the sample program in DOSBox twice: as built, when it
# must stop with run-time error 200 and error level 200, and as slowtick
# repairs a copy, when it must run to its end with error level 0. SLOWTICK is
# the build for this machine, which repairs the copy before DOSBox starts;
# or SLOWTICK.EXE, the DOS build, which repairs it inside the same DOSBox.
#
# cmake -DDOSBOX=... -DSLOWTICK=... -DPROGRAM=X.COM -DWORK_DIR=... \
#       -DREPAIRED_RESULT=regex -P dosbox_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/dosbox_session.cmake)

set(drive ${WORK_DIR}/drive)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${drive})
file(COPY_FILE ${PROGRAM} ${drive}/BROKEN.COM)
file(COPY_FILE ${PROGRAM} ${drive}/REPAIRED.COM)

get_filename_component(slowtick_name ${SLOWTICK} NAME)
set(in_dos FALSE)
if(slowtick_name STREQUAL "SLOWTICK.EXE")
  set(in_dos TRUE)
  file(COPY_FILE ${SLOWTICK} ${drive}/SLOWTICK.EXE)
else()
  execute_process(COMMAND ${SLOWTICK} ${drive}/REPAIRED.COM
                  RESULT_VARIABLE status OUTPUT_VARIABLE report)
  check_repair("${report}" "${status}")
endif()

set(lines "")
append_dos_run(lines BROKEN.COM)
if(in_dos)
  string(APPEND lines "SLOWTICK.EXE REPAIRED.COM > REPAIR.TXT\r\n"
    "IF NOT ERRORLEVEL 1 ECHO Error level 0>> REPAIR.TXT\r\n")
endif()
append_dos_run(lines REPAIRED.COM)
run_dos_session(${WORK_DIR} "${lines}")

foreach(program BROKEN REPAIR REPAIRED)
  read_dos_output(${program} ${drive} ${program})
endforeach()
if(in_dos)
  string(FIND "${REPAIR}" "\nError level 0\n" level_at)
  if(level_at EQUAL -1)
    set(status "not 0")
  else()
    set(status 0)
  endif()
  check_repair("${REPAIR}" "${status}")
endif()
if(NOT BROKEN STREQUAL "Runtime error 200\nError level 200\n")
  message(FATAL_ERROR "The unrepaired program did not stop with run-time error 200:\n${BROKEN}")
endif()
if(NOT REPAIRED MATCHES
   "^Delay loop passes per millisecond: ${REPAIRED_RESULT}\nError level 0\n$")
  message(FATAL_ERROR "The repaired program did not run to its end:\n${REPAIRED}")
endif()
message(STATUS "Repaired: ${REPAIRED}")
