#!/usr/bin/env bash
# Installs what is needed, builds, stages the shipped install tree into a
# writable folder (kept between runs; settings and files written there stay)
# and starts the program on it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
root="${TX_SERVICE_ROOT:-$PWD/build/default/install-root}"
exec ./build/default/service/service --root "$root" "$@"
