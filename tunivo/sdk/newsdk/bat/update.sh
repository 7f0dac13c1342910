#!/bin/sh
# Hand-over of a program update, started by the program just before it quits.
#   $1  the process id of the running program
#   $2  the program file to replace
# Waits for that one process to end (and ends it, and only it, after a grace
# period), moves update.exe from this folder onto the program file, starts the
# new program and deletes itself. Logs to logs/upgrade.log in this folder.
pid="$1"
target="$2"
dir=$(cd -- "$(dirname -- "$0")" && pwd)
update="$dir/update.exe"
sig="$dir/update.exe.sig"
mkdir -p -- "$dir/logs"
log() { printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >>"$dir/logs/upgrade.log"; }

log "Starting the update for the new App"
log "Hidden mode: checking if $target is running"
round=0
while kill -0 "$pid" 2>/dev/null; do
  round=$((round + 1))
  log "The app '$target' is running. Waiting..."
  if [ "$round" -ge 5 ]; then
    log "App still running after 5s, attempting to force close!"
    kill -TERM "$pid" 2>/dev/null
    sleep 2
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  else
    sleep 1
  fi
done
log "The app '$target' is not running. Proceeding to update."

chmod 0755 -- "$update" 2>/dev/null
if ! err=$(mv -f -- "$update" "$target" 2>&1); then
  log "Error: Failed to move update.exe -> $target ($err)"
  exit 1
fi
rm -f -- "$sig"
log "Replaced '$update' with '$target'"

cd -- "$(dirname -- "$target")" || exit 1
if [ ! -x "$target" ]; then
  log "Error: Failed to start $target (not executable)"
  exit 1
fi
"$target" </dev/null >/dev/null 2>&1 &
log "Successfully started '$target'"
sleep 2
rm -f -- "$0"
