#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ferrybox.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh dev ferrybox >/dev/null
exec build/dev/bin/ferrybox "$@"
