#!/usr/bin/env bash
# Installs the Debian 12 packages Ferrybox needs to build, run and test.
# Usage: scripts/install-deps.sh [build|test|windows]
set -euo pipefail
mode=${1:-build}

build_pkgs=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6network6 libqt6widgets6
  qt6-multimedia-dev qcoro-qt6-dev libqrcodegencpp-dev libboost-dev libicu-dev nlohmann-json3-dev libssl-dev zlib1g-dev python3
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-material-design-icons-iconfont qt6-qpa-plugins
)
test_pkgs=(
  clang libclang-rt-14-dev
  curl wget aria2 nginx-light libnginx-mod-stream lintian unzip
  chromium
  firefox-esr
  xvfb xauth xdotool dbus dbus-daemon dbus-x11
  zbar-tools procps psmisc iproute2 openssl util-linux
  clang-format g++-mingw-w64-x86-64-posix
  ffmpeg
)
# The Windows build (scripts/windows-toolchain.sh) and its tests under Wine.
windows_pkgs=(
  g++-mingw-w64-x86-64-posix cmake ninja-build make pkg-config dpkg-dev xz-utils
  qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev libboost-dev nlohmann-json3-dev fonts-material-design-icons-iconfont
  wine wine64 nsis xvfb xauth xdotool imagemagick zbar-tools curl wget aria2 python3 openssl
)

pkgs=("${build_pkgs[@]}")
[ "$mode" = windows ] && pkgs=("${windows_pkgs[@]}")
[ "$mode" = test ] && pkgs+=("${test_pkgs[@]}")
# The machine image may carry its own Node.js; Debian's would clash with it.
[ "$mode" = test ] && ! command -v npm >/dev/null && pkgs+=(nodejs npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
