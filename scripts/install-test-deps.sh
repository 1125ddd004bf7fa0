#!/usr/bin/env bash
# Installs what the tests need beyond the Debian packages (idempotent, quiet):
# the npm package `canopen`, pinned, as the independent peer of the CANopen
# cross-check, into tests/canopen_crosscheck/node_modules (ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."

crosscheck=tests/canopen_crosscheck
want=$(sed -n 's/.*"canopen": *"\([^"]*\)".*/\1/p' "$crosscheck/package.json")
have=""
if [ -f "$crosscheck/node_modules/canopen/package.json" ]; then
  have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$crosscheck/node_modules/canopen/package.json" | head -n1)
fi
if [ "$have" != "$want" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "install-test-deps: npm is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  (cd "$crosscheck" && npm install --no-audit --no-fund --no-package-lock --loglevel=error >/dev/null)
fi
