# What a vendor gets: install rules and the packages made from them
# (scripts/package.sh builds both into build/packages/).
#
#   native build  -> Debian package "qzbundle":
#                      usr/bin/qzbundle
#                      usr/share/qzbundle/Stub.exe      the released stub
#                      usr/share/man/man1/qzbundle.1.gz
#                      usr/share/doc/qzbundle/          README, copyright, docs/ (command pages)
#   windows build -> zip: qzbundle.exe with the released Stub.exe beside it,
#                    README.md, COPYRIGHT.txt and docs/
#
# `qzbundle build` without --stub looks for Stub.exe beside itself and in
# ../share/qzbundle, so these are fixed paths rather than GNUInstallDirs
# variables that a packager could move apart. Nothing else is installed: no
# tests, probes, stub-run or static libraries.

if(WIN32)
  # The Windows build makes the released stub itself (target StubRelease).
  set(default_release_stub "${CMAKE_BINARY_DIR}/bin/release/Stub.exe")
else()
  set(default_release_stub "${PROJECT_SOURCE_DIR}/build/windows/bin/release/Stub.exe")
endif()
set(QZBUNDLE_RELEASE_STUB "${default_release_stub}" CACHE FILEPATH
    "The released Stub.exe (unstamped key block, target StubRelease of the windows preset) that the packages carry")

if(WIN32)
  set(tool_dir ".")
  set(stub_dir ".")
  set(doc_dir ".")
  set(page_dir "docs")
  set(copyright_name "COPYRIGHT.txt")
else()
  set(tool_dir "bin")
  set(stub_dir "share/qzbundle")
  set(doc_dir "share/doc/qzbundle")
  set(page_dir "share/doc/qzbundle/docs")
  set(copyright_name "copyright")
endif()

# The stub comes from another build tree, so its absence is only known when
# installing: stop there with a message that says what to do, rather than
# making a package without it.
install(CODE "set(release_stub [[${QZBUNDLE_RELEASE_STUB}]])")
install(CODE [[
  if(NOT EXISTS "${release_stub}" OR IS_DIRECTORY "${release_stub}")
    message(FATAL_ERROR "The released stub ${release_stub} is missing: build it first "
      "(cmake --preset windows && cmake --build --preset windows --target StubRelease) "
      "or name it with -DQZBUNDLE_RELEASE_STUB=<path to Stub.exe>.")
  endif()
]])
install(FILES "${QZBUNDLE_RELEASE_STUB}" DESTINATION "${stub_dir}" RENAME Stub.exe)

install(TARGETS qzbundle RUNTIME DESTINATION "${tool_dir}")

file(GLOB command_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/qzbundle-*.md")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${doc_dir}")
install(FILES ${command_pages} DESTINATION "${page_dir}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${doc_dir}" RENAME "${copyright_name}")

if(NOT WIN32)
  # Manual pages are installed compressed; -n keeps the file reproducible.
  set(man_page "${PROJECT_SOURCE_DIR}/docs/qzbundle.1")
  set(man_page_gz "${CMAKE_BINARY_DIR}/man/qzbundle.1.gz")
  add_custom_command(OUTPUT "${man_page_gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND gzip -9 -n -c "${man_page}" > "${man_page_gz}"
    DEPENDS "${man_page}"
    COMMENT "Compressing the manual page qzbundle.1")
  add_custom_target(man_pages ALL DEPENDS "${man_page_gz}")
  install(FILES "${man_page_gz}" DESTINATION "share/man/man1")
endif()

# ---------------------------------------------------------------- CPack
set(CPACK_PACKAGE_NAME "qzbundle")
set(CPACK_PACKAGE_VENDOR "Velmorand")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bundling tool for QzStub self-extracting Windows installers")
set(CPACK_PACKAGE_DESCRIPTION "qzbundle turns a setup program, a payload folder and an install script
into a signed installer for 32-bit Windows, built on the released QzStub
stub (included) stamped with the vendor's own keys. It also makes key
directories, inner archives and signatures, and inspects and verifies
installers the way the stub checks them.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
# Debian binaries are shipped stripped; the stub is a data file here and is
# never touched (it must stay byte for byte the released one).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  # One top-level folder in the zip, named after the package.
  set(CPACK_PACKAGE_FILE_NAME "qzbundle-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(QZBUNDLE_PACKAGE_MAINTAINER "QzStub developers <qzstub@velmorand.invalid>" CACHE STRING
      "Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QZBUNDLE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # dpkg-shlibdeps works out the libraries' packages (libcrypto++8, zlib1g,
  # libdeflate0, the C and C++ runtimes) with the versions the binary needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
