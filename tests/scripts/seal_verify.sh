#!/usr/bin/env bash
# qzbundle keygen, sign, seal and verify from the command line on the
# cross-built Stub.exe, with a real Authenticode signer (osslsigncode and a
# throwaway certificate) signing the sealed installers afterwards: the
# header-neutral one must still verify, the plain one must not. Then the
# stub's own ValidateImage (the signature_tests program) checks installers
# sealed with the keys this build was made with. On the Windows target the
# Windows qzbundle.exe and signature_tests.exe run under Wine.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

if [ "$STUB_TARGET" = windows ]; then
  qzbundle() { wine_run "$bin/qzbundle.exe" "$@"; }
  signature_tests() { wine_run "$bin/signature_tests.exe" "$@"; }
  host_path() { winepath -w "$1" 2>/dev/null; }
  stub="$bin/Stub.exe"
else
  qzbundle() { "$bin/qzbundle" "$@"; }
  signature_tests() { "$bin/signature_tests" "$@"; }
  host_path() { echo "$1"; }
  stub="$STUB_SOURCE_DIR/build/windows/bin/Stub.exe"
fi
[ -f "$stub" ] || { echo "SKIP: no cross-built Stub.exe ($stub); build the windows preset"; exit 77; }
command -v osslsigncode >/dev/null || { echo "SKIP: osslsigncode is not installed"; exit 77; }
# The probes and test programs carry the development keys, whatever
# STUB_KEY_DIR the stub itself was built with.
build_keys=$STUB_SOURCE_DIR/keys/dev
cd "$work"
cp "$stub" stub.exe

openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 2 \
  -subj "/CN=seal-verify throwaway signer" >/dev/null 2>&1 || fail "openssl req"
authenticode() { osslsigncode sign -certs cert.pem -key cert.key -in "$1" -out "$2" >/dev/null || fail "osslsigncode $1"; }
# verify FILE EXPECTED_EXIT [LINE_PATTERN]
verify() {
  local rc=0
  qzbundle verify --keys "${keys:-keys}" "$1" >verify.txt 2>&1 || rc=$?
  [ "$rc" = "$2" ] || { cat verify.txt; fail "verify $1: exit $rc, expected $2"; }
  [ -z "${3:-}" ] || grep -Eq "$3" verify.txt || { cat verify.txt; fail "verify $1: no line /$3/"; }
}

# ---------------------------------------------------------------- keys and setup program
qzbundle keygen keys >/dev/null || fail "keygen"
head -c 3000000 /dev/urandom >payload.bin
printf 'payload.bin\n' >install_script
qzbundle archive --keys keys --out archive.bin install_script=install_script payload.bin=payload.bin \
  >/dev/null || fail "archive"
printf 'the setup program' >setup.exe
qzbundle attach --keys keys setup.exe IBND=archive.bin >/dev/null || fail "attach IBND"
verify setup.exe 1 '^FAIL +image signature _SG2: no such record'
qzbundle sign --keys keys setup.exe >/dev/null || fail "sign"
verify setup.exe 0 '^ok +image signature _SG2: holds the plain way'
grep -Eq '^ok +attachment IBND \([0-9]+ bytes' verify.txt || fail "IBND digest line"
grep -Eq '^ok +IBND: entry payload.bin: 3000000 bytes' verify.txt || fail "IBND entry line"
echo "sign: ok"

# ---------------------------------------------------------------- seal, then Authenticode
qzbundle seal --keys keys --stub stub.exe --type gui --load setup.exe --out neutral.exe \
  --header-neutral >/dev/null 2>&1 || fail "seal --header-neutral"
qzbundle seal --keys keys --stub stub.exe --type gui --load setup.exe --out plain.exe \
  >/dev/null 2>&1 || fail "seal"
verify neutral.exe 0 '^ok +image signature _SG2: holds the header-neutral way'
grep -Eq '^ok +attachment _SG2 \(1035 bytes' verify.txt || fail "_SG2 is not 1,035 bytes"
verify plain.exe 0 '^ok +image signature _SG2: holds the plain way'

