#!/usr/bin/env bash
# The Windows build under Wine, as a Windows user meets it: builds the tool chain when missing
# (scripts/windows-toolchain.sh), the Windows build and its installer (scripts/windows-build.sh),
# then runs tests/windows/wine_test.py in a network and mount namespace of its own with a
# temporary Wine prefix on Xvfb. Relay cases use the Linux relay of build/ci (built here when
# missing). Screenshots go to docs/screenshots/windows/.
# Usage: scripts/test-windows.sh [CASE...]   (cases: see CASES in tests/windows/wine_test.py)
set -euo pipefail
cd "$(dirname "$0")/.."
export FERRYBOX_MINGW=${FERRYBOX_MINGW:-$HOME/.cache/ferrybox/mingw}
scripts/install-deps.sh windows
scripts/windows-build.sh
if [ ! -x build/ci/bin/ferrybox-relay ] || [ ! -x build/ci/bin/ferrybox-share ]; then
  [ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
  flock /tmp/ferrybox-build.lock nice -n 15 cmake --build build/ci --target ferrybox-relay ferrybox-share ventra
fi
version=$(sed -n 's/^project(Ferrybox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
exec python3 tests/windows/wine_test.py "build/windows/Ferrybox-Setup-$version.exe" build/windows "$FERRYBOX_MINGW" \
  build/ci/bin/ferrybox-relay build/ci/bin/ferrybox-share docs/screenshots/windows "$@"
