#!/usr/bin/env bash
# Installs everything the builds and tests need on a Debian 12 machine.
# Idempotent: packages already present and the Crypto++ and libdeflate cross
# builds already in the cache are left alone. Prints each step it takes.
set -euo pipefail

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

# Crypto++ cross-built from Debian's own source package with the posix-thread
# MinGW compiler (the win32 thread model has no std::mutex, which GoogleTest needs).
if [ ! -f "$CRYPTOPP_MINGW/lib/libcryptopp.a" ]; then
  apt_update
  work="$DEPS_CACHE/src.$$"
  rm -rf "$work"; mkdir -p "$work"
  say "fetching Debian's libcrypto++ source package into $work"
  (cd "$work" && apt-get source -qq libcrypto++ >/dev/null)
  srcdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libcrypto++*' | head -n1)
  say "cross-building Crypto++ for i686-w64-mingw32 (a few minutes)"
  (cd "$srcdir" && make -s -f GNUmakefile-cross \
      CXX=i686-w64-mingw32-g++-posix AR=i686-w64-mingw32-ar RANLIB=i686-w64-mingw32-ranlib \
      CXXFLAGS="-DNDEBUG -O2 -fno-omit-frame-pointer" static -j"$(nproc)" >/dev/null)
  rm -rf "$CRYPTOPP_MINGW"; mkdir -p "$CRYPTOPP_MINGW/lib" "$CRYPTOPP_MINGW/include/cryptopp"
  cp "$srcdir"/*.h "$CRYPTOPP_MINGW/include/cryptopp/"
  cp "$srcdir/libcryptopp.a" "$CRYPTOPP_MINGW/lib/"
  rm -rf "$work"
  say "Crypto++ for MinGW is in $CRYPTOPP_MINGW"
else
  say "Crypto++ for MinGW already in $CRYPTOPP_MINGW"
fi

# libdeflate (the archive's chunk decompressor) cross-built the same way:
# Debian's source package, its own Makefile, the static library alone (no
# programs, no DLL).
if [ ! -f "$LIBDEFLATE_MINGW/lib/libdeflate.a" ]; then
  apt_update
  work="$DEPS_CACHE/src.$$"
  rm -rf "$work"; mkdir -p "$work"
  say "fetching Debian's libdeflate source package into $work"
  (cd "$work" && apt-get source -qq libdeflate >/dev/null)
  srcdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libdeflate*' | head -n1)
  say "cross-building libdeflate for i686-w64-mingw32"
  # For a MinGW compiler the Makefile names the static library libdeflatestatic.lib.
  (cd "$srcdir" && make -s CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar \
      libdeflatestatic.lib -j"$(nproc)" >/dev/null)
  rm -rf "$LIBDEFLATE_MINGW"; mkdir -p "$LIBDEFLATE_MINGW/lib" "$LIBDEFLATE_MINGW/include"
  cp "$srcdir/libdeflate.h" "$LIBDEFLATE_MINGW/include/"
  cp "$srcdir/libdeflatestatic.lib" "$LIBDEFLATE_MINGW/lib/libdeflate.a"
  rm -rf "$work"
  say "libdeflate for MinGW is in $LIBDEFLATE_MINGW"
else
  say "libdeflate for MinGW already in $LIBDEFLATE_MINGW"
fi
