# The stub's build-time key constants come from a key directory:
#   -DSTUB_KEY_DIR=<dir>   (default: the project's development keys)
# Only public material is compiled in: attachment.key, archive.key,
# image.pub.der and root.pub.der. Private keys never enter a build.
set(STUB_DEV_KEY_DIR "${PROJECT_SOURCE_DIR}/keys/dev")
if(NOT STUB_KEY_DIR)
  set(STUB_KEY_DIR "${STUB_DEV_KEY_DIR}")
  message(STATUS "STUB_KEY_DIR not given: using the DEVELOPMENT keys in ${STUB_KEY_DIR} (not for release)")
else()
  get_filename_component(STUB_KEY_DIR "${STUB_KEY_DIR}" ABSOLUTE)
  message(STATUS "Stub keys from ${STUB_KEY_DIR}")
endif()

function(stub_key_as_c_array file out_var out_len)
  set(path "${STUB_KEY_DIR}/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Key file missing: ${path}")
  endif()
  file(SIZE "${path}" len)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
  set(${out_len} ${len} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()

stub_key_as_c_array(attachment.key ATTACHMENT_KEY_BYTES ATTACHMENT_KEY_LEN)
stub_key_as_c_array(archive.key ARCHIVE_KEY_BYTES ARCHIVE_KEY_LEN)
stub_key_as_c_array(image.pub.der IMAGE_KEY_BYTES IMAGE_KEY_LEN)
stub_key_as_c_array(root.pub.der ROOT_KEY_BYTES ROOT_KEY_LEN)
string(REGEX REPLACE "[,\n ]" "" ATTACHMENT_KEY_BYTES "${ATTACHMENT_KEY_BYTES}")
if(NOT ATTACHMENT_KEY_LEN EQUAL 1 OR ATTACHMENT_KEY_BYTES STREQUAL "0x00")
  message(FATAL_ERROR "${STUB_KEY_DIR}/attachment.key must hold one byte that is not 0")
endif()
if(NOT ARCHIVE_KEY_LEN EQUAL 5000)
  message(FATAL_ERROR "${STUB_KEY_DIR}/archive.key must hold 5,000 bytes")
endif()

set(STUB_KEY_SOURCES "${CMAKE_BINARY_DIR}/generated/key_constants.cpp")
file(CONFIGURE OUTPUT "${STUB_KEY_SOURCES}" CONTENT "// Generated at configure time from @STUB_KEY_DIR@. Do not edit.
#include \"signature/key_constants.h\"

const uint8_t AttachmentKey = @ATTACHMENT_KEY_BYTES@;
const uint8_t ArchiveKey[ArchiveKeyLength] = {
  @ARCHIVE_KEY_BYTES@
};
const uint8_t ImageVerificationKey[] = {
  @IMAGE_KEY_BYTES@
};
const uint32_t ImageVerificationKeyLength = @IMAGE_KEY_LEN@;
const uint8_t KeyRecordRootKey[] = {
  @ROOT_KEY_BYTES@
};
const uint32_t KeyRecordRootKeyLength = @ROOT_KEY_LEN@;
" @ONLY)
