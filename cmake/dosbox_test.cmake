# Runs one build of the sample program in DOSBox twice: as built, when it
# must stop with run-time error 200 and error level 200, and as slowtick
# repairs a copy, when it must run to its end with error level 0. SLOWTICK is
# the build for this machine, which repairs the copy before DOSBox starts;
# or SLOWTICK.EXE, the DOS build, which repairs it inside the same DOSBox.
#
# cmake -DDOSBOX=... -DSLOWTICK=... -DPROGRAM=X.COM -DWORK_DIR=... \
#       -DREPAIRED_RESULT=regex -P dosbox_test.cmake

set(drive ${WORK_DIR}/drive)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${drive} ${WORK_DIR}/home)
file(COPY_FILE ${PROGRAM} ${drive}/BROKEN.COM)
file(COPY_FILE ${PROGRAM} ${drive}/REPAIRED.COM)

# Says whether `report` is that of one repaired fragment, with exit status 0.
function(check_repair report status)
  string(REGEX MATCHALL "Code fragment found at offset [0-9]+" finds "${report}")
  list(LENGTH finds find_count)
  if(NOT status EQUAL 0 OR NOT find_count EQUAL 1)
    message(FATAL_ERROR "slowtick did not repair exactly one fragment (exit ${status}):\n${report}")
  endif()
endfunction()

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

file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/dosbox_fast.conf ${WORK_DIR}/dosbox.conf)

# DOSBox ends with status 0 whatever the program did, so the batch file
# writes each error level into the program's output.
set(lines "")
foreach(program BROKEN REPAIRED)
  if(in_dos AND program STREQUAL "REPAIRED")
    string(APPEND lines "SLOWTICK.EXE REPAIRED.COM > REPAIR.TXT\r\n"
      "IF NOT ERRORLEVEL 1 ECHO Error level 0>> REPAIR.TXT\r\n")
  endif()
  string(APPEND lines
    "${program}.COM > ${program}.TXT\r\n"
    "IF ERRORLEVEL 200 IF NOT ERRORLEVEL 201 ECHO Error level 200>> ${program}.TXT\r\n"
    "IF NOT ERRORLEVEL 1 ECHO Error level 0>> ${program}.TXT\r\n")
endforeach()
file(WRITE ${drive}/RUN.BAT "${lines}EXIT\r\n")

set(ENV{HOME} ${WORK_DIR}/home)
set(ENV{SDL_VIDEODRIVER} dummy)
set(ENV{SDL_AUDIODRIVER} dummy)
# DOSBox never ends by itself when a program hangs.
execute_process(
  COMMAND ${DOSBOX} -conf ${WORK_DIR}/dosbox.conf -c "mount c \"${drive}\"" -c "c:" -c "RUN.BAT"
  TIMEOUT 60
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DOSBox did not end normally (${status}):\n${log}")
endif()

foreach(program BROKEN REPAIR REPAIRED)
  if(EXISTS ${drive}/${program}.TXT)
    file(READ ${drive}/${program}.TXT ${program})
    string(REPLACE "\r" "" ${program} "${${program}}")
  else()
    set(${program} "(no output file)")
  endif()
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
