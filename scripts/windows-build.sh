#!/usr/bin/env bash
# Builds Ferrybox for Windows (preset `windows`, build/windows, warnings as errors) and its
# installer, build/windows/Ferrybox-Setup-<version>.exe. Makes the tool chain first when it is
# missing (scripts/windows-toolchain.sh).
# Usage: scripts/windows-build.sh [--no-installer] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
export FERRYBOX_MINGW=${FERRYBOX_MINGW:-$HOME/.cache/ferrybox/mingw}
installer=1
[ "${1:-}" = --no-installer ] && { installer=0; shift; }
host=x86_64-w64-mingw32

[ -f "$FERRYBOX_MINGW/.done/icu" ] || scripts/windows-toolchain.sh
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
# Other builds share the machine and the lock.
flock /tmp/ferrybox-build.lock nice -n 15 cmake --build build/windows ${1:+--target "$@"}
[ $installer = 1 ] || exit 0

# The files a user gets: the programs, the tunnel library, and every DLL they load, found by
# following the import tables (what windeployqt would copy, plus the plugins Qt loads by name).
stage=build/windows/stage
rm -rf "$stage" && mkdir -p "$stage"
cp build/windows/bin/ferrybox.exe build/windows/bin/ferrybox-share.exe build/windows/bin/ventra.dll "$stage/"
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
  imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll)
for p in "${plugins[@]}"; do
  install -D -m644 "$FERRYBOX_MINGW/plugins/$p" "$stage/$p"
done
runtime_dirs=("$FERRYBOX_MINGW/bin" "$FERRYBOX_MINGW/lib" /usr/lib/gcc/$host/12-posix /usr/$host/lib)
imports() { $host-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=$(find "$stage" -name '*.exe' -o -name '*.dll')
while [ -n "$queue" ]; do
  next=""
  for f in $queue; do
    for dll in $(imports "$f"); do
      [ -f "$stage/$dll" ] && continue
      for d in "${runtime_dirs[@]}"; do
        if [ -f "$d/$dll" ]; then
          cp "$d/$dll" "$stage/"
          next+=" $stage/$dll"
          break
        fi
      done # not found: a system DLL of Windows itself
    done
  done
  queue=$next
done
find "$stage" -name '*.dll' -o -name '*.exe' | xargs $host-strip --strip-unneeded

version=$(sed -n 's/^project(Ferrybox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
convert assets/brand/logo.png -define icon:auto-resize=256,48,32,16 build/windows/ferrybox.ico
out=build/windows/Ferrybox-Setup-$version.exe
makensis -V2 -DSTAGE="$repo/$stage" -DVERSION="$version" -DOUTFILE="$repo/$out" \
  -DICON="$repo/build/windows/ferrybox.ico" packaging/windows/ferrybox.nsi
echo "windows-build: $out ($(du -k "$out" | cut -f1) KiB; $(ls "$stage" | wc -l) entries in the install folder)"
