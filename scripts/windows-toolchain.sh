#!/usr/bin/env bash
# Makes the Windows tool chain: Qt 6.4.2 (qtbase), ICU, QCoro, qrcodegen and zlib cross-built
# with mingw-w64 from Debian 12's own source packages, installed into one prefix outside the
# tree (cmake/mingw-w64.cmake reads it). Each part is built once and reused; delete the prefix
# (or a stamp in its .done folder) to build it again.
# Usage: scripts/windows-toolchain.sh      FERRYBOX_MINGW=DIR overrides ~/.cache/ferrybox/mingw
#   A prebuilt qtbase (../shared/windows/qtbase-6.4.2-mingw64.tar.xz beside the checkout, or
#   FERRYBOX_QTBASE_TARBALL) is unpacked instead of built: that build alone takes about an hour.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
prefix=${FERRYBOX_MINGW:-$HOME/.cache/ferrybox/mingw}
work=${FERRYBOX_MINGW_WORK:-$HOME/.cache/ferrybox/mingw-src}
tarball=${FERRYBOX_QTBASE_TARBALL:-$repo/../shared/windows/qtbase-6.4.2-mingw64.tar.xz}
host=x86_64-w64-mingw32
jobs=$(nproc)
toolchain=$repo/cmake/mingw-w64.cmake
export FERRYBOX_MINGW=$prefix

"$repo/scripts/install-deps.sh" windows
# Other builds share the machine: ours waits.
renice -n 15 -p $$ >/dev/null
mkdir -p "$prefix/.done" "$work/dl"
times=$prefix/build-times.txt

step() {
  local name=$1
  shift
  [ -f "$prefix/.done/$name" ] && return 0
  local start=$SECONDS
  echo "windows-toolchain: $name" >&2
  "$@"
  echo "$name $((SECONDS - start))s" >>"$times"
  touch "$prefix/.done/$name"
}

# Debian's source packages: a deb-src entry with the same address and suites as the Debian entry.
ensure_deb_src() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/debian-src.sources
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
    fi
    apt-get update -qq
  fi
}

# fetch PACKAGE[=VERSION] ORIG-GLOB: the source package's upstream tarball, unpacked once.
fetch() {
  # Only the upstream tarball is used: a mirror that lacks Debian's own part of the package
  # fails the command but still leaves it.
  (cd "$work/dl" && { ls $2 || apt-get source --download-only "$1"; }) >/dev/null 2>&1 || true
  (cd "$work/dl" && ls $2 >/dev/null 2>&1) || { echo "windows-toolchain: apt-get source $1 brought no $2" >&2; return 1; }
  local orig
  orig=$(cd "$work/dl" && ls $2 | head -1)
  mkdir -p "$work/src"
  tar xf "$work/dl/$orig" -C "$work/src"
}

qtbase() {
  if [ -f "$tarball" ]; then
    tar xJf "$tarball" -C "$prefix" --strip-components=1
    return
  fi
  fetch qt6-base=6.4.2+dfsg-10 'qt6-base_6.4.2+dfsg.orig.tar.*'
  local src=$work/src/qtbase-everywhere-src-6.4.2
  # 6.4.2's windows plugin reaches for OpenGL under dynamicgl even when OpenGL is off.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$src/src/plugins/platforms/windows/qwindowswindow.cpp"
  # Debian removed the wintab headers that tablet events need; Ferrybox uses none.
  cmake -G Ninja -S "$src" -B "$work/build/qtbase" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF >/dev/null
  cmake --build "$work/build/qtbase"
  cmake --install "$work/build/qtbase" >/dev/null
  find "$prefix/bin" "$prefix/plugins" -name '*.dll' -exec $host-strip --strip-unneeded {} +
}

