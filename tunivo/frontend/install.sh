#!/usr/bin/env bash
# Installs the front end's npm packages from package-lock.json with `npm ci`.
# Quiet and quick when node_modules already matches the lock (a stamp holds
# the lock's hash).
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "frontend: node and npm are needed (Node.js 20.19 or newer); install the nodejs package" >&2
  exit 1
fi
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "frontend: Node.js $(node -v) is too old; the build needs 20.19 or newer" >&2
  exit 1
fi

stamp=node_modules/.tunivo-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -x node_modules/.bin/vite ]; then
  exit 0
fi
echo "frontend: npm ci"
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
