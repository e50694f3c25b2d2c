include_guard(GLOBAL)

# devlib_add_static(<name> SOURCES <files...> [LINK <devlib targets...>] [LIBS <other libraries...>])
#
# A static part of the device libraries: position-independent, hidden
# symbols, no Qt. A second library <name>_tsan holds the same built with
# ThreadSanitizer, for the one race test that needs it; LINK names other
# such parts, whose matching variant each variant links.
function(devlib_add_static name)
  cmake_parse_arguments(D "" "" "SOURCES;LINK;LIBS" ${ARGN})
  foreach(variant "" "_tsan")
    set(target ${name}${variant})
    add_library(${target} STATIC ${D_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON
      AUTOMOC OFF)
    foreach(part ${D_LINK})
      target_link_libraries(${target} PUBLIC ${part}${variant})
    endforeach()
    target_link_libraries(${target} PUBLIC ${D_LIBS})
    if(variant)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      target_compile_options(${target} PRIVATE -fsanitize=thread -g -O1)
      target_link_options(${target} INTERFACE -fsanitize=thread)
    endif()
  endforeach()
endfunction()
