#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build, then the
# address and undefined-behaviour sanitizers on the suite without the window
# layouts (those run in the normal build), then the thread sanitizer on the
# threaded libraries, and last the parsers' fuzz targets: every seed corpus
# replayed and a short bounded fuzz of each (clang).
# Each step prints its wall and CPU time; a summary of all steps closes the log.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0
timings=()
started=$SECONDS

# CPU seconds (user + system) of all finished child processes so far, read
# from the shell's own `times` (so not in a subshell). On a shared machine the
# wall time depends on the neighbours; the CPU time of a build step hardly does.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {
  awk 'NR == 2 {
         n = 0
         for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); n += p[1] * 60 + p[2] }
         printf "%d", n
       }' "$times_file"
}

# step <name> <command...>: runs the command, records its wall and CPU time and
# whether it failed; the run goes on after a failure.
step() {
  local name=$1 t0=$SECONDS c0 rc=0
  times >"$times_file"
  c0=$(cpu_seconds)
  shift
  echo "=== $name (start $(date -u +%H:%M:%S))"
  "$@" || rc=$?
  times >"$times_file"
  local took=$((SECONDS - t0)) cpu=$(($(cpu_seconds) - c0))
  echo "=== $name: $((took / 60)) min $((took % 60)) s, cpu $cpu s, exit $rc"
  timings+=("$(printf '%-18s wall %5d s  cpu %6d s  exit %d' "$name" "$took" "$cpu" "$rc")")
  ((rc == 0)) || status=1
}

quiet() { "$@" >/dev/null; }

step install-deps ./scripts/install-deps.sh
[ -x scripts/install-test-deps.sh ] && step install-test-deps ./scripts/install-test-deps.sh
((status == 0)) || exit 1

echo "=== $jobs cores"
for preset in default asan tsan; do
  # Line tables only: backtraces and sanitizer reports keep their lines.
  step "$preset:config" quiet cmake --preset "$preset" -DTX_DEBUG_LINES_ONLY=ON
  step "$preset:build" cmake --build --preset "$preset" -j "$jobs"
  # Most tests wait on simulated machines far more than they compute, so three
  # run per core. The tests labelled realtime run the real converter library
  # against a simulated peer, both on real time: they get a pass of their own,
  # with nothing of the suite beside them. They sleep on their peers' pace
  # nearly all the time (a few per cent of a core each), so two run per core.
  step "$preset:test" ctest --preset "$preset" -j "$((jobs * 3))" -LE realtime
  step "$preset:realtime" ctest --preset "$preset" -j "$((jobs * 2))" -L realtime
done
# The fuzz time per target follows the cores (fuzz-all.sh), unless set here.
step fuzz ./scripts/fuzz-all.sh ${FUZZ_SECONDS:+"$FUZZ_SECONDS"}

echo "=== times per step ($jobs cores)"
printf '%s\n' "${timings[@]}"
total=$((SECONDS - started))
echo "total          $total s ($((total / 60)) min $((total % 60)) s)"
exit $status
