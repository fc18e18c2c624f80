# Helpers for declaring the studio's libraries, tests and benchmarks.

# Adds every folder below <root> (and <root> itself) that holds a CMakeLists.txt.
function(ve_add_subdirectories_under root)
  set(abs ${CMAKE_SOURCE_DIR}/${root})
  if(NOT EXISTS ${abs})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS LIST_DIRECTORIES false ${abs}/CMakeLists.txt)
  list(SORT lists)
  foreach(file IN LISTS lists)
    get_filename_component(dir ${file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# ve_add_test(<name> LABEL unit|gl|gui SOURCES ... LIBS ... [TIMEOUT s])
# One executable per test; gl tests get a display from xvfb-run in the test
# script, gui tests start one of their own (scripts/own-display.sh).
function(ve_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_LABEL MATCHES "^(unit|gl|gui)$")
    message(FATAL_ERROR "ve_add_test(${name}): label must be unit, gl or gui")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_LABEL STREQUAL "unit")
    target_link_libraries(${name} PRIVATE ve_test_main)
  else()
    target_link_libraries(${name} PRIVATE ve_test_main_gui)
  endif()
  if(T_LABEL STREQUAL "gui")
    # Focus and the active window are per display: each widget test gets its own
    # X server so tests running in parallel do not take them from one another.
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/own-display.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_LABEL STREQUAL "gl")
    # Mesa's software rasteriser; the context helper asks for 3.3 core.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;QT_XCB_GL_INTEGRATION=xcb_glx")
  endif()
endfunction()

# ve_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program.
function(ve_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
