#!/usr/bin/env bash
# Installs what is missing, checks the format, builds with warnings as errors, runs every test,
# and checks the Windows forms with mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/check-format.sh
[ -x tests/browser/install.sh ] && tests/browser/install.sh
scripts/build.sh ci
(cd build/ci && ctest --output-on-failure --timeout 600 -j2 "$@")
scripts/check-windows.sh
