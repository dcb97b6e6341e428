#!/usr/bin/env bash
# Installs what is missing, builds, and shares the given files on the LAN.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh dev >/dev/null
exec build/dev/src/cli/ferrybox-share "$@"
