# The tests' own two-segment program, packed by the tests' packer in each
# format that slowtick undoes, unpacked and repaired by slowtick --unpack,
# then run in one DOSBox at a speed where the original stops with run-time
# error 200: the original must stop so, and each program that took a packed
# one's place must be the original repaired as it is, byte for byte, and
# run to its end with the same output.
#
# cmake -DDOSBOX=... -DSLOWTICK=... -DPACK=... -DPROGRAM=TWOSEG.EXE \
#       -DWORK_DIR=... -P unpack_dosbox_test.cmake

set(drive ${WORK_DIR}/drive)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${drive} ${WORK_DIR}/home ${WORK_DIR}/packed)
file(COPY_FILE ${PROGRAM} ${drive}/BROKEN.EXE)
file(COPY_FILE ${PROGRAM} ${drive}/REPAIRED.EXE)

# Says whether `report` is that of one repaired fragment, with exit status 0.
function(check_repair report status)
  string(REGEX MATCHALL "Code fragment found at offset [0-9]+" finds "${report}")
  list(LENGTH finds find_count)
  if(NOT status EQUAL 0 OR NOT find_count EQUAL 1)
    message(FATAL_ERROR "slowtick did not repair exactly one fragment (exit ${status}):\n${report}")
  endif()
endfunction()

function(check_same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${what}: ${a} differs from ${b}")
  endif()
endfunction()

execute_process(COMMAND ${SLOWTICK} ${drive}/REPAIRED.EXE
                RESULT_VARIABLE status OUTPUT_VARIABLE report)
check_repair("${report}" "${status}")

# Format, DOS name, backup extension.
set(packed_programs lzexe090:P090:OLZ lzexe091:P091:OLZ exepack:PXP:OXP)
set(programs BROKEN REPAIRED)
foreach(entry IN LISTS packed_programs)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 format)
  list(GET fields 1 name)
  list(GET fields 2 extension)
  list(APPEND programs ${name})
  execute_process(COMMAND ${PACK} ${format} ${PROGRAM} ${WORK_DIR}/packed/${name}.EXE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The tests' packer failed on ${format}")
  endif()
  file(COPY_FILE ${WORK_DIR}/packed/${name}.EXE ${drive}/${name}.EXE)
  execute_process(COMMAND ${SLOWTICK} --unpack ${drive}/${name}.EXE
                  RESULT_VARIABLE status OUTPUT_VARIABLE report)
  check_repair("${report}" "${status}")
  string(FIND "${report}" "The packed original is kept as ${drive}/${name}.${extension}" kept)
  if(kept EQUAL -1)
    message(FATAL_ERROR "slowtick did not keep the packed ${format} original:\n${report}")
  endif()
  check_same(${drive}/${name}.EXE ${drive}/REPAIRED.EXE "The unpacked ${format} program")
  check_same(${drive}/${name}.${extension} ${WORK_DIR}/packed/${name}.EXE "The ${format} backup")
endforeach()

file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/../../cmake/dosbox_fast.conf ${WORK_DIR}/dosbox.conf)
# DOSBox ends with status 0 whatever the program did, so the batch file
# writes each error level into the program's output.
set(lines "")
foreach(program IN LISTS programs)
  string(APPEND lines
    "${program}.EXE > ${program}.TXT\r\n"
    "IF ERRORLEVEL 200 IF NOT ERRORLEVEL 201 ECHO Error level 200>> ${program}.TXT\r\n"
    "IF NOT ERRORLEVEL 1 ECHO Error level 0>> ${program}.TXT\r\n")
endforeach()
file(WRITE ${drive}/RUN.BAT "${lines}EXIT\r\n")

set(ENV{HOME} ${WORK_DIR}/home)
set(ENV{SDL_VIDEODRIVER} dummy)
set(ENV{SDL_AUDIODRIVER} dummy)
# DOSBox never ends by itself when a program hangs, as one whose
# relocations went wrong would.
execute_process(
  COMMAND ${DOSBOX} -conf ${WORK_DIR}/dosbox.conf -c "mount c \"${drive}\"" -c "c:" -c "RUN.BAT"
  TIMEOUT 60
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DOSBox did not end normally (${status}):\n${log}")
endif()

foreach(program IN LISTS programs)
  if(EXISTS ${drive}/${program}.TXT)
    file(READ ${drive}/${program}.TXT output)
    string(REPLACE "\r" "" output "${output}")
  else()
    set(output "(no output file)")
  endif()
  set(relocated "Relocated: both segments\n")
  if(program STREQUAL "BROKEN")
    if(NOT output STREQUAL "${relocated}Runtime error 200\nError level 200\n")
      message(FATAL_ERROR "The original did not stop with run-time error 200:\n${output}")
    endif()
  elseif(NOT output MATCHES
         "^${relocated}Delay loop passes per millisecond: [0-9]+\nError level 0\n$")
    message(FATAL_ERROR "${program}.EXE did not run to its end:\n${output}")
  else()
    message(STATUS "${program}.EXE: ${output}")
  endif()
endforeach()
