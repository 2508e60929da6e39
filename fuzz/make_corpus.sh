#!/usr/bin/env bash
# Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<harness>/:
# valid bundles of every kind, made with qzbundle and the development keys,
# small enough (a few KiB each) to keep in the repository.
#
#   bash fuzz/make_corpus.sh [QZBUNDLE]
#
# The installers are sealed onto a minimal PE image built here with the
# MinGW compiler (2.5 KiB) rather than onto Stub.exe (megabytes): the stub
# reads only the image's headers and its bundle section. scripts/fuzz.sh adds
# an installer sealed onto build/windows/bin/Stub.exe at run time when there
# is one. The setup program inside every installer is a shell script that
# exits with 0 at once (the stub_main harness starts it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
qzbundle=${1:-$root/build/native/bin/qzbundle}
probe=$(dirname "$qzbundle")/attachment_probe
keys=$root/keys/dev
out=$root/fuzz/corpus
[ -x "$qzbundle" ] || { echo "no qzbundle at $qzbundle (build the native preset)" >&2; exit 1; }
[ -x "$probe" ] || { echo "no attachment_probe at $probe (build the native preset)" >&2; exit 1; }

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
q() { "$qzbundle" "$@" >/dev/null 2>&1 || { echo "qzbundle $*: failed" >&2; exit 1; }; }

# A minimal i386 image: three small sections, no imports, no symbols.
printf 'void __stdcall start(void) { }\n' >tiny.c
i686-w64-mingw32-gcc -Os -nostdlib -s -fno-asynchronous-unwind-tables -Wl,--entry=_start@0 \
  -Wl,--disable-long-section-names -o tiny.exe tiny.c

printf '#!/bin/sh\nexit 0\n' >setup.sh
printf 'A\n' >a.txt
printf 'payload of b, long enough for a few chunks of 16 bytes each\n' >b.txt
: >empty.txt
cat >simple.script <<'SCRIPT'
dep-gui-silent,a.txt,a.txt
SCRIPT
cat >full.script <<'SCRIPT'
# every kind of line
dep-gui-silent,a.txt,a.txt
dep-silent-x86,b.txt,sub\dir\arch.txt
dep-silent-x64,b.txt,sub\dir\arch.txt
dep-gui-silent-w6+,empty.txt,w6\empty.txt
dep-gui-silent-w<6,a.txt,old.txt
  
dep-gui,a.txt,gui-only.txt
nodep-silent,a.txt,never.txt
dep-silent,b.txt,sub\b.txt,unused field
SCRIPT

# archives
q archive --keys "$keys" --out signed.ibnd install_script=simple.script a.txt=a.txt
q archive --keys "$keys" --out unsigned.ibnd --unsigned install_script=simple.script a.txt=a.txt
q archive --keys "$keys" --out chunked.ibnd --chunk 16 install_script=full.script a.txt=a.txt \
  b.txt=b.txt empty.txt=empty.txt
q archive --keys "$keys" --out chunked-unsigned.ibnd --unsigned --chunk 16 install_script=full.script \
  a.txt=a.txt b.txt=b.txt empty.txt=empty.txt

# setup programs: the script, its archive as IBND, its _SG2 signature
make_setup() {  # NAME ARCHIVE
  cp setup.sh "$1"
  q attach --keys "$keys" "$1" IBND="$2"
  q sign --keys "$keys" "$1"
}
make_setup setup-simple.exe signed.ibnd
make_setup setup-full.exe chunked.ibnd
make_setup setup-unsigned-archive.exe unsigned.ibnd

# installers sealed onto the minimal image
q seal --keys "$keys" --stub tiny.exe --type silent --load setup-simple.exe --out installer-silent.exe
q seal --keys "$keys" --stub tiny.exe --type gui --load setup-full.exe --out installer-gui-full.exe \
  --header-neutral
q seal --keys "$keys" --stub tiny.exe --type silent --load setup-full.exe --out installer-silent-full.exe
q seal --keys "$keys" --stub tiny.exe --type silent --load setup-unsigned-archive.exe \
  --out installer-unsigned-archive.exe

"$probe" read installer-silent.exe _SG2 sg2.json >/dev/null

rm -rf "$out"
seed() {  # HARNESS FILE...
  mkdir -p "$out/$1"
  local harness=$1; shift
  cp "$@" "$out/$harness/"
}
seed stub_main installer-silent.exe installer-gui-full.exe installer-silent-full.exe \
  installer-unsigned-archive.exe
seed attachment installer-silent.exe installer-gui-full.exe setup-simple.exe setup-full.exe
seed image_validation installer-silent.exe installer-gui-full.exe setup-simple.exe setup-full.exe
seed pe_image tiny.exe installer-silent.exe installer-gui-full.exe
seed archive signed.ibnd unsigned.ibnd chunked.ibnd chunked-unsigned.ibnd
seed key_record "$keys/archive-signer.rec"
seed install_script simple.script full.script
mkdir -p "$out/json"
cp sg2.json "$out/json/signature-record.json"
printf '{"sign":"00ff","a":[1,-2.5e3,true,false,null,"\\u00e9\\"x"],"o":{"k":{}}}' >"$out/json/members.json"
printf '[1,,2,]' >"$out/json/array-commas.json"
printf '\xef\xbb\xbf{"sign":"0A"}' >"$out/json/bom.json"
# archive_roundtrip reads its own encoding (fuzz/archive_roundtrip_fuzzer.cpp):
# chunk size - 1 (16 bits), entry count, then per entry name length - 1,
# name, content length (16 bits), seed length, seed.
mkdir -p "$out/archive_roundtrip"
printf '\x0f\x00\x03''\x0dinstall_script\x1b\x00\x1bdep-gui-silent,a.txt,a.txt\n''\x0abin\\app.exe\xe8\x03\x100123456789abcdef''\x04empty\x00\x00\x00' \
  >"$out/archive_roundtrip/script-and-payload.bin"
printf '\x00\x00\x01''\x00x\x2c\x01\x02ab' >"$out/archive_roundtrip/one-byte-chunks.bin"
printf '\xff\x0f\x05''\x00a\x00\x40\x03abc''\x00b\x01\x10\x00''\x02c\\d\x00\x00\x00''\x00a\x05\x00\x05hello''\x00e\x01\x00\x01\xff' \
  >"$out/archive_roundtrip/large-chunks.bin"
printf '\x07\x00\x00' >"$out/archive_roundtrip/no-entries.bin"
chmod -R a-x+X "$out"
du -sh "$out"/*
