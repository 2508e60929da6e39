# Key constants compiled from a key directory. Only public material is
# compiled in: attachment.key, archive.key, image.pub.der and root.pub.der.
# Private keys never enter a build.
#
#   stub_key_library(<target> <key dir>)
# makes an object library that defines the constants of keys/key_constants.h.
# The stub and qzbundle link the library of -DSTUB_KEY_DIR (default: the
# development keys); the test programs link the development keys' library,
# because their fixtures sign with the development private keys.

function(stub_key_as_c_array dir file out_var out_len)
  set(path "${dir}/${file}")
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

# stub_key_library(<target> <key dir>), or <key dir> "UNSTAMPED" for the
# release stub whose block qzbundle stamp fills later.
function(stub_key_library target key_dir)
  set(source "${CMAKE_BINARY_DIR}/generated/${target}/key_constants.cpp")
  if(key_dir STREQUAL "UNSTAMPED")
    set(KEY_DIR "nothing: the block is left for qzbundle stamp")
    set(STAMPED "0")
    set(ATTACHMENT_KEY_BYTES "0")
    set(ARCHIVE_KEY_BYTES "0")
    set(IMAGE_KEY_BYTES "0")
    set(IMAGE_KEY_LEN "0")
    set(ROOT_KEY_BYTES "0")
    set(ROOT_KEY_LEN "0")
  else()
    stub_key_as_c_array("${key_dir}" attachment.key ATTACHMENT_KEY_BYTES ATTACHMENT_KEY_LEN)
    stub_key_as_c_array("${key_dir}" archive.key ARCHIVE_KEY_BYTES ARCHIVE_KEY_LEN)
    stub_key_as_c_array("${key_dir}" image.pub.der IMAGE_KEY_BYTES IMAGE_KEY_LEN)
    stub_key_as_c_array("${key_dir}" root.pub.der ROOT_KEY_BYTES ROOT_KEY_LEN)
    string(REGEX REPLACE "[,\n ]" "" ATTACHMENT_KEY_BYTES "${ATTACHMENT_KEY_BYTES}")
    if(NOT ATTACHMENT_KEY_LEN EQUAL 1 OR ATTACHMENT_KEY_BYTES STREQUAL "0x00")
      message(FATAL_ERROR "${key_dir}/attachment.key must hold one byte that is not 0")
    endif()
    if(NOT ARCHIVE_KEY_LEN EQUAL 5000)
      message(FATAL_ERROR "${key_dir}/archive.key must hold 5,000 bytes")
    endif()
    if(IMAGE_KEY_LEN GREATER 2048 OR ROOT_KEY_LEN GREATER 2048)
      message(FATAL_ERROR "${key_dir}: a public key is longer than the key block's 2,048 bytes")
    endif()
    set(KEY_DIR "${key_dir}")
    set(STAMPED "KeyBlockStampedWord")
  endif()
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Generated at configure time from @KEY_DIR@. Do not edit.
#include \"keys/key_constants.h\"

// Defined here, in a file of its own, so that no other file can fold the
// values into its code: qzbundle stamp changes them in the built image.
extern const StubKeyBlock StubKeys;
__attribute__((used)) const StubKeyBlock StubKeys = {
  {'Q','Z','S','T','U','B',' ','K','E','Y',' ','B','L','O','C','K',',',' ','S','T','A','M','P',' ','H','E','R','E',':','v','1',0},
  KeyBlockVersion,
  @STAMPED@,
  @IMAGE_KEY_LEN@,
  @ROOT_KEY_LEN@,
  @ATTACHMENT_KEY_BYTES@,
  {0, 0, 0},
  {@ARCHIVE_KEY_BYTES@},
  {@IMAGE_KEY_BYTES@},
  {@ROOT_KEY_BYTES@},
};

bool AreStubKeysStamped() {
  // Read through a volatile view: the answer must come from the image.
  return *static_cast<const volatile uint32_t*>(&StubKeys.stamped) == KeyBlockStampedWord;
}

const uint8_t& AttachmentKey = StubKeys.attachmentKey;
const uint8_t (&ArchiveKey)[ArchiveKeyLength] = StubKeys.archiveKey;
const uint8_t* const ImageVerificationKey = StubKeys.imageKey;
const uint32_t& ImageVerificationKeyLength = StubKeys.imageKeyLength;
const uint8_t* const KeyRecordRootKey = StubKeys.rootKey;
const uint32_t& KeyRecordRootKeyLength = StubKeys.rootKeyLength;
" @ONLY)
  # An object library: its objects go straight into each executable that
  # links it, so they resolve the constants whatever the archive order.
  add_library(${target} OBJECT "${source}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/InstallerLogic")
endfunction()

set(STUB_DEV_KEY_DIR "${PROJECT_SOURCE_DIR}/keys/dev")
if(NOT STUB_KEY_DIR)
  set(STUB_KEY_DIR "${STUB_DEV_KEY_DIR}")
  message(STATUS "STUB_KEY_DIR not given: using the DEVELOPMENT keys in ${STUB_KEY_DIR} (not for release)")
else()
  get_filename_component(STUB_KEY_DIR "${STUB_KEY_DIR}" ABSOLUTE)
  message(STATUS "Stub keys from ${STUB_KEY_DIR}")
endif()
