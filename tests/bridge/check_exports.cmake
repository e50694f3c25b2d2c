# Fails unless the library's dynamic symbol table defines exactly setLedRGB.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TDBRW] [^\n]+" defined "${symbols}")
if(NOT defined MATCHES "^[0-9a-f]+ T setLedRGB$")
  message(FATAL_ERROR "exports other than setLedRGB: ${defined}")
endif()
