#!/usr/bin/env bash
# Installs the browser harness's node packages exactly as locked (playwright-core only;
# it drives Debian's chromium and downloads no browser of its own).
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund
