#!/usr/bin/env bash
# qzbundle keygen, attach and inspect from the command line, and what the
# stub's own readers (tests/probes/attachment_probe) make of the files they
# write: plain attachments, the .QZBNDL section of a real MinGW image (the
# cross-built Stub.exe when it exists), and that image after Authenticode
# signing with a throwaway certificate. On the Windows target the probe runs
# under Wine and the files are written by the native qzbundle.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"
size() { stat -c %s "$1"; }
u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }

if [ "$STUB_TARGET" = windows ]; then
  qzbundle="$STUB_SOURCE_DIR/build/native/bin/qzbundle"
  if [ ! -x "$qzbundle" ]; then echo "SKIP: the native qzbundle is not built ($qzbundle)"; exit 77; fi
  probe() { (cd "$work" && wine_run "$bin/attachment_probe.exe" "$@"); }
  stub="$bin/Stub.exe"
else
  qzbundle="$bin/qzbundle"
  probe() { (cd "$work" && "$bin/attachment_probe" "$@"); }
  stub="$STUB_SOURCE_DIR/build/windows/bin/Stub.exe"
fi
# The probes and test programs carry the development keys, whatever
# STUB_KEY_DIR the stub itself was built with.
build_keys=$STUB_SOURCE_DIR/keys/dev
cd "$work"

# ---------------------------------------------------------------- keygen
"$qzbundle" keygen keys >/dev/null || fail "keygen"
for f in attachment.key archive.key image.der image.pub.der root.der root.pub.der \
         archive-signer.der archive-signer.pub.der archive-signer.rec; do
  [ -s "keys/$f" ] || fail "keygen wrote no $f"
done
[ "$(size keys/attachment.key)" = 1 ] && [ "$(size keys/archive.key)" = 5000 ] &&
  [ "$(size keys/image.pub.der)" = 548 ] && [ "$(size keys/root.pub.der)" = 294 ] ||
  fail "key file sizes"
[ "$(stat -c %a keys/root.der)" = 600 ] || fail "root.der is readable by others"
openssl pkey -inform DER -in keys/image.der -noout -text | grep -q 'publicExponent: 17 ' ||
  fail "image key exponent"
# The key record, checked with OpenSSL: goal, key, RSA-PSS/SHA-256 by the root key.
rec=keys/archive-signer.rec
[ "$(head -c 4 $rec)" = IBND ] || fail "record goal"
klen=$(u32 $rec 8); slen=$(u32 $rec $((12 + klen)))
[ "$(size $rec)" = $((16 + klen + slen)) ] || fail "record size"
tail -c +13 $rec | head -c "$klen" | cmp -s - keys/archive-signer.pub.der || fail "record key"
{ head -c 8 $rec; cat keys/archive-signer.pub.der; } >msg
tail -c "$slen" $rec >sig
openssl pkey -pubin -inform DER -in keys/root.pub.der -out root.pem
openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
  -verify root.pem -signature sig msg >/dev/null || fail "record signature (OpenSSL)"
# Never over existing keys; wrong usage exits with 2.
before=$(cat keys/* | md5sum)
rc=0; "$qzbundle" keygen keys 2>err || rc=$?
[ $rc = 1 ] && grep -q refusing err && [ "$(cat keys/* | md5sum)" = "$before" ] || fail "keygen over keys"
rc=0; "$qzbundle" keygen 2>/dev/null || rc=$?; [ $rc = 2 ] || fail "keygen without DIR: $rc"
rc=0; "$qzbundle" frobnicate 2>/dev/null || rc=$?; [ $rc = 2 ] || fail "unknown command: $rc"
echo "keygen: ok"

# ---------------------------------------------------------------- plain attach
printf 'gui' >type.txt
printf '{"sign":"00"}' >sg2.txt
head -c 2500000 /dev/urandom >load.bin
printf 'the setup program' >setup.exe
"$qzbundle" attach --keys "$build_keys" setup.exe LOAD=load.bin TYPE=type.txt >/dev/null || fail "attach"
probe extract-end setup.exe LOAD out.bin || fail "probe extract-end LOAD"
cmp -s out.bin load.bin || fail "LOAD content"
offset=$(probe readex setup.exe TYPE out.txt) || fail "probe readex TYPE"
cmp -s out.txt type.txt || fail "TYPE content"
[ "$offset" = $((17 + 2500000 + 28)) ] || fail "TYPE offset $offset"
# Failures leave the file as it was and nothing beside it.
before=$(md5sum <setup.exe)
for args in "IBND=missing.bin" "TYP=type.txt" "TYPES=type.txt"; do
  rc=0; "$qzbundle" attach --keys "$build_keys" setup.exe $args 2>/dev/null || rc=$?
  [ $rc = 1 ] || fail "attach $args: exit $rc"
done
rc=0; "$qzbundle" attach setup.exe TYPE=type.txt 2>/dev/null || rc=$?; [ $rc = 2 ] || fail "attach without keys"
[ "$(md5sum <setup.exe)" = "$before" ] || fail "a failed attach changed the file"
ls setup.exe.tmp-* >/dev/null 2>&1 && fail "temporary file left behind"
echo "plain attach: ok"

# ---------------------------------------------------------------- --section
images=()
if [ -f "$stub" ]; then cp "$stub" stub.exe; images+=(stub.exe); fi
if command -v i686-w64-mingw32-gcc-posix >/dev/null; then
  # Debug sections stripped, the COFF symbol table kept: the section replaces it.
  printf 'int main(void) { return 0; }\n' >tiny.c
  i686-w64-mingw32-gcc-posix -Wl,--strip-debug -o tiny.exe tiny.c
  images+=(tiny.exe)
fi
[ ${#images[@]} -gt 0 ] || { echo "SKIP: no PE image to bundle (no Stub.exe, no MinGW compiler)"; exit 77; }
openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 2 \
  -subj /CN=qzbundle-test >/dev/null 2>&1

for image in "${images[@]}"; do
  "$qzbundle" attach --keys "$build_keys" --section "$image" TYPE=type.txt LOAD=load.bin >/dev/null ||
    fail "attach --section $image"
  "$qzbundle" inspect "$image" >inspect.txt
  grep -q "^image data end: $(size "$image")\$" inspect.txt || fail "$image: image data end"
  grep -Eq '^  LOAD +length 2500000 .*digest good' inspect.txt || fail "$image: LOAD record"
  grep -Eq '^  TYPE +length 3 .*digest good' inspect.txt || fail "$image: TYPE record"
  if command -v i686-w64-mingw32-objdump >/dev/null; then
    i686-w64-mingw32-objdump -h "$image" | grep -q '\.QZBNDL' || fail "$image: objdump sees no .QZBNDL"
  fi
  probe read "$image" TYPE out.txt && cmp -s out.txt type.txt || fail "$image: read TYPE"
  probe extract "$image" LOAD out.bin && cmp -s out.bin load.bin || fail "$image: extract LOAD"
  # Extending the section.
  "$qzbundle" attach --keys "$build_keys" --section "$image" _SG2=sg2.txt >/dev/null ||
    fail "extend $image"
  probe read "$image" _SG2 out.txt && cmp -s out.txt sg2.txt || fail "$image: read _SG2"
  probe read "$image" TYPE out.txt && cmp -s out.txt type.txt || fail "$image: TYPE after extending"
  # The bundle section's unrounded SizeOfImage still loads.
  if [ "$STUB_TARGET" = windows ] && [ "$image" = tiny.exe ]; then
    wine ./tiny.exe >/dev/null 2>&1 || fail "the bundled tiny.exe does not run under Wine"
  fi
  unsigned_offset=$(probe readex "$image" _SG2 out.txt)

  # Signed afterwards: the certificate table follows the section.
  osslsigncode sign -certs cert.pem -key cert.key -in "$image" -out "signed-$image" >/dev/null ||
    fail "osslsigncode"
  tail_size=$(( $(size "signed-$image") - $(size "$image") ))
  "$qzbundle" inspect "signed-$image" >inspect.txt
  grep -q "^certificate tail: $tail_size\$" inspect.txt || fail "$image: certificate tail (want $tail_size)"
  grep -q "^image data end: $(size "$image")\$" inspect.txt || fail "$image: signed image data end"
  offset=$(probe readex "signed-$image" _SG2 out.txt) && cmp -s out.txt sg2.txt ||
    fail "$image: readex _SG2 in the signed image"
  [ "$offset" = "$unsigned_offset" ] || fail "$image: _SG2 offset $offset, before signing $unsigned_offset"
  probe read "signed-$image" TYPE out.txt && cmp -s out.txt type.txt || fail "$image: read TYPE, signed"
  # Bundles are signed after bundling: a signed image is refused.
  before=$(md5sum <"signed-$image")
  rc=0; "$qzbundle" attach --keys "$build_keys" --section "signed-$image" TYPE=type.txt 2>err || rc=$?
  [ $rc = 1 ] && grep -q 'certificate table' err || fail "$image: signed image not refused"
  [ "$(md5sum <"signed-$image")" = "$before" ] || fail "$image: refused image changed"
  echo "attach --section $image: ok (certificate tail $tail_size)"
done
