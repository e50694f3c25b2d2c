# tavro_add_test(NAME src...  [GUI] [SCREENS WxH...] [LIBS lib...] [ENV VAR=value...])
#
# One QtTest program per behaviour group. GUI tests get a real X display
# through xvfb-run when it is there (1920x1080); SCREENS runs the program
# once more on each further display size, as the test NAME_WxH. The others
# use the offscreen platform.
#
# GUI tests carry the CTest label "browser": they open Qt WebEngine pages or
# the main window (which holds them), so the sanitizer builds leave them out
# by label (scripts/run-sanitizers.sh, `ctest -LE browser`). BROWSER gives a
# test without GUI that still starts Qt WebEngine the same label. With
# TAVRO_BROWSER_TESTS off they are not built at all (the thread sanitizer
# build, which could not check Qt WebEngine's uninstrumented threads).
#
# TAVRO_TESTS_LEFT_OUT names tests a build never runs (the thread build's
# left-out tests, scripts/run-sanitizers.sh): they are not built there.
option(TAVRO_BROWSER_TESTS "Build the tests that open Qt WebEngine pages" ON)
set(TAVRO_TESTS_LEFT_OUT "" CACHE STRING "Tests not built (a list)")
function(tavro_add_test name)
  cmake_parse_arguments(T "GUI;BROWSER" "" "LIBS;ENV;DEPENDS;SCREENS" ${ARGN})
  if((T_GUI OR T_BROWSER) AND NOT TAVRO_BROWSER_TESTS)
    return()
  endif()
  if(name IN_LIST TAVRO_TESTS_LEFT_OUT)
    return()
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tavro_core Qt5::Test ${T_LIBS})
  if(TAVRO_PCH)
    target_precompile_headers(${name} REUSE_FROM tavro_core)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  find_program(XVFB_RUN xvfb-run)
  set(runs ${name})
  if(T_GUI AND XVFB_RUN)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
    foreach(screen ${T_SCREENS})
      add_test(NAME ${name}_${screen} COMMAND ${XVFB_RUN} -a -s "-screen 0 ${screen}x24" $<TARGET_FILE:${name}>)
      list(APPEND runs ${name}_${screen})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    list(APPEND T_ENV QT_QPA_PLATFORM=offscreen)
  endif()
  # QtTest's own watchdog ends a test function that hangs before CTest's
  # time-out does, and prints every thread's stack (through gdb) as it goes.
  list(APPEND T_ENV QTWEBENGINE_DISABLE_SANDBOX=1 TAVRO_TEST_BIN=${CMAKE_BINARY_DIR}/bin
       QTEST_FUNCTION_TIMEOUT=240000)
  set_tests_properties(${runs} PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 300)
  if(T_GUI OR T_BROWSER)
    set_tests_properties(${runs} PROPERTIES LABELS browser)
  endif()
endfunction()
