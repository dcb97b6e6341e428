#!/usr/bin/env bash
# Installs what is missing, checks the format, builds with warnings as errors, runs every test,
# runs the unit suites again under the sanitizers, and checks the Windows forms with mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every program a test runs is installed below, so a missing one is a failure, never a skip.
export FERRYBOX_REQUIRE_TOOLS=1
scripts/install-deps.sh test
scripts/check-format.sh
[ -x tests/browser/install.sh ] && tests/browser/install.sh
scripts/build.sh ci
(cd build/ci && ctest --output-on-failure --timeout 600 -j2 "$@")
# The unit suites again under AddressSanitizer, UBSan and LeakSanitizer: the asan preset builds
# only the suites its filter runs (no browser, e2e or fuzz), configured afresh so new ones count.
cmake --preset asan >/dev/null
mapfile -t asan_suites < <(ctest --preset asan -N | sed -n 's/^ *Test *#[0-9]*: \(tst_[a-z0-9_]*\)$/\1/p')
cmake --build --preset asan --target ventra "${asan_suites[@]}"
ctest --preset asan -j2 --timeout 900
scripts/check-windows.sh
