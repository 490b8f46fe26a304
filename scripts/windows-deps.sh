#!/usr/bin/env bash
# Builds the native libraries for the Windows cross build (mingw-w64) from
# Debian's source packages into a prefix outside the checkout, once.
# Usage: scripts/windows-deps.sh [PREFIX]   (default /opt/quorvel-mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
PREFIX=${1:-${QUORVEL_WIN_DEPS:-/opt/quorvel-mingw}}
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-4}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
need=()
for p in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools nasm wine wine64 dpkg-dev \
  autoconf automake libtool make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

mkdir -p "$PREFIX"
WORK="$PREFIX/src"
mkdir -p "$WORK"

# apt-get source against a private list of Debian's source archives.
APT_STATE="$WORK/apt"
fetch_source() {
  local pkg=$1
  if [ ! -f "$APT_STATE/updated" ]; then
    mkdir -p "$APT_STATE/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$APT_STATE/src.sources"
    apt-get -q -o Dir::Etc::SourceList="$APT_STATE/src.sources" -o Dir::Etc::SourceParts=/dev/null \
      -o Dir::State::Lists="$APT_STATE/lists" update >/dev/null
    touch "$APT_STATE/updated"
  fi
  (cd "$WORK" && apt-get -q -o Dir::Etc::SourceList="$APT_STATE/src.sources" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$APT_STATE/lists" source --download-only "$pkg" >/dev/null &&
    rm -rf "$pkg-src" && mkdir "$pkg-src" &&
    dpkg-source --no-check -x "$(ls -t "$pkg"_*.dsc | head -n1)" "$pkg-src/tree" >/dev/null)
  echo "$WORK/$pkg-src/tree"
}

export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-gcc-ar-posix RANLIB=$HOST-gcc-ranlib-posix

built() { [ -f "$PREFIX/.built-$1" ]; }
mark() { touch "$PREFIX/.built-$1"; }

if ! built libsodium; then
  src=$(fetch_source libsodium)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --with-pic=no \
    >/dev/null && make -j"$JOBS" >/dev/null && make install >/dev/null)
  mark libsodium
fi

if ! built curl; then
  src=$(fetch_source curl)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --with-schannel \
      --without-libpsl --without-brotli --without-zstd --without-zlib --without-libidn2 --without-nghttp2 \
      --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
      --disable-mqtt --disable-manual --disable-docs >/dev/null &&
    make -j"$JOBS" -C lib >/dev/null && make -C lib install >/dev/null && make -C include install >/dev/null &&
    make install-pkgconfigDATA >/dev/null)
  mark curl
fi

if ! built openh264; then
  src=$(fetch_source openh264)
  (cd "$src" && make -j"$JOBS" OS=mingw_nt ARCH=x86_64 CC="$CC" CXX="$CXX" AR="$AR" PREFIX="$PREFIX" \
    libraries >/dev/null && make OS=mingw_nt ARCH=x86_64 CC="$CC" CXX="$CXX" AR="$AR" PREFIX="$PREFIX" \
    install-static >/dev/null)
  mark openh264
fi

if ! built libjpeg-turbo; then
  src=$(fetch_source libjpeg-turbo)
  cat >"$WORK/toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
TC
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF >/dev/null
  cmake --build "$src/build" -j "$JOBS" >/dev/null && cmake --install "$src/build" >/dev/null
  mark libjpeg-turbo
fi

echo "windows dependencies in $PREFIX"
