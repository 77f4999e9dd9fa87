# Times the sample program's Delay(ms) in DOSBox by the BIOS ticks that the
# program counts (55 ms each), at one CPU speed: as shipped, repaired the
# seed's way and repaired with --fix-delay. A mended Delay must be within
# 10 % of its length at every speed; the seed's repair makes it wrong at
# every speed but the slowest, and the shipped program faults from about
# 330,000 cycles on. The seed's form at 3,000 cycles is timed with a short
# delay only: there one Delay(1000) takes 108 s.
#
# cmake -DDOSBOX=... -DSLOWTICK=... -DPROGRAM=SAMPLE.COM -DWORK_DIR=...
#       -DCYCLES=3000 -DCORE=normal -DSHIPPED=right|faults -DSEED_MS=20 -P dosbox_delay_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/dosbox_session.cmake)

set(drive ${WORK_DIR}/drive)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${drive})
foreach(name SHIPPED SEED MENDED)
  file(COPY_FILE ${PROGRAM} ${drive}/${name}.COM)
endforeach()
execute_process(COMMAND ${SLOWTICK} ${drive}/SEED.COM RESULT_VARIABLE status OUTPUT_VARIABLE report)
check_repair("${report}" "${status}")
execute_process(COMMAND ${SLOWTICK} --fix-delay ${drive}/MENDED.COM
                RESULT_VARIABLE status OUTPUT_VARIABLE report)
if(NOT status EQUAL 0 OR NOT report MATCHES "Code fragment found at offset [0-9]+, delays mended")
  message(FATAL_ERROR "slowtick --fix-delay did not mend the sample (exit ${status}):\n${report}")
endif()

set(long_ms 1000)
set(lines "")
string(APPEND lines "SHIPPED.COM ${long_ms} > SHIPPED.TXT\r\n"
  "SEED.COM ${SEED_MS} > SEED.TXT\r\n" "MENDED.COM ${long_ms} > MENDED.TXT\r\n")
run_dos_session(${WORK_DIR} "${lines}" "fixed ${CYCLES}" ${CORE})

# The ticks that Delay(ms) took in the run `name`, or -1 where it faulted.
function(delay_ticks var name)
  read_dos_output(output ${drive} ${name})
  if(output MATCHES "Runtime error 200")
    set(${var} -1 PARENT_SCOPE)
  elseif(output MATCHES "Delay took BIOS ticks: ([0-9]+)")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${name} at ${CYCLES} cycles printed no ticks:\n${output}")
  endif()
endfunction()

# Whether `ticks` are within 10 % of `ms`, a tick either way for the count's
# own rounding.
function(within var ticks ms)
  math(EXPR low "(${ms} * 9 / 10) / 55 - 1")
  math(EXPR high "(${ms} * 11 / 10) / 55 + 1")
  if(ticks GREATER_EQUAL low AND ticks LESS_EQUAL high)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

delay_ticks(shipped SHIPPED)
delay_ticks(seed SEED)
delay_ticks(mended MENDED)
message(STATUS "At ${CYCLES} cycles: shipped ${shipped} ticks, seed's repair ${seed} "
               "(of Delay(${SEED_MS})), mended ${mended}")
within(mended_right ${mended} ${long_ms})
if(NOT mended_right)
  message(FATAL_ERROR "The mended Delay(${long_ms}) took ${mended} ticks at ${CYCLES} cycles")
endif()
within(seed_right ${seed} ${SEED_MS})
if(seed_right)
  message(FATAL_ERROR "The seed's Delay(${SEED_MS}) took ${seed} ticks at ${CYCLES} cycles, "
                      "which is right: the test would not see a wrong repair")
endif()
if(SHIPPED STREQUAL "faults")
  if(NOT shipped EQUAL -1)
    message(FATAL_ERROR "The shipped sample did not fault at ${CYCLES} cycles")
  endif()
else()
  within(shipped_right ${shipped} ${long_ms})
  if(NOT shipped_right)
    message(FATAL_ERROR "The shipped Delay(${long_ms}) took ${shipped} ticks at ${CYCLES} cycles")
  endif()
endif()
