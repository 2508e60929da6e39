# Checks that every #include "folder/..." in InstallerLogic/ points down the
# layer graph that stub_layer() in InstallerLogic/CMakeLists.txt records (a
# folder may include itself and the layers it uses). Run as part of every
# build (target check_layers), so a wrong include fails the build;
# tests/scripts/layering.sh proves that it does.
#   cmake -DSOURCE_DIR=<InstallerLogic> -DLAYER_GRAPH=<build>/layer_graph.cmake -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
if(NOT LAYER_GRAPH OR NOT EXISTS "${LAYER_GRAPH}")
  message(FATAL_ERROR "LAYER_GRAPH not set or missing: configure the build first (it writes layer_graph.cmake)")
endif()
# allowed_<folder>: the folders it may include; headers_only_<folder>: where
# a folder may include single headers of another only.
include("${LAYER_GRAPH}")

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
    elseif(DEFINED headers_only_${folder})
      # A folder named only through single headers: any other header is a violation.
      set(whole_use TRUE)
      foreach(header ${headers_only_${folder}})
        string(REGEX MATCH "^[^/]+" header_folder "${header}")
        if(header_folder STREQUAL target_folder)
          set(whole_use FALSE)
        endif()
      endforeach()
      list(FIND headers_only_${folder} "${target}" index)
      if(NOT whole_use AND index EQUAL -1)
        string(APPEND violations "  ${file}: includes ${target}, but ${folder} may use only the pure ${target_folder} headers (${headers_only_${folder}})\n")
      endif()
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes against the layer graph:\n${violations}")
endif()
