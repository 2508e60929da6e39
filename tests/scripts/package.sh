#!/usr/bin/env bash
# The vendor packages as a vendor gets them, made by cpack from this build.
# Natively, the Debian package: exactly the tool, the released stub (byte
# for byte, still unstamped), the manual page and the docs, owned by root
# with the usual modes; its control fields; a manual page and a command page
# for every command and option that `qzbundle help` lists. Unpacked into a
# clean root, its qzbundle builds an installer WITHOUT --stub (the stub comes
# from ../share/qzbundle) that verifies, also after Authenticode signing,
# and fails plainly once that stub is gone. Packaging without the released
# stub fails and names it. On the Windows target, the zip: qzbundle.exe
# with Stub.exe beside it and the docs; unpacked, qzbundle.exe builds and
# verifies an installer under Wine with Windows paths and no --stub.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

command -v cpack >/dev/null || { echo "SKIP: cpack is not installed"; exit 77; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$STUB_BUILD_DIR/CMakeCache.txt"; }
release_stub=$(cache QZBUNDLE_RELEASE_STUB)
version=$(cache CMAKE_PROJECT_VERSION)
[ -f "$release_stub" ] || { echo "SKIP: no released stub at $release_stub; build the windows preset"; exit 77; }
win_bin="$STUB_SOURCE_DIR/build/windows/bin"
[ "$STUB_TARGET" = windows ] && win_bin="$bin"
keys="$STUB_SOURCE_DIR/keys/dev"
cd "$work"

# The key block's `stamped` word, 36 bytes behind its marker, is 0 in the
# released stub. Checked on the built stub too, which carries keys, so that
# the check is seen to tell the two apart.
unstamped() {
  local marker
  marker=$(grep -obUaF 'QZSTUB KEY BLOCK, STAMP HERE:v1' "$1" | cut -d: -f1)
  [ "$(echo "$marker" | wc -w)" = 1 ] || return 1
  [ "$(od -An -tx4 -j $((marker + 36)) -N4 "$1" | tr -d ' ')" = 00000000 ]
}
if [ -f "$win_bin/Stub.exe" ] && unstamped "$win_bin/Stub.exe"; then
  fail "the stamped-stub check takes the built (stamped) stub for unstamped"
fi

# A tiny payload and script; the demo's setup program if there is one.
mkdir -p payload/sub
printf 'application\n' >payload/app.txt
printf 'driver\n' >payload/sub/drv.txt
printf 'dep-gui,app.txt,app.txt\ndep-gui-x64,sub\\drv.txt,drivers\\drv.txt\n' >script.txt
if [ -f "$win_bin/demo_setup.exe" ]; then cp "$win_bin/demo_setup.exe" setup.exe; else printf 'setup' >setup.exe; fi

# check_listing EXPECTED ACTUAL: the package holds exactly the expected files.
check_listing() {
  if ! diff -u "$1" "$2" >listing.diff; then cat listing.diff; fail "the package's files differ from the expected list"; fi
}

if [ "$STUB_TARGET" = windows ]; then
  # ---------------------------------------------------------------- the zip
  command -v unzip >/dev/null || { echo "SKIP: unzip is not installed"; exit 77; }
  cpack -G ZIP --config "$STUB_BUILD_DIR/CPackConfig.cmake" -B pkg >cpack.txt 2>&1 || { cat cpack.txt; fail "cpack ZIP"; }
  zip=pkg/qzbundle-$version-win32.zip
  [ -f "$zip" ] || { ls pkg; fail "no $zip"; }
  unzip -q "$zip" -d unpacked
  top=unpacked/qzbundle-$version-win32
  (cd "$STUB_SOURCE_DIR" && ls docs/qzbundle-*.md; echo COPYRIGHT.txt; echo README.md; echo Stub.exe; echo qzbundle.exe) |
    LC_ALL=C sort >expected.txt
  (cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >actual.txt
  check_listing expected.txt actual.txt
  cmp "$top/Stub.exe" "$release_stub" || fail "the zip's Stub.exe differs from $release_stub"
  unstamped "$top/Stub.exe" || fail "the zip's Stub.exe is stamped"
  echo "zip contents: ok ($(stat -c %s "$zip") bytes)"

  winpath() { winepath -w "$1" 2>/dev/null; }
  qzbundle() { wine_run "$top/qzbundle.exe" "$@"; }
  for command in $(qzbundle help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'); do
    [ -f "$top/docs/qzbundle-$command.md" ] || fail "the zip has no page for the command $command"
  done
  build_installer() {  # build_installer OUT: qzbundle.exe build without --stub
    qzbundle build --keys "$(winpath "$keys")" --setup "$(winpath "$work/setup.exe")" \
      --payload "$(winpath "$work/payload")" --script "$(winpath "$work/script.txt")" \
      --header-neutral --out "$(winpath "$work/$1")"
  }
  build_installer installer.exe >out.txt 2>&1 || { cat out.txt; fail "qzbundle.exe build without --stub"; }
  qzbundle verify --keys "$(winpath "$keys")" "$(winpath "$work/installer.exe")" >verify.txt 2>&1 ||
    { cat verify.txt; fail "qzbundle.exe verify"; }
  echo "unpacked qzbundle.exe builds with the Stub.exe beside it, and verifies: ok"
  rm "$top/Stub.exe"
  rc=0; build_installer lost.exe >out.txt 2>&1 || rc=$?
  [ $rc = 1 ] && grep -q 'no installed Stub.exe was found' out.txt && [ ! -e lost.exe ] ||
    { cat out.txt; fail "build without any stub: exit $rc"; }
  echo "without the Stub.exe beside it, build says so: ok"
  exit 0
fi

# ---------------------------------------------------------------- the Debian package
for tool in dpkg-deb dpkg-shlibdeps man; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (dpkg-dev, man-db)"; exit 77; }
done
cpack -G DEB --config "$STUB_BUILD_DIR/CPackConfig.cmake" -B pkg >cpack.txt 2>&1 || { cat cpack.txt; fail "cpack DEB"; }
arch=$(dpkg --print-architecture)
deb=pkg/qzbundle_${version}_$arch.deb
[ -f "$deb" ] || { ls pkg; fail "no $deb"; }

# Exactly these files, owned by root; the tool executable, the rest not.
(cd "$STUB_SOURCE_DIR" && { ls docs/qzbundle-*.md | sed 's|^|./usr/share/doc/qzbundle/|'
  echo ./usr/bin/qzbundle; echo ./usr/share/doc/qzbundle/README.md; echo ./usr/share/doc/qzbundle/copyright
  echo ./usr/share/man/man1/qzbundle.1.gz; echo ./usr/share/qzbundle/Stub.exe; }) | LC_ALL=C sort >expected.txt
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort >actual.txt
check_listing expected.txt actual.txt
dpkg-deb -c "$deb" | awk '
  $2 != "root/root" { print "not owned by root: " $6; bad = 1 }
  $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "directory mode " $1 ": " $6; bad = 1 }
  $1 !~ /^d/ && $6 == "./usr/bin/qzbundle" && $1 != "-rwxr-xr-x" { print "mode " $1 ": " $6; bad = 1 }
  $1 !~ /^d/ && $6 != "./usr/bin/qzbundle" && $1 != "-rw-r--r--" { print "mode " $1 ": " $6; bad = 1 }
  END { exit bad }' || fail "owners or modes in the package"
echo "package files, owners and modes: ok"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qzbundle ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
depends=$(field Depends)
for package in 'libcrypto\+\+8' zlib1g libdeflate0; do
  echo "$depends" | grep -Eq "(^|, )$package( |,|$)" || fail "Depends does not name ${package//\\/}: $depends"
done
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description empty"
echo "control fields: ok (Depends: $depends)"

# Into a clean root.
dpkg-deb -x "$deb" root
cmp root/usr/share/qzbundle/Stub.exe "$release_stub" || fail "the packaged Stub.exe differs from $release_stub"
unstamped root/usr/share/qzbundle/Stub.exe || fail "the packaged Stub.exe is stamped"
! readelf -S root/usr/bin/qzbundle | grep -q '\.symtab' || fail "usr/bin/qzbundle is not stripped"
gzip -t root/usr/share/man/man1/qzbundle.1.gz || fail "the manual page is not valid gzip"
# Rendered without a single warning from the formatter.
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l root/usr/share/man/man1/qzbundle.1.gz \
  >man.txt 2>man-warnings.txt || { cat man-warnings.txt; fail "man -l"; }
[ ! -s man-warnings.txt ] || { cat man-warnings.txt; fail "the manual page renders with warnings"; }
grep -q '^SYNOPSIS' man.txt && grep -q 'EXIT STATUS' man.txt || fail "the manual page has no SYNOPSIS or EXIT STATUS"

# Every command and option that the tool's help lists has a page and a
# place in the manual.
qzbundle=$work/root/usr/bin/qzbundle
"$qzbundle" help >help.txt || fail "qzbundle help"
commands=$(sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' help.txt)
echo "$commands" | grep -qx build || { cat help.txt; fail "no commands read from qzbundle help"; }
for command in $commands; do
  page=root/usr/share/doc/qzbundle/docs/qzbundle-$command.md
  [ -f "$page" ] || fail "no page for the command $command"
  grep -Eq "^   $command( |$)" man.txt || fail "the manual page has no section for $command"
  for option in $(grep -E "^  $command " help.txt | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" "$page" || fail "$page does not mention $option"
    sed -n "/^   $command\( \|$\)/,/^   [a-z]/p" man.txt | grep -qF -- "$option" ||
      fail "the manual page's section for $command does not mention $option"
  done
done
echo "manual page and command pages cover $(echo $commands | wc -w) commands: ok"

# The packaged tool finds the packaged stub.
build_installer() {  # build_installer OUT: qzbundle build without --stub
  "$qzbundle" build --keys "$keys" --setup setup.exe --payload payload --script script.txt \
    --header-neutral --out "$1"
}
build_installer installer.exe >out.txt 2>&1 || { cat out.txt; fail "qzbundle build without --stub"; }
"$qzbundle" verify --keys "$keys" installer.exe >verify.txt 2>&1 || { cat verify.txt; fail "verify"; }
grep -q 'entry sub\\drv.txt' verify.txt || { cat verify.txt; fail "the payload's subfolder entry is missing"; }
echo "the packaged qzbundle builds on the packaged stub, and verifies: ok"
if command -v osslsigncode >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 2 \
    -subj "/CN=package test throwaway signer" >/dev/null 2>&1 || fail "openssl req"
  osslsigncode sign -certs cert.pem -key cert.key -h sha256 -in installer.exe -out signed.exe >/dev/null ||
    fail "osslsigncode"
  "$qzbundle" verify --keys "$keys" signed.exe >verify.txt 2>&1 || { cat verify.txt; fail "verify after Authenticode"; }
  echo "after Authenticode signing it still verifies: ok"
fi
mv root/usr/share/qzbundle/Stub.exe moved-stub.exe
rc=0; build_installer lost.exe >out.txt 2>&1 || rc=$?
[ $rc = 1 ] && grep -q 'no installed Stub.exe was found' out.txt && [ ! -e lost.exe ] ||
  { cat out.txt; fail "build without any stub: exit $rc"; }
echo "without the packaged stub, build says so: ok"

# Packaging without the released stub stops, naming it; no package is made.
cmake -S "$STUB_SOURCE_DIR" -B missing -G Ninja -DQZBUNDLE_RELEASE_STUB="$work/no-such/Stub.exe" \
  >configure.txt 2>&1 || { cat configure.txt; fail "configure with a missing stub"; }
rc=0; cpack -G DEB --config missing/CPackConfig.cmake -B missing/pkg >cpack.txt 2>&1 || rc=$?
# (CMake wraps the message's lines.)
[ $rc != 0 ] && tr '\n' ' ' <cpack.txt | tr -s ' ' | grep -qF "released stub $work/no-such/Stub.exe is missing" ||
  { cat cpack.txt; fail "cpack without the released stub: exit $rc"; }
[ -z "$(find missing/pkg -maxdepth 1 -name '*.deb')" ] || fail "a package was made without the stub"
echo "packaging without the released stub fails, naming it: ok"
