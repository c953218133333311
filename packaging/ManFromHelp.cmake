# cmake -DPROGRAM=exe -DNAME=name -DVERSION=1.0 -DOUT=name.1 -P ManFromHelp.cmake
# A plain manual page made from a program's --help, for a packaged tool
# that has no written page (yet) in packaging/man/.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --help
                OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help gave nothing to make its manual page from (${rc})")
endif()
# The usage line names the program, not where it was built.
string(REPLACE "${PROGRAM}" "${NAME}" help "${help}")
# roff: a backslash is written \e; a line starting with . or ' would be a
# request, so it is guarded by \&.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" upper)
string(REPLACE "-" "\\-" escaped "${NAME}")
file(WRITE ${OUT} ".TH ${upper} 1 \"\" \"FlameDesk ${VERSION}\" \"User Commands\"
.SH NAME
${escaped} \\- a FlameDesk tool
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
.BR flamedesk (1),
.BR flamedesk\\-cli (1),
.BR flamedesk\\-sim (1)
")
