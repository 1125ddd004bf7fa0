#!/usr/bin/env bash
# Installs what is needed, builds, stages the shipped install tree into a
# writable folder (kept between runs; settings and files written there stay,
# its installation.ini too) and starts the program on it. Extra arguments go
# to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
staged="$PWD/build/default/install-root"
root="${TX_SERVICE_ROOT:-$staged}"
# No supervisor password is shipped: the staged tree gets a random one of its
# own the first time, printed once below. Another root is left to its owner.
[ "$root" != "$staged" ] || ./scripts/set-initial-password.sh "$staged"
exec ./build/default/service/service --root "$root" "$@"
