# Checks that every #include "folder/..." in InstallerLogic/ points down the
# layer graph (a folder may include itself and the folders it depends on).
# Run as part of every build (target check_layers), so a wrong include fails
# the build; tests/scripts/layering.sh proves that it does.
#   cmake -DSOURCE_DIR=<InstallerLogic> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

# What each folder may include, besides itself.
set(allowed_platform format resources)
set(allowed_format "-")
set(allowed_resources "-")
set(allowed_keys "-")
set(allowed_support platform format)
# json reads text only: of platform/ it may use the pure headers, which make
# no system call.
set(allowed_json platform)
set(json_platform_headers platform/utf8_encoding.h platform/wide_string.h)
set(allowed_container support platform format keys)
set(allowed_signature container json support platform format keys)
set(allowed_archive signature container support platform format)
set(allowed_launcher archive signature container json support platform format keys)
# The process entries only forward to the launcher: they stand above it.
set(allowed_entry launcher support platform)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(violations "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(NOT DEFINED allowed_${folder})
    string(APPEND violations "  ${file}: folder ${folder} has no place in the layer graph\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" target "${line}")
    string(REGEX MATCH "^[^/]+" target_folder "${target}")
    if(target_folder STREQUAL folder OR NOT target MATCHES "/")
      continue()
    endif()
    list(FIND allowed_${folder} "${target_folder}" index)
    if(index EQUAL -1)
      string(APPEND violations "  ${file}: includes ${target}, but ${folder} may not depend on ${target_folder}\n")
    elseif(folder STREQUAL "json" AND target_folder STREQUAL "platform")
      list(FIND json_platform_headers "${target}" index)
      if(index EQUAL -1)
        string(APPEND violations "  ${file}: includes ${target}, but json may use only the pure platform headers\n")
      endif()
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes against the layer graph:\n${violations}")
endif()
