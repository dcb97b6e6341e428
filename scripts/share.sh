#!/usr/bin/env bash
# Installs what is missing, builds, and shares the given files from the terminal until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh dev ferrybox-share >/dev/null
exec build/dev/bin/ferrybox-share "$@"