authenticode neutral.exe neutral-signed.exe
authenticode plain.exe plain-signed.exe
verify neutral-signed.exe 0 '^ok +image signature _SG2: holds the header-neutral way'
verify plain-signed.exe 1 '^FAIL +image signature _SG2: does not hold'
# Only the public files are needed.
mkdir public
cp keys/*.pub.der keys/attachment.key keys/archive.key keys/archive-signer.rec public/
keys=public verify neutral-signed.exe 0
echo "seal and Authenticode: ok"

# ---------------------------------------------------------------- broken copies and errors
size=$(stat -c %s neutral-signed.exe)
flip() {  # flip FILE OFFSET OUT
  cp "$1" "$3"
  local byte; byte=$(od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf %o $(( byte ^ 1 )))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
}
flip neutral-signed.exe $(( size - 1000000 )) broken-load.exe
verify broken-load.exe 1 '^FAIL +attachment LOAD'
flip neutral-signed.exe 1100 broken-code.exe  # inside the first section
verify broken-code.exe 1 '^FAIL +image signature _SG2: does not hold'

rc=0; qzbundle seal --keys keys --stub stub.exe --type gui --load setup.exe >/dev/null 2>&1 || rc=$?
[ $rc = 2 ] || fail "seal without --out: exit $rc"
rc=0; qzbundle seal --keys keys --stub stub.exe --type gui --load missing.exe --out x.exe >/dev/null 2>&1 || rc=$?
[ $rc = 1 ] && [ ! -e x.exe ] || fail "seal with a missing setup program: exit $rc"
rc=0; qzbundle seal --keys keys --stub neutral-signed.exe --type gui --load setup.exe --out x.exe >/dev/null 2>&1 || rc=$?
[ $rc = 1 ] && [ ! -e x.exe ] || fail "seal onto a signed image: exit $rc"
before=$(md5sum <neutral-signed.exe)
rc=0; qzbundle sign --keys keys neutral-signed.exe >/dev/null 2>&1 || rc=$?
[ $rc = 1 ] && [ "$(md5sum <neutral-signed.exe)" = "$before" ] ||
  fail "sign of a certificate-signed image: exit $rc, or the file changed"
ls ./*.tmp-* >/dev/null 2>&1 && fail "temporary file left behind"
echo "broken copies and errors: ok"

# ---------------------------------------------------------------- the stub's own check
if [ ! -f "$build_keys/image.der" ]; then
  echo "SKIP: $build_keys holds no private image key; the stub's own check is not run"
  exit 77
fi
qzbundle seal --keys "$build_keys" --stub stub.exe --type gui --load setup.exe --out stub-neutral.exe \
  --header-neutral >/dev/null 2>&1 || fail "seal with the build's keys"
qzbundle seal --keys "$build_keys" --stub stub.exe --type gui --load setup.exe --out stub-plain.exe \
  >/dev/null 2>&1 || fail "plain seal with the build's keys"
authenticode stub-neutral.exe stub-neutral-signed.exe
authenticode stub-plain.exe stub-plain-signed.exe
STUB_SIGNED_NEUTRAL_INSTALLER=$(host_path "$work/stub-neutral-signed.exe") \
STUB_SIGNED_PLAIN_INSTALLER=$(host_path "$work/stub-plain-signed.exe") \
  signature_tests --gtest_filter='ValidateImage.CertificateSignedInstallersFromTheScript' >gtest.txt 2>&1 ||
  { cat gtest.txt; fail "ValidateImage on the certificate-signed installers"; }
grep -q '^\[  PASSED  \] 1 test' gtest.txt && ! grep -q SKIPPED gtest.txt ||
  { cat gtest.txt; fail "the ValidateImage test did not run"; }
echo "ValidateImage on certificate-signed copies of Stub.exe: ok"
