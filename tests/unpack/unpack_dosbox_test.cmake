# The tests' own two-segment program, packed by the tests' packer in each
# format that slowtick unpacks, unpacked and repaired by slowtick --unpack,
# then run in one DOSBox at a speed where the original stops with run-time
# error 200: the original must stop so, and each program that took a packed
# one's place must be the original repaired as it is, byte for byte, and
# run to its end with the same output.
#
# cmake -DDOSBOX=... -DSLOWTICK=... -DPACK=... -DPROGRAM=TWOSEG.EXE \
#       -DWORK_DIR=... -P unpack_dosbox_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/dosbox_session.cmake)

set(drive ${WORK_DIR}/drive)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${drive} ${WORK_DIR}/packed)
file(COPY_FILE ${PROGRAM} ${drive}/BROKEN.EXE)
file(COPY_FILE ${PROGRAM} ${drive}/REPAIRED.EXE)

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

set(lines "")
foreach(program IN LISTS programs)
  append_dos_run(lines ${program}.EXE)
endforeach()
run_dos_session(${WORK_DIR} "${lines}")

foreach(program IN LISTS programs)
  read_dos_output(output ${drive} ${program})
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
