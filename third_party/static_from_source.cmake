# edge_static_from_source(NAME target SOURCE_DIR dir BUILD_TARGET name
#                         LIBRARY path-in-build INCLUDE_DIR dir
#                         CMAKE_ARGS ... LINK ...)
# Builds a third-party library with its own CMake files, as a static,
# position-independent release library with one section per function (the
# programs' links drop what they never call), and offers it as the imported
# target <NAME>, visible in the whole tree. Its sources come from the folder's
# ./setup step; configuring fails clearly when they are missing.
include(ExternalProject)
function(edge_static_from_source)
  cmake_parse_arguments(S "" "NAME;SOURCE_DIR;BUILD_TARGET;LIBRARY;INCLUDE_DIR" "CMAKE_ARGS;LINK" ${ARGN})
  if(NOT EXISTS "${S_SOURCE_DIR}/.stamp")
    message(FATAL_ERROR "Sources of ${S_NAME} missing in ${S_SOURCE_DIR}: run tools/setup")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${S_SOURCE_DIR}/.stamp")
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/build)
  ExternalProject_Add(${S_NAME}_build
    SOURCE_DIR ${S_SOURCE_DIR}
    BINARY_DIR ${bin}
    CMAKE_ARGS
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
      -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
      "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON
      ${S_CMAKE_ARGS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${bin} --target ${S_BUILD_TARGET}
    INSTALL_COMMAND ""
    # A new Debian release of the sources rebuilds what changed.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${bin}/${S_LIBRARY})
  add_library(${S_NAME} STATIC IMPORTED GLOBAL)
  set_target_properties(${S_NAME} PROPERTIES
    IMPORTED_LOCATION ${bin}/${S_LIBRARY}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${S_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${S_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${S_LINK}")
  add_dependencies(${S_NAME} ${S_NAME}_build)
endfunction()
