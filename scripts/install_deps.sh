#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, only when missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ clang libclang-rt-14-dev python3 libgtest-dev libgmock-dev libbenchmark-dev \
           g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 \
           wine wine64 xvfb xauth x11-apps imagemagick procps psmisc \
           cmark-gfm zip unzip emscripten node-acorn chromium; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
