#!/usr/bin/env bash
# Makes the vendor packages in build/packages/: the Debian package
# qzbundle_<version>_<arch>.deb from the native build and the Windows zip
# qzbundle-<version>-win32.zip from the windows build. Each carries the
# released Stub.exe (target StubRelease, key block unstamped). Configures
# both presets and builds only what the packages hold (incrementally), then
# runs cpack for each; tests/scripts/package.sh checks what comes out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
say() { printf '[package] %s\n' "$*"; }

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
out=$PWD/build/packages

say "Windows build: qzbundle.exe and the released stub"
configure_and_build windows "$JOBS" qzbundle StubRelease

say "native build: qzbundle and the manual page"
configure_and_build native "$JOBS" qzbundle man_pages

rm -rf "$out"
mkdir -p "$out"
say "Debian package"
cpack --config build/native/CPackConfig.cmake -B "$out"
say "Windows zip"
cpack --config build/windows/CPackConfig.cmake -B "$out"
rm -rf "$out/_CPack_Packages"

say "made in $out:"
for package in "$out"/*; do
  printf '  %s  %s bytes\n' "$(basename "$package")" "$(stat -c %s "$package")"
done
