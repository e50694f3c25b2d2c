# Runs one case of the bridge host and passes only when the host exits 0
# and printed its closing line. A sanitizer reports after main returns and
# sets the exit status, so the line alone proves nothing; a report written
# while the host had standard error in its log file is printed from there.
#
#   cmake -DHOST=<program> -DLIBRARY=<library> -DRECORD=<record file>
#         -DCASE=<case> [-DPLUGIN=<library>] -P run_host.cmake
set(log ${RECORD}.stderr) # where the host sends standard error in its failure cases
file(REMOVE ${log})
set(arguments ${LIBRARY} ${RECORD} ${CASE})
if(DEFINED PLUGIN)
  list(APPEND arguments ${PLUGIN})
endif()
execute_process(COMMAND ${HOST} ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(errors)
  message("--- standard error ---\n${errors}")
endif()
if(EXISTS ${log})
  file(READ ${log} captured)
  if(captured)
    message("--- standard error while the host captured it (${log}) ---\n${captured}")
  endif()
endif()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "ombra_host ${CASE} exited with ${status}")
endif()
if(NOT output MATCHES "ombra_host: case ${CASE} holds\n")
  message(FATAL_ERROR "ombra_host ${CASE} did not print its closing line")
endif()
