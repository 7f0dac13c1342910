#!/usr/bin/env bash
# `make run`: the simulated drive on a pseudo-terminal and the program beside
# it, in the working folder $TUNIVO_RUN_DIR (default <build>/run, kept between
# runs so projects and settings stay). With a display the program opens its
# window; without one it serves the page on loopback and prints the address.
# Ending the program (closing the window, Ctrl-C) also ends the drive.
#
# The program run is the test build, tunivo-testing, with TUNIVO_TEST_PORTS
# set to the drive's pseudo-terminal: the system's port listing reads sysfs,
# where a pseudo-terminal has no entry, so only the test build can offer the
# drive's port in the connection dialog. Its other hooks stay off unless
# their settings are in the environment.
set -euo pipefail
BUILD_DIR=${1:-build}
SIM="$BUILD_DIR/tools/drivesim/tunivo-drivesim"
PROG="$BUILD_DIR/tunivo/tunivo-testing"
WORK=${TUNIVO_RUN_DIR:-$BUILD_DIR/run}

for f in "$SIM" "$PROG"; do
  if [ ! -x "$f" ]; then
    echo "run: $f is missing; build first (make build)" >&2
    exit 1
  fi
done

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
# The program (built in release mode) works in the folder of its own file,
# as an installation does: it is linked (or copied) into the working folder.
rm -f "$WORK/tunivo" "$WORK/tunivo-testing"
ln "$PROG" "$WORK/tunivo-testing" 2>/dev/null || cp "$PROG" "$WORK/tunivo-testing"

SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

"$SIM" </dev/null >"$WORK/drivesim.out" 2>"$WORK/drivesim.err" &
SIM_PID=$!
PTY=
for _ in $(seq 1 100); do
  PTY=$(head -n 1 "$WORK/drivesim.out" 2>/dev/null || true)
  [ -n "$PTY" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$PTY" ]; then
  echo "run: the simulated drive did not start:" >&2
  cat "$WORK/drivesim.err" >&2 || true
  exit 1
fi
echo "run: simulated drive (station 1, 115200 baud) on $PTY"
echo "run: working folder $WORK"

ARGS=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  ARGS+=(--serve)
  echo "run: no display; open the address below in a browser (Ctrl-C ends)"
fi

# Placeholders so the program starts; sending feedback mail then fails.
export SMTP_HOST=${SMTP_HOST:-smtp.mail.invalid}
export SMTP_USER=${SMTP_USER:-feedback@mail.invalid}
export SMTP_PASS=${SMTP_PASS:-placeholder}

set +e
(cd "$WORK" && TUNIVO_TEST_PORTS="$PTY" ./tunivo-testing "${ARGS[@]}")
STATUS=$?
set -e
exit $STATUS
