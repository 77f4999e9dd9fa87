# The manual page as DOS text: rendered by mandoc, without the overstrikes
# that make bold and underlined letters on a terminal, with CR LF line ends.
#
# cmake -DMANDOC=... -DPAGE=slowtick.1 -DTEXT=SLOWTICK.TXT -P dos_manual.cmake

execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc could not render ${PAGE}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
