#!/usr/bin/env bash
# Installs everything the builds and tests need on a Debian 12 machine.
# Idempotent: packages already present and the Crypto++ and libdeflate cross
# builds already in the cache are left alone. Prints each step it takes.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

say() { printf '[setup] %s\n' "$*"; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# Crypto++ and libdeflate for MinGW live outside the work tree so later
# clones reuse them.
DEPS_CACHE="${STUB_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qzstub-deps}"
CRYPTOPP_MINGW="$DEPS_CACHE/cryptopp-mingw32"
LIBDEFLATE_MINGW="$DEPS_CACHE/libdeflate-mingw32"

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  zlib1g-dev libdeflate-dev libcrypto++-dev googletest libgtest-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 wine64 xvfb xauth osslsigncode openssl file time imagemagick xdotool x11-utils
  unzip man-db
  clang-14 libclang-rt-14-dev
  makeself libdeflate-tools python3  # bench/run.sh: the comparison, the decompression floor, the results table
  gnuplot-nox valgrind               # bench/phases.sh's plot, bench/callgrind.sh's instruction counts
)

need_install=()
ensure_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture (for wine32)"
    $SUDO dpkg --add-architecture i386
    APT_UPDATED=""
  fi
}

ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    say "adding a deb-src entry for bookworm (to build Crypto++ from Debian's source package)"
    $SUDO tee /etc/apt/sources.list.d/qzstub-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    APT_UPDATED=""
  fi
}

APT_UPDATED=""
apt_update() {
  if [ -z "$APT_UPDATED" ]; then
    say "apt-get update"
    $SUDO apt-get update -qq
    APT_UPDATED=1
  fi
}

ensure_i386
ensure_deb_src

for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    need_install+=("$p")
  fi
done
if [ ${#need_install[@]} -gt 0 ]; then
  apt_update
  say "installing: ${need_install[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_install[@]}"
else
  say "all packages present"
fi

# cross_build NAME PACKAGE DEST LIBRARY BUILD_FUNCTION: NAME for MinGW in
# DEST (include/, lib/LIBRARY), unless it is there already. Fetches Debian's
# source package PACKAGE into a folder of its own in the cache, where
# BUILD_FUNCTION SOURCE_DIR OUT cross-builds it and fills OUT; OUT then
# replaces DEST in one move. The source folder goes, also when a step fails,
# and DEST is never left half-filled.
cross_build() {
  local name=$1 package=$2 dest=$3 library=$4 build=$5
  if [ -f "$dest/lib/$library" ]; then
    say "$name for MinGW already in $dest"
    return 0
  fi
  apt_update
  rm -rf "$work"; mkdir -p "$work"
  say "fetching Debian's $package source package into $work"
  (cd "$work" && apt-get source -qq "$package" >/dev/null)
  local srcdir
  srcdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$package*" | head -n1)
  [ -n "$srcdir" ] || fail "no $package source folder in $work"
  mkdir -p "$work/out/lib" "$work/out/include"
  "$build" "$srcdir" "$work/out"
  rm -rf "$dest"; mv "$work/out" "$dest"
  rm -rf "$work"
  say "$name for MinGW is in $dest"
}
# The source packages are unpacked here; removed whatever way the script ends.
work="$DEPS_CACHE/src.$$"
on_exit 'rm -rf "$work"'

# Crypto++ with the posix-thread MinGW compiler (the win32 thread model has
# no std::mutex, which GoogleTest needs).
build_cryptopp() {  # SOURCE_DIR OUT
  say "cross-building Crypto++ for i686-w64-mingw32 (a few minutes)"
  (cd "$1" && make -s -f GNUmakefile-cross \
      CXX=i686-w64-mingw32-g++-posix AR=i686-w64-mingw32-ar RANLIB=i686-w64-mingw32-ranlib \
      CXXFLAGS="-DNDEBUG -O2 -fno-omit-frame-pointer" static -j"$(nproc)" >/dev/null)
  mkdir -p "$2/include/cryptopp"
  cp "$1"/*.h "$2/include/cryptopp/"
  cp "$1/libcryptopp.a" "$2/lib/"
}
cross_build Crypto++ libcrypto++ "$CRYPTOPP_MINGW" libcryptopp.a build_cryptopp

# libdeflate (the archive's chunk decompressor): its own Makefile, the static
# library alone (no programs, no DLL).
build_libdeflate() {  # SOURCE_DIR OUT
  say "cross-building libdeflate for i686-w64-mingw32"
  # For a MinGW compiler the Makefile names the static library libdeflatestatic.lib.
  (cd "$1" && make -s CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar \
      libdeflatestatic.lib -j"$(nproc)" >/dev/null)
  cp "$1/libdeflate.h" "$2/include/"
  cp "$1/libdeflatestatic.lib" "$2/lib/libdeflate.a"
}
cross_build libdeflate libdeflate "$LIBDEFLATE_MINGW" libdeflate.a build_libdeflate
