#!/usr/bin/env bash
# The ZELK link on a busy computer. While this computer builds the project
# from a clean copy at two compile jobs per core with the compiler cache off,
# the engine stays online on the simulated head unit for 2 minutes and then
# sends a whole head-CPU image through the real ZELK library
# (bench/zelk_lib/zelk_load_bench). The build starts over whenever it ends,
# so that the load lasts as long as the check.
#
# The cores are those this script may run on: `taskset -c 0,1
# scripts/zelk-load-check.sh` checks on two cores with four compile jobs.
#
# Usage: scripts/zelk-load-check.sh [build folder with zelk_load_bench] [online seconds]
#   defaults: build/default, 120; the library's log of the run is kept in
#   $ZELK_LOAD_LOG (default /tmp/zelk-load-check-library.log). With
#   ZELK_LOAD_READS=1 the online time reads the head CPU's parameters over and
#   over instead of idling, as a test window keeps the line busy.
# Exit code: 0 when the link held (the bench's verdict), else 1.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
online_s="${2:-120}"
library_log="${ZELK_LOAD_LOG:-/tmp/zelk-load-check-library.log}"
bench="$build/bench/zelk_lib/zelk_load_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the target zelk_load_bench first" >&2; exit 2; }

cores="$(nproc)"
jobs=$((2 * cores))
work="$(mktemp -d /tmp/zelk-load-check.XXXXXX)"
load_pid=""
cleanup() {
  if [[ -n "$load_pid" ]]; then
    kill -TERM -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "cores: $cores ($(taskset -pc $$ | sed 's/.*: //')), compile jobs: $jobs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
git clone --quiet --no-hardlinks "$root" "$work/src"

# The load, in a process group of its own so that it ends with the check.
setsid bash -c '
  cd "$1"
  export CCACHE_DISABLE=1
  while true; do
    rm -rf build/default
    cmake --preset default >/dev/null 2>&1 || exit 1
    cmake --build build/default -j"$2" >/dev/null 2>&1 || true
  done
' load "$work/src" "$jobs" &
load_pid=$!

# The compilers first have to get going.
sleep 60
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
QT_QPA_PLATFORM=offscreen "$bench" "$online_s" "$library_log" || status=1
echo "the library's log: $library_log"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
