#!/usr/bin/env bash
# Configures and builds one preset (default: dev); further arguments name the targets to build
# (default: everything, test suites included).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
shift || true
[ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset"
if [ $# -gt 0 ]; then
  cmake --build --preset "$preset" --target "$@"
else
  cmake --build --preset "$preset"
fi
