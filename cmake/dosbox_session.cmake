# What the DOSBox tests of repaired programs share: included by
# dosbox_test.cmake and tests/unpack/unpack_dosbox_test.cmake.

# Says whether `report` is that of one repaired fragment, with exit status 0.
function(check_repair report status)
  string(REGEX MATCHALL "Code fragment found at offset [0-9]+" finds "${report}")
  list(LENGTH finds find_count)
  if(NOT status EQUAL 0 OR NOT find_count EQUAL 1)
    message(FATAL_ERROR "slowtick did not repair exactly one fragment (exit ${status}):\n${report}")
  endif()
endfunction()

# Appends to `lines_var` the batch lines that run `program` with its output
# in NAME.TXT, NAME being `program` without its extension. DOSBox ends with
# status 0 whatever a program did, so they write the error level, 200 or 0,
# into that output too.
function(append_dos_run lines_var program)
  get_filename_component(name ${program} NAME_WE)
  set(lines "${${lines_var}}")
  string(APPEND lines "${program} > ${name}.TXT\r\n"
    "IF ERRORLEVEL 200 IF NOT ERRORLEVEL 201 ECHO Error level 200>> ${name}.TXT\r\n"
    "IF NOT ERRORLEVEL 1 ECHO Error level 0>> ${name}.TXT\r\n")
  set(${lines_var} "${lines}" PARENT_SCOPE)
endfunction()

# Runs `lines` as the batch file of one DOSBox session (dosbox_fast.conf) on
# the drive in `work_dir`/drive, with a home of its own there. A third
# argument is the `cycles` setting in place of the file's, a fourth the
# `core`.
function(run_dos_session work_dir lines)
  file(WRITE ${work_dir}/drive/RUN.BAT "${lines}EXIT\r\n")
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dosbox_fast.conf conf)
  if(ARGC GREATER 2)
    string(REGEX REPLACE "\ncycles=[^\n]*" "\ncycles=${ARGV2}" conf "${conf}")
  endif()
  if(ARGC GREATER 3)
    string(REGEX REPLACE "\ncore=[^\n]*" "\ncore=${ARGV3}" conf "${conf}")
  endif()
  file(WRITE ${work_dir}/dosbox.conf "${conf}")
  file(MAKE_DIRECTORY ${work_dir}/home)
  set(ENV{HOME} ${work_dir}/home)
  set(ENV{SDL_VIDEODRIVER} dummy)
  set(ENV{SDL_AUDIODRIVER} dummy)
  # DOSBox never ends by itself when a program hangs, as one whose repair or
  # relocations went wrong would.
  execute_process(
    COMMAND ${DOSBOX} -conf ${work_dir}/dosbox.conf -c "mount c \"${work_dir}/drive\"" -c "c:"
            -c "RUN.BAT"
    TIMEOUT 60
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DOSBox did not end normally (${status}):\n${log}")
  endif()
endfunction()

# Sets `var` to what the session wrote into NAME.TXT on `drive`, with LF line
# ends.
function(read_dos_output var drive name)
  if(EXISTS ${drive}/${name}.TXT)
    file(READ ${drive}/${name}.TXT output)
    string(REPLACE "\r" "" output "${output}")
  else()
    set(output "(no output file)")
  endif()
  set(${var} "${output}" PARENT_SCOPE)
endfunction()
