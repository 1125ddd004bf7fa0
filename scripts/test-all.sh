#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build, then the
# address and undefined-behaviour sanitizers on the whole suite, then the thread
# sanitizer on the threaded libraries, and last the parsers' fuzz targets:
# every seed corpus replayed and a short bounded fuzz of each (clang).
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
echo "=== fuzz targets"
if ! ./scripts/fuzz-all.sh "${FUZZ_SECONDS:-20}"; then status=1; fi
exit $status
