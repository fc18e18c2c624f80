# Compiler settings shared by every target.
find_program(VE_CCACHE ccache)
if(VE_CCACHE)
  # Paths are made relative to the source root so that a clone in another
  # folder hits the same cache entries.
  set(VE_CCACHE_ENV "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1" "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime")
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${VE_CCACHE_ENV} ${VE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${VE_CCACHE_ENV} ${VE_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
# Debug information is large and slow to write; keep line tables only.
string(REPLACE "-g" "-g1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-g" "-g1" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# mold links the many test executables several times faster than the default
# linker; it is used when installed.
find_program(VE_MOLD mold)
if(VE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# The test executables each carry their own copy of the line tables; written
# compressed they take about half the disk.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" VE_LINK_COMPRESSES_DEBUG)
if(VE_LINK_COMPRESSES_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
