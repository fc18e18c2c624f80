# One precompiled header (cmake/pch/qt_pch.h) shared by every static library
# of the given source folders that links Qt: most of their files parse the same
# Qt core, gui and widget headers. GCC uses a precompiled header only where the
# macros it was made with are defined the same way, so the host target is made
# with the two macros every Qt library of the studio has (QT_MESSAGELOGCONTEXT,
# QT_NO_DEBUG) and each library is given them too.
function(ve_share_qt_pch)
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)
  add_library(ve_qt_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_host.cpp)
  set_target_properties(ve_qt_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  _ve_qt_pch_flags(ve_qt_pch)
  target_precompile_headers(ve_qt_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/qt_pch.h>")
  ve_targets_under(targets ${ARGN})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(type STREQUAL "STATIC_LIBRARY" AND libs MATCHES "Qt5::")
      _ve_qt_pch_flags(${t})
      target_precompile_headers(${t} REUSE_FROM ve_qt_pch)
    endif()
  endforeach()
endfunction()

function(_ve_qt_pch_flags target)
  target_compile_definitions(${target} PRIVATE QT_MESSAGELOGCONTEXT $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  target_include_directories(${target} SYSTEM PRIVATE ${Qt5Widgets_INCLUDE_DIRS})
endfunction()

