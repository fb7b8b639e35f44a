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

# Node for the page tests: Debian's when the machine has none (a newer one,
# where present, is kept); then playwright-core into tests/web/node_modules
# as its lock file says (it drives the Chromium above; it downloads no browser).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  node_pkgs=()
  command -v node >/dev/null || node_pkgs+=(nodejs)
  command -v npm >/dev/null || node_pkgs+=(npm)
  echo "Installing: ${node_pkgs[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${node_pkgs[@]}"
fi
web_tests=$(cd "$(dirname "$0")/../tests/web" && pwd)
if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   ! cmp -s <(grep '"version"\|"integrity"' "$web_tests/package-lock.json") \
             <(grep '"version"\|"integrity"' "$web_tests/node_modules/.package-lock.json"); then
  echo "Installing the page tests' npm packages (tests/web/package-lock.json)"
  (cd "$web_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
