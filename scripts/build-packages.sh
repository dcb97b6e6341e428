#!/usr/bin/env bash
# Builds the Debian packages ferrybox and ferrybox-relay in a release folder of its own, with
# Debian's hardening flags, and with --check runs tests/packaging/package_test.py on them
# (--fresh also installs them into a new Debian 12 root). Takes minutes: not part of test.sh.
# Usage: scripts/build-packages.sh [--check] [--fresh] [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
fresh=()
dir=build/package
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    --fresh) fresh=(--fresh) ;;
    *) dir=$arg ;;
  esac
done
scripts/install-deps.sh build
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERRYBOX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$dir" -j"$(nproc)"
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB)
ls -l "$dir"/packages/*.deb
if [ $check = 1 ]; then
  python3 tests/packaging/package_test.py "$dir/packages" "${fresh[@]}"
fi
