#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build, then the
# address and undefined-behaviour sanitizers on the whole suite, then the thread
# sanitizer on the threaded libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
[ -x scripts/install-test-deps.sh ] && ./scripts/install-test-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0
for preset in default asan tsan; do
  echo "=== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if ! ctest --preset "$preset" -j "$jobs"; then status=1; fi
done
exit $status
