#!/usr/bin/env bash
# Starts what can run from the build folder given as $1.
set -euo pipefail
BUILD_DIR=${1:-build}
SIM="$BUILD_DIR/tools/drivesim/tunivo-drivesim"
if [ -x "$SIM" ]; then
  echo "run: starting the simulated drive ($SIM); its first line is its pseudo-terminal"
  exec "$SIM" "${@:2}"
fi
echo "run: built everything in $BUILD_DIR; nothing runnable yet besides the test suites (make test)"