zlib() {
  fetch zlib=1:1.2.13.dfsg-1 'zlib_*.orig.tar.*'
  local src
  src=$(ls -d "$work"/src/zlib-1.2.13*)
  # Debian's tarball drops the win32 makefiles; the library is these files, built static.
  local obj=$work/build/zlib f
  mkdir -p "$obj"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
    uncompr zutil; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$obj/$f.o"
  done
  rm -f "$prefix/lib/libz.a"
  $host-ar rcs "$prefix/lib/libz.a" "$obj"/*.o
  install -m644 "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

qrcodegen() {
  fetch qr-code-generator 'qr-code-generator_*.orig.tar.*'
  local src
  src=$(ls -d "$work"/src/QR-Code-generator-*)/cpp
  mkdir -p "$work/build/qrcodegen" "$prefix/include/qrcodegen" "$prefix/lib/pkgconfig"
  $host-g++-posix -std=c++17 -O2 -c "$src/qrcodegen.cpp" -o "$work/build/qrcodegen/qrcodegen.o"
  $host-ar rcs "$prefix/lib/libqrcodegencpp.a" "$work/build/qrcodegen/qrcodegen.o"
  install -m644 "$src/qrcodegen.hpp" "$prefix/include/qrcodegen/"
  cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
Name: qrcodegencpp
Description: QR Code generator library (C++), static, for Windows
Version: 1.8.0
Libs: -L\${prefix}/lib -lqrcodegencpp
Cflags: -I\${prefix}/include/qrcodegen
EOF
}

qcoro() {
  if fetch qcoro 'qcoro_*.orig.tar.*'; then
    cmake -G Ninja -S "$(ls -d "$work"/src/qcoro-*)" -B "$work/build/qcoro" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF \
      -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF \
      -DQCORO_WITH_QTWEBSOCKETS=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
    cmake --build "$work/build/qcoro"
    cmake --install "$work/build/qcoro" >/dev/null
    return
  fi
  # Some mirrors lack the source; the project uses only QCoro's header-only part (tasks,
  # futures, signals), so Debian's headers of the same version serve as an interface package.
  echo "windows-toolchain: qcoro source not reachable; using the headers of qcoro-qt6-dev" >&2
  rm -rf "$prefix/include/qcoro6" && cp -r /usr/include/qcoro6 "$prefix/include/qcoro6"
  local dir=$prefix/lib/cmake/QCoro6
  mkdir -p "$dir"
  cat >"$dir/QCoro6Config.cmake" <<'EOF'
# QCoro's header-only part (tasks, futures, signals) as interface targets.
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
foreach(_part Core Network)
  if(NOT TARGET QCoro6::${_part})
    add_library(QCoro6::${_part} INTERFACE IMPORTED)
    string(TOUPPER ${_part} _upper)
    set_target_properties(QCoro6::${_part} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/qcoro"
      INTERFACE_COMPILE_DEFINITIONS "QCORO${_upper}_STATIC_DEFINE"
      INTERFACE_LINK_LIBRARIES "Qt6::${_part}")
  endif()
  set(QCoro6${_part}_FOUND TRUE)
endforeach()
set(QCoro6_FOUND TRUE)
EOF
  echo 'set(PACKAGE_VERSION 0.8.0)
set(PACKAGE_VERSION_COMPATIBLE TRUE)' >"$dir/QCoro6ConfigVersion.cmake"
}

# ICU cross-builds with its own tools built for this machine first. The build takes Debian's
# prebuilt data archive (the source package has no raw data) cut down to what Ferrybox reads:
# the plural rules and the locale aliases. That keeps icudt72.dll under 300 KB instead of 30 MB.
icu() {
  fetch icu 'icu_*.orig.tar.*'
  local src=$work/src/icu/source native=$work/build/icu-native cross=$work/build/icu-cross
  mkdir -p "$native" "$cross"
  if [ ! -x "$native/bin/icupkg" ]; then
    (cd "$native" && "$src/configure" --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex >/dev/null && make -j"$jobs" >/dev/null)
  fi
  # icupkg wants the archive under its own name, so the whole one is kept in a folder apart.
  local dat=$src/data/in/icudt72l.dat full=$work/build/icu-full items=$work/build/icu-items
  [ -f "$full/icudt72l.dat" ] || { mkdir -p "$full" && cp "$dat" "$full/"; }
  rm -rf "$items" && mkdir -p "$items"
  printf '%s\n' plurals.res pluralRanges.res pool.res res_index.res metadata.res >"$items/keep.lst"
  LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -d "$items" -x "$items/keep.lst" "$full/icudt72l.dat"
  rm -f "$dat"
  LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -tl -s "$items" -a "$items/keep.lst" new "$dat"
  (cd "$cross" && "$src/configure" --host=$host --with-cross-build="$native" --prefix="$prefix" \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools \
    CC=$host-gcc-posix CXX=$host-g++-posix >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
}

# Header-only libraries of the build machine, the same for every target.
header_libs() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  rm -rf "$prefix/share/cmake/nlohmann_json" && cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

ensure_deb_src
step header-libs header_libs
step qtbase qtbase
step zlib zlib
step qrcodegen qrcodegen
step qcoro qcoro
step icu icu
echo "windows-toolchain: ready in $prefix"
cat "$times"
