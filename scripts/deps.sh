#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, when they are missing. As root it runs
# apt-get itself; otherwise it prints the line to run and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasio-dev libssl-dev
  libtomlplusplus-dev libcli11-dev
  libsqlite3-dev libhiredis-dev redis-server
  libcpp-httplib-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-liberation fonts-dejavu-core
  chromium fonts-noto-color-emoji
  help2man man-db dpkg-dev file
)
[ "${TAVRO_DEPS_EXTRA:-}" ] && packages+=(${TAVRO_DEPS_EXTRA})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser test drives Chromium through npm's puppeteer-core; a machine that already has a
# Node.js with its own npm keeps it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]} ..."
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
