# The studio's libraries are compiled in batches (unity build): each batch
# parses the headers, precompiled or not, and compiles the inline and template
# code its files share once instead of once a file.
#
# Most files name their log tag `kTag` or `kModule` (and some a tolerance
# `kEps`) in an anonymous namespace; in a batch each file's constant is given a
# name of its own (the macros below paste the file's batch-unique id to it), so
# the files need not rename them. A file that still cannot share a batch with
# others is listed in `VE_UNITY_SKIP` (paths from the source root) and compiled
# on its own.
set(VE_UNITY_SKIP
  # The log tag comes from the library's private header, shared by these files.
  media_io/ffmpeg/ffmpegreadervideo.cpp
  media_io/ffmpeg/ffmpegreadervideo_seek.cpp
  media_io/ffmpeg/ffmpegreadervideo_read.cpp
  ve_tracking/trackingworker.cpp
  ve_tracking/trackingworker_search.cpp
  ve_tracking/trackingworker_devtools.cpp
  # File-local helpers, types or constants named as one in another file of
  # their library (with another signature or in another namespace, a batch
  # could call the other file's), or a file using a word Qt defines as a macro.
  app/import/importwidget.cpp
  app/preview/openglwidget/Gps/gpsroutewidget.cpp
  app/preview/toolbar/previewtoolbar.cpp
  app/previewsetting/adjustment/panoramaadjustmentpage.cpp
  app/processor/renderworker.cpp
  app/render/rendertaskpage.cpp
  app/setting/page/orvanezelkosettingpage.cpp
  app/setting/page/quindlesettingpage.cpp
  app/setting/page/settingwidget.cpp
  app/setting/paramsync/paramsyncdialog.cpp
  app/setting/syncdialog/quindleparamsyncdialog.cpp
  app/sourcereader/reader_probe.cpp
  app/sourcereader/sourcereader_probe.cpp
  ve_calib/calib/calibration_fb_render.cpp
  ve_calib/calib/calibration_fb_traces.cpp
  ve_calib/calib/velmor_calibration.cpp
  ve_calib/calib/velmor_calibration_folder.cpp
  ve_cv_core/cubemap_projector.cpp
  ve_cv_core/imu_filter_stereo/imu_stab_gaussian.cpp
  ve_cv_core/imu_filter_stereo/stab_window.cpp
  ve_cv_core/opengl/coloradjustengine.cpp
  ve_cv_core/orvane/imu_info.cpp
  app/preview/openglwidget/previewopenglwidget_nav.cpp
  dnn/modelinitializer.cpp
  media_io/ffmpeg/proresencoder.cpp
  media_io/image/heiccodecworker_yuv.cpp
  ve_cv_core/raw_processor/amaze_tile.cpp
  media_io/image/pngcodecworker.cpp
  # A using-directive at file scope would reach the files after it in a batch.
  media_io/image/heiccodecworker.cpp
  ve_cv_core/orvane/frame_calculators.cpp
  ve_cv_core/raw_merge/merge_8x8_generator.cpp
  app/outputsetting/page/quindlevideooutputsettingpage.cpp
  app/outputsetting/page/quindlephotooutputsettingpage.cpp
  app/outputsetting/page/orvanezelkophotooutputsettingpage.cpp
  app/outputsetting/page/orvanezelkovideooutputsettingpage.cpp
  app/outputsetting/page/orvanephotooutputsettingpage.cpp
  app/outputsetting/page/orvanevideooutputsettingpage.cpp
)

function(ve_unity_build)
  # A library file that a test or benchmark compiles again itself (the
  # sanitizer tests do) stays an object of its own: the test links the library
  # too, and a batch holding the file would bring its symbols in twice.
  set(VE_UNITY_TEST_COMPILED)
  _ve_unity_test_sources()
  ve_targets_under(targets ${ARGN})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      _ve_unity_target(${t})
    endif()
  endforeach()
endfunction()

# The absolute paths of a target's sources (generator expressions left out).
function(_ve_unity_source_paths out t)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(srcdir ${t} SOURCE_DIR)
  set(paths)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "^\\$<")
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${srcdir})
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

function(_ve_unity_test_sources)
  ve_targets_under(targets tests bench)
  foreach(t IN LISTS targets)
    _ve_unity_source_paths(paths ${t})
    foreach(path IN LISTS paths)
      if(NOT path MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench)/" AND NOT path MATCHES "^${CMAKE_BINARY_DIR}/")
        list(APPEND VE_UNITY_TEST_COMPILED ${path})
      endif()
    endforeach()
  endforeach()
  set(VE_UNITY_TEST_COMPILED ${VE_UNITY_TEST_COMPILED} PARENT_SCOPE)
endfunction()


# The code around each file in a batch: each file's log tag and tolerance get
# a name of their own.
function(_ve_unity_batch_code t size)
  set(before [=[
#define VE_UNITY_PASTE2(a, b) a##_##b
#define VE_UNITY_PASTE(a, b) VE_UNITY_PASTE2(a, b)
#define kTag VE_UNITY_PASTE(kTag, VE_UNITY_ID)
#define kModule VE_UNITY_PASTE(kModule, VE_UNITY_ID)
#define kEps VE_UNITY_PASTE(kEps, VE_UNITY_ID)]=])
  set(after [=[
#undef kTag
#undef kModule
#undef kEps]=])
  set_target_properties(${t} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${size}
    UNITY_BUILD_UNIQUE_ID VE_UNITY_ID
    UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}"
    UNITY_BUILD_CODE_AFTER_INCLUDE "${after}")
endfunction()

function(_ve_unity_target t)
  _ve_unity_batch_code(${t} 8)
  _ve_unity_source_paths(paths ${t})
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    if(rel IN_LIST VE_UNITY_SKIP OR path IN_LIST VE_UNITY_TEST_COMPILED)
      set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A test executable made of several files of its own compiles them as one
# batch: they include the same headers and instantiate the same GoogleTest,
# Qt and standard templates, which a batch does once (a test's files take a
# third to a half of the time they take one by one). The studio's files a
# test compiles itself stay apart, as they do in the libraries' batches. A
# test's files name their file-local helpers and constants apart; those of a
# test listed here bring a namespace in at file scope, or define a macro that
# a later file's names would meet, and are compiled one by one.
set(VE_UNITY_TEST_SKIP
  app_processor_tracking_test
  ve_basewidget_windows_test
  ve_cv_core_camera_test
)

function(ve_unity_build_tests)
  ve_targets_under(targets tests)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR t IN_LIST VE_UNITY_TEST_SKIP)
      continue()
    endif()
    _ve_unity_source_paths(paths ${t})
    set(own 0)
    set(apart)
    foreach(path IN LISTS paths)
      if(path MATCHES "^${CMAKE_SOURCE_DIR}/tests/.*\\.cpp$")
        math(EXPR own "${own} + 1")
      else()
        list(APPEND apart ${path})
      endif()
    endforeach()
    if(own GREATER 1)
      _ve_unity_batch_code(${t} 0)
      # In a batch each test file is an included one, so GCC warns of every
      # test class built on a type of its anonymous namespace as it would in
      # a header shared between files; the batch is a single file.
      target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      foreach(path IN LISTS apart)
        set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endforeach()
    endif()
  endforeach()
endfunction()
