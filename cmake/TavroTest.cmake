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
# tavro_private_home(test...)
#
# No test reads or writes the home of whoever runs it: HOME and the XDG
# folders of each test point into a folder of its own below the build tree,
# ${TAVRO_TEST_HOMES}/<test>, which the fixture "private_homes" (tests/ci)
# makes fresh before the tests run. tavro_add_test calls it; every other
# add_test in the tree calls it too, and tests/ci checks that each test has
# its home and that nothing was written under the home of the CTest run.
set(TAVRO_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)
set(TAVRO_TEST_HOME_FOLDERS HOME=home XDG_CACHE_HOME=cache XDG_CONFIG_HOME=config XDG_DATA_HOME=data
  XDG_STATE_HOME=state XDG_RUNTIME_DIR=runtime)
function(tavro_private_home)
  foreach(test ${ARGN})
    set(changes "")
    foreach(pair ${TAVRO_TEST_HOME_FOLDERS})
      string(REPLACE "=" ";" parts ${pair})
      list(GET parts 0 variable)
      list(GET parts 1 folder)
      list(APPEND changes "${variable}=set:${TAVRO_TEST_HOMES}/${test}/${folder}")
    endforeach()
    # A property of its own: a later ENVIRONMENT of the test leaves it be.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${changes})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED private_homes)
    set_property(GLOBAL APPEND PROPERTY TAVRO_PRIVATE_HOME_TESTS ${test})
  endforeach()
endfunction()

# tavro_bound_untimed_tests(seconds)
#
# Gives each test of the calling folder that has no TIMEOUT yet that many
# seconds: without one CTest waits for ever (tests/ci checks that every test
# has one). Call it after the folder's last add_test.
function(tavro_bound_untimed_tests seconds)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
endfunction()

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
  tavro_private_home(${runs})
  if(T_GUI OR T_BROWSER)
    set_tests_properties(${runs} PROPERTIES LABELS browser)
  endif()
endfunction()
