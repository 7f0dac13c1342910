#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quiet when all
# is there; runs `apt-get update` once when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache
  libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # local store, workbooks, archives, mail
  libsqlite3-dev libzip-dev libisal-dev libpugixml-dev libxlsxwriter-dev libarchive-dev
  libcurl4-openssl-dev
  # release notes (YAML)
  libyaml-cpp-dev
  # pictures the user picks
  libpng-dev libjpeg-dev
  # the secret checks (HMAC, constant-time comparison)
  libssl-dev
  # front end: Node.js for the build (npm comes with it), Chromium for the browser tests
  nodejs chromium
  # fuzz targets: clang with libFuzzer and its sanitizer runtimes
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  # test tools
  python3 python3-openpyxl zip unzip tar gzip
  # certificates the mail test makes for its local server
  openssl
  # Bluetooth LE over BlueZ's D-Bus interface (GIO); a private bus with a BlueZ stand-in for its tests
  libglib2.0-dev dbus-daemon python3-dbusmock
  # desktop window; a virtual display and screenshots for its test; a font with the Chinese texts
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth imagemagick fonts-wqy-microhei
  # Windows build of the serial layer, its tests under Wine
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
