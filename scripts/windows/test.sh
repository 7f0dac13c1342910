#!/usr/bin/env bash
# Builds the serial layer, the USB adapter listing, the system integration,
# the driver repair tool and their tests for Windows (mingw-w64, static) and
# runs them under Wine. The COM port of the Win32 tests is a pseudo-terminal
# that pty_host.py makes, links into the prefix's dosdevices and drives.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
JOBS=${JOBS:-$(nproc)}

cmake -S "$ROOT/scripts/windows" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target windows_tests

WINE=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
LOG="$BUILD/wine-stderr.log"
: >"$LOG"

if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  echo "test-windows: creating the Wine prefix"
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >>"$LOG" 2>&1 || true
  "$WINESERVER" -w >>"$LOG" 2>&1 || true
fi

ADDR_FILE="$BUILD/pty_host.addr"
rm -f "$ADDR_FILE"
python3 "$ROOT/scripts/windows/pty_host.py" --dosdevices "$WINEPREFIX/dosdevices" --port-file "$ADDR_FILE" \
  2>>"$LOG" &
HOST_PID=$!
cleanup() {
  kill "$HOST_PID" 2>/dev/null || true
  wait "$HOST_PID" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$ADDR_FILE" ] && break
  sleep 0.1
done
if [ ! -s "$ADDR_FILE" ]; then
  echo "test-windows: the pty host did not start (see $LOG)" >&2
  exit 1
fi

status=0
run() {
  local exe=$1
  shift
  echo "test-windows: $exe"
  if ! env "$@" timeout 300 "$WINE" "$BUILD/$exe" --gtest_brief=1 2>>"$LOG"; then
    echo "test-windows: $exe FAILED (Wine's stderr: $LOG)" >&2
    status=1
  fi
}
run serial/serial_test.exe
run serial/serial_win32_test.exe TUNIVO_PTY_HOST="$(cat "$ADDR_FILE")"
run serialx_device_win32_test.exe
run serialx_handler_win32_test.exe
run tunivo/osx/tunivo_osx_win32_test.exe
run portmend/portmend_test.exe
run portmend/portmend_wine_test.exe PORTMEND_TESTDATA="Z:$ROOT/portmend/testdata"
run tunivo/driver_tool/tunivo_driver_tool_win32_test.exe
exit $status
