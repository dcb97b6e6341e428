#!/usr/bin/env bash
# Keeps the Windows forms honest without a Windows toolchain for Qt: every *_win.cpp seam
# compiles (syntax only) with mingw-w64 against Qt's headers, and the tunnel library links
# as ventra.dll, with TLS on Schannel, exporting exactly the C functions of ventra.h.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx missing (Debian: g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
qt=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Header-only libraries of the build machine, without the rest of its /usr/include.
mkdir -p "$out/inc"
ln -s /usr/include/nlohmann "$out/inc/nlohmann"
ln -s /usr/include/boost "$out/inc/boost"

failed=0
for f in src/platform/*_win.cpp src/platform/gui/*_win.cpp; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-attributes -Isrc \
       -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtNetwork" -isystem "$qt/QtGui" \
       -isystem /usr/include/qcoro6 -isystem /usr/include/qcoro6/qcoro \
       -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_CAST_FROM_BYTEARRAY "$f"; then
    echo "check-windows: $f does not compile for Windows" >&2
    failed=1
  fi
done

# The library's sources and the protocol's, with the Windows form of each platform seam in place
# of the Linux one.
tunnel_sources=$(ls src/protocol/*.cpp src/tunnel/*.cpp | grep -Ev '_(linux|posix|openssl)\.cpp$')
# -static: the C++ runtime and winpthread go inside, so ventra.dll needs no MinGW DLL beside it.
if "$cxx" -std=c++20 -O1 -shared -static -Wall -Wextra -Werror \
     -DVENTRA_BUILDING -DBOOST_ASIO_NO_DEPRECATED -D_WIN32_WINNT=0x0602 -Isrc -isystem "$out/inc" \
     -o "$out/ventra.dll" $tunnel_sources -lws2_32 -lmswsock -lbcrypt -lole32 -luuid -lsecur32 -lcrypt32; then
  exports=$(x86_64-w64-mingw32-objdump -p "$out/ventra.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | grep -o 'Ventra[A-Za-z]*' | sort | tr '\n' ' ')
  want="VentraCheckRelay VentraCurrentCode VentraFree VentraLanProgress VentraProgress VentraReceiveCode VentraReceiveProgress"
  want+=" VentraReceiveStart VentraReceiveStop VentraSetConnectionSink VentraStart VentraStop VentraUpdateFiles VentraUpdateLan "
  if [ "$exports" != "$want" ]; then
    echo "check-windows: ventra.dll exports '$exports', want '$want'" >&2
    failed=1
  fi
  foreign=$(x86_64-w64-mingw32-objdump -p "$out/ventra.dll" | grep -io 'DLL Name: lib[a-z0-9_+-]*\.dll' || true)
  if [ -n "$foreign" ]; then
    echo "check-windows: ventra.dll needs MinGW runtime DLLs: $foreign" >&2
    failed=1
  fi
else
  echo "check-windows: ventra.dll does not build" >&2
  failed=1
fi
[ $failed = 0 ] && echo "check-windows: the Windows seams compile and ventra.dll exports the functions of ventra.h"
exit $failed
