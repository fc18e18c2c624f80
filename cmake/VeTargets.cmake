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

# Sets <out> to every target declared in a folder added to the build that lies
# in one of the source folders <roots> (paths below the source root) or below
# them.
function(ve_targets_under out)
  set(roots)
  foreach(root IN LISTS ARGN)
    list(APPEND roots ${CMAKE_SOURCE_DIR}/${root})
  endforeach()
  set(found)
  _ve_targets_walk(${CMAKE_SOURCE_DIR} "${roots}" found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_ve_targets_walk dir roots out)
  set(found ${${out}})
  foreach(root IN LISTS roots)
    if(dir STREQUAL root OR dir MATCHES "^${root}/")
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND found ${targets})
      break()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _ve_targets_walk(${sub} "${roots}" found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Test executables share one precompiled header (cmake/pch/test_pch.h):
# GoogleTest, the standard library, OpenCV's core, Qt's core and widget
# headers and Eigen's (a third of the test files reach Eigen through the
# studio's camera and IMU headers, about a CPU-second each), which the test
# files parse otherwise. GCC uses a
# precompiled header only where the macros it was made with are defined the
# same way, so its host target is given no more than the few macros that every
# test executable is given too; a test whose flags still differ (the sanitizer
# tests) is left to compile without it.
function(_ve_test_pch_host)
  if(TARGET ve_test_pch OR NOT VE_TEST_PCH)
    return()
  endif()
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc)
  find_package(GTest REQUIRED)
  find_package(Eigen3 REQUIRED NO_MODULE)
  add_library(ve_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_host.cpp)
  set_target_properties(ve_test_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_include_directories(ve_test_pch SYSTEM PRIVATE ${Qt5Widgets_INCLUDE_DIRS} ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(ve_test_pch PRIVATE Eigen3::Eigen)
  _ve_test_common_flags(ve_test_pch)
  _ve_test_optimisation(ve_test_pch)
  target_precompile_headers(ve_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/test_pch.h>")
endfunction()

# Test files are compiled with -Og in the optimised configurations: the code
# under test is in the libraries and keeps the configuration's flags, while a
# test file is mostly set-up and assertions, which -O2 takes about half as
# long again to compile for no gain. The shared header's host gets it too.
function(_ve_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

# The macros and include folders the shared header is made with.
function(_ve_test_common_flags target)
  target_compile_definitions(${target} PRIVATE GTEST_HAS_PTHREAD=1 QT_MESSAGELOGCONTEXT $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  target_include_directories(${target} SYSTEM PRIVATE ${Qt5Widgets_INCLUDE_DIRS} ${OpenCV_INCLUDE_DIRS})
endfunction()

function(_ve_test_share_pch name)
  if(NOT VE_TEST_PCH)
    return()
  endif()
  _ve_test_pch_host()
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc)
  _ve_test_common_flags(${name})
  # Decided at the end of the folder, once its file has set every option.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ve_test_use_pch [[${name}]])")
endfunction()

function(_ve_test_use_pch name)
  get_target_property(options ${name} COMPILE_OPTIONS)
  if(options MATCHES "sanitize")
    return()
  endif()
  target_precompile_headers(${name} REUSE_FROM ve_test_pch)
  # Says so when the shared header cannot be used and the file is compiled without it.
  target_compile_options(${name} PRIVATE -Winvalid-pch)
  # Test files include their own moc output ("x_test.moc"), so the file AUTOMOC
  # adds for the headers' moc output is empty in a test; it is compiled without
  # the shared header, whose loading alone costs about a CPU-second a file.
  get_target_property(automoc ${name} AUTOMOC)
  if(automoc)
    get_target_property(autogen_dir ${name} AUTOGEN_BUILD_DIR)
    if(NOT autogen_dir)
      set(autogen_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen)
    endif()
    set_source_files_properties(${autogen_dir}/mocs_compilation.cpp TARGET_DIRECTORY ${name}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# The environment of a test on Mesa's software renderer (the context helper
# asks for 3.3 core). Mesa takes much of its working memory for a draw from
# the top of the heap and frees it after; glibc hands it back to the system
# each time and the next draw takes it again, zeroed page by page (a sixth of
# the minute-long estimate table's processor time, in the kernel; on two
# cores it runs 28% longer so): the heap keeps 64 MB spare at its top and
# gives back only beyond 256 MB. VE_SOFTWARE_GL_DEFAULT_HEAP_ENV keeps
# glibc's own trimming.
set(VE_SOFTWARE_GL_DEFAULT_HEAP_ENV "LIBGL_ALWAYS_SOFTWARE=1;QT_XCB_GL_INTEGRATION=xcb_glx")
set(VE_SOFTWARE_GL_ENV "${VE_SOFTWARE_GL_DEFAULT_HEAP_ENV};MALLOC_TOP_PAD_=67108864;MALLOC_TRIM_THRESHOLD_=268435456")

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
  _ve_test_optimisation(${name})
  _ve_test_share_pch(${name})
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
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${VE_SOFTWARE_GL_ENV}")
  endif()
endfunction()

# ve_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program.
function(ve_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES} ${CMAKE_SOURCE_DIR}/bench/studio_programs.cpp)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(TARGET ve_modeltrial)
    target_compile_definitions(${name} PRIVATE VE_TEST_MODEL_TRIAL="$<TARGET_FILE:ve_modeltrial>")
    add_dependencies(${name} ve_modeltrial)
  endif()
endfunction()
