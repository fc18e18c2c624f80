# ONNX Runtime, as scripts/install-deps.sh leaves it in the dependency cache
# (the pinned build named in that script): the imported target
# onnxruntime::onnxruntime with the C API headers. Programs that link it find
# the library through their RPATH (CMake's build RPATH holds its folder).
if(TARGET onnxruntime::onnxruntime)
  return()
endif()

set(_ve_ort_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/install-deps.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ve_ort_script})
file(STRINGS ${_ve_ort_script} _ve_ort_pin REGEX "^ORT_[A-Z_0-9]+=")
foreach(line IN LISTS _ve_ort_pin)
  string(REGEX MATCH "^([A-Z_0-9]+)=(.*)$" _ ${line})
  set(_ve_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

if(DEFINED ENV{VE_DEPS_CACHE} AND NOT "$ENV{VE_DEPS_CACHE}" STREQUAL "")
  set(_ve_deps_cache "$ENV{VE_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_ve_deps_cache "$ENV{XDG_CACHE_HOME}/orvane-studio")
else()
  set(_ve_deps_cache "$ENV{HOME}/.cache/orvane-studio")
endif()
set(VE_ONNXRUNTIME_ROOT "${_ve_deps_cache}/onnxruntime-${_ve_ORT_VERSION}"
  CACHE PATH "ONNX Runtime ${_ve_ORT_VERSION} as scripts/install-deps.sh unpacks it")

set(_ve_ort_library ${VE_ONNXRUNTIME_ROOT}/lib/libonnxruntime.so)
set(_ve_ort_marker ${VE_ONNXRUNTIME_ROOT}/.complete)
if(NOT EXISTS ${_ve_ort_marker} OR NOT EXISTS ${_ve_ort_library}
   OR NOT EXISTS ${VE_ONNXRUNTIME_ROOT}/include/onnxruntime_c_api.h)
  message(FATAL_ERROR "ONNX Runtime ${_ve_ORT_VERSION} is not in ${VE_ONNXRUNTIME_ROOT}: "
    "run scripts/install-deps.sh (or set VE_ONNXRUNTIME_ROOT)")
endif()
file(READ ${_ve_ort_marker} _ve_ort_digest)
string(STRIP "${_ve_ort_digest}" _ve_ort_digest)
if(NOT _ve_ort_digest STREQUAL _ve_ORT_LIBRARY_SHA256)
  message(FATAL_ERROR "ONNX Runtime in ${VE_ONNXRUNTIME_ROOT} is not the pinned build "
    "${_ve_ORT_LIBRARY_SHA256}: run scripts/install-deps.sh")
endif()

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${_ve_ort_library}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${VE_ONNXRUNTIME_ROOT}/include)
