# zlib, libdeflate and Crypto++ for both targets. Natively Debian's packages;
# for the MinGW build Debian's libz-mingw-w64-dev, and a Crypto++ and a
# libdeflate cross-built from Debian's source packages by scripts/setup.sh
# into a cache outside the tree.
if(WIN32)
  # Link zlib statically, not through its import library.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
find_package(ZLIB REQUIRED)

# The cache scripts/setup.sh cross-builds into, found the same way:
# STUB_DEPS_CACHE, else XDG_CACHE_HOME/qzstub-deps, else
# HOME/.cache/qzstub-deps (an empty variable counts as unset).
if(NOT "$ENV{STUB_DEPS_CACHE}" STREQUAL "")
  set(STUB_DEPS_CACHE_DIR "$ENV{STUB_DEPS_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(STUB_DEPS_CACHE_DIR "$ENV{XDG_CACHE_HOME}/qzstub-deps")
else()
  set(STUB_DEPS_CACHE_DIR "$ENV{HOME}/.cache/qzstub-deps")
endif()

# A library found as Debian's package natively, or in the cache that
# scripts/setup.sh cross-builds into for MinGW: `target` becomes an imported
# library. CACHE_NAME is its folder in the cache (include/, lib/LIBRARY_FILE);
# HEADER and NAMES are what the native search looks for.
function(import_dependency target cache_name library_file header)
  set(names ${ARGN})
  string(TOUPPER "${target}" prefix)
  if(WIN32)
    set(${prefix}_MINGW_DIR "${STUB_DEPS_CACHE_DIR}/${cache_name}" CACHE PATH
        "${target} cross-built for i686-w64-mingw32 (include/, lib/${library_file})")
    set(dir "${${prefix}_MINGW_DIR}")
    if(NOT "$ENV{STUB_DEPS_CACHE}" STREQUAL "")
      set(dir "$ENV{STUB_DEPS_CACHE}/${cache_name}")
    endif()
    if(NOT EXISTS "${dir}/lib/${library_file}")
      message(FATAL_ERROR "${target} for MinGW not found in ${dir}; run scripts/setup.sh")
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION "${dir}/lib/${library_file}"
      INTERFACE_INCLUDE_DIRECTORIES "${dir}/include")
  else()
    find_path(${prefix}_INCLUDE_DIR ${header} REQUIRED)
    find_library(${prefix}_LIBRARY NAMES ${names} REQUIRED)
    add_library(${target} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION "${${prefix}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIR}")
  endif()
endfunction()

# libdeflate inflates the archive's chunks (zlib still compresses them).
import_dependency(libdeflate libdeflate-mingw32 libdeflate.a libdeflate.h deflate)
import_dependency(cryptopp cryptopp-mingw32 libcryptopp.a cryptopp/rsa.h cryptopp crypto++)
