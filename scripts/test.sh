#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
[ -x tests/browser/install.sh ] && tests/browser/install.sh
scripts/build.sh ci
cd build/ci
ctest --output-on-failure --timeout 600 -j2 "$@"
