# A compiler cache and a faster linker, when the machine has them (scripts/install-deps.sh installs
# both); a build without them is the same build, only slower.

option(PELCH_CCACHE "Compile through ccache when it is installed" ON)
find_program(PELCH_CCACHE_PROGRAM ccache)
if(PELCH_CCACHE AND PELCH_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths inside the source folder are hashed relative to it and the working folder is left out, so a
  # second clone elsewhere on the same machine (as CI makes) compiles from the first clone's cache. The
  # precompiled headers need the two "pch" sloppiness settings to be cached at all.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=20G
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      "${PELCH_CCACHE_PROGRAM}")
endif()

# mold links the test programs (each holds the whole client) several times faster than ld.bfd.
option(PELCH_MOLD "Link with mold when it is installed" ON)
find_program(PELCH_MOLD_PROGRAM mold)
if(PELCH_MOLD AND PELCH_MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# AUTOMOC leaves a target's mocs_compilation.cpp empty when the target's sources include their own moc
# output, as nearly all of ours do; compiled with a precompiled header, each such empty file still
# loads the header (3 to 6 s apiece, seventy-odd targets).
function(pelch_moc_without_pch)
  foreach(_dir ${ARGN})
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_targets})
      get_target_property(_automoc ${_t} AUTOMOC)
      get_target_property(_bin ${_t} BINARY_DIR)
      if(_automoc)
        set_source_files_properties("${_bin}/${_t}_autogen/mocs_compilation.cpp" TARGET_DIRECTORY ${_t}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
