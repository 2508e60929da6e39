# zlib, libdeflate and Crypto++ for both targets. Natively Debian's packages;
# for the MinGW build Debian's libz-mingw-w64-dev, and a Crypto++ and a
# libdeflate cross-built from Debian's source packages by scripts/setup.sh
# into a cache outside the tree.
if(WIN32)
  # Link zlib statically, not through its import library.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
find_package(ZLIB REQUIRED)

# libdeflate inflates the archive's chunks (zlib still compresses them).
if(WIN32)
  set(LIBDEFLATE_MINGW_DIR "$ENV{HOME}/.cache/qzstub-deps/libdeflate-mingw32" CACHE PATH
      "libdeflate cross-built for i686-w64-mingw32 (include/libdeflate.h, lib/libdeflate.a)")
  if(DEFINED ENV{STUB_DEPS_CACHE})
    set(LIBDEFLATE_MINGW_DIR "$ENV{STUB_DEPS_CACHE}/libdeflate-mingw32")
  endif()
  if(NOT EXISTS "${LIBDEFLATE_MINGW_DIR}/lib/libdeflate.a")
    message(FATAL_ERROR "libdeflate for MinGW not found in ${LIBDEFLATE_MINGW_DIR}; run scripts/setup.sh")
  endif()
  add_library(libdeflate STATIC IMPORTED GLOBAL)
  set_target_properties(libdeflate PROPERTIES
    IMPORTED_LOCATION "${LIBDEFLATE_MINGW_DIR}/lib/libdeflate.a"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBDEFLATE_MINGW_DIR}/include")
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  find_library(LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
  add_library(libdeflate UNKNOWN IMPORTED GLOBAL)
  set_target_properties(libdeflate PROPERTIES
    IMPORTED_LOCATION "${LIBDEFLATE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBDEFLATE_INCLUDE_DIR}")
endif()

if(WIN32)
  set(CRYPTOPP_MINGW_DIR "$ENV{HOME}/.cache/qzstub-deps/cryptopp-mingw32" CACHE PATH
      "Crypto++ cross-built for i686-w64-mingw32 (include/cryptopp, lib/libcryptopp.a)")
  if(DEFINED ENV{STUB_DEPS_CACHE})
    set(CRYPTOPP_MINGW_DIR "$ENV{STUB_DEPS_CACHE}/cryptopp-mingw32")
  endif()
  if(NOT EXISTS "${CRYPTOPP_MINGW_DIR}/lib/libcryptopp.a")
    message(FATAL_ERROR "Crypto++ for MinGW not found in ${CRYPTOPP_MINGW_DIR}; run scripts/setup.sh")
  endif()
  add_library(cryptopp STATIC IMPORTED GLOBAL)
  set_target_properties(cryptopp PROPERTIES
    IMPORTED_LOCATION "${CRYPTOPP_MINGW_DIR}/lib/libcryptopp.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CRYPTOPP_MINGW_DIR}/include")
else()
  find_path(CRYPTOPP_INCLUDE_DIR cryptopp/rsa.h REQUIRED)
  find_library(CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
  add_library(cryptopp UNKNOWN IMPORTED GLOBAL)
  set_target_properties(cryptopp PROPERTIES
    IMPORTED_LOCATION "${CRYPTOPP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CRYPTOPP_INCLUDE_DIR}")
endif()
