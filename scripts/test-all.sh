#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build, then the
# address and undefined-behaviour sanitizers on the suite without the window
# layouts (those run in the normal build), then the thread sanitizer on the
# threaded libraries, and last the parsers' fuzz targets: every seed corpus
# replayed and a short bounded fuzz of each (clang).
# The normal build's tests wait on simulated machines far more than they
# compute, so the other builds run beside them on the idle priority: they take
# only the time the tests leave, and a test never waits for a compiler.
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
# Line tables only: backtraces and sanitizer reports keep their lines.
configure() { quiet cmake --preset "$@" -DTX_DEBUG_LINES_ONLY=ON; }

# The sanitizer and fuzz builds, then the benchmarks, one after the other on
# the idle priority (nice as well, where the idle class is not granted). Each
# build's log, times and exit status wait in $built/<name>.* to be collected.
built=$(mktemp -d)
trap 'signal_builds CONT; rm -f "$times_file"; rm -rf "$built"' EXIT
idle() {
  local low=(nice -n 19)
  # Their disk writes yield too, where the disk's scheduler has an idle class.
  if ionice -c 3 true 2>/dev/null; then low+=(ionice -c 3); fi
  if chrt -i 0 true 2>/dev/null; then low+=(chrt -i 0); fi
  "${low[@]}" "$@"
}
# recorded <name> <command...>: runs the command (steps) in a subshell of its
# own, its log, times and exit status kept as $built/<name>.*.
recorded() {
  local name=$1
  shift
  (
    timings=()
    status=0
    times_file=$built/$name.cpu
    "$@" || status=1
    printf '%s\n' "${timings[@]}" >"$built/$name.times"
    echo "$status" >"$built/$name.status"
  ) >"$built/$name.log" 2>&1
}
build_preset() {
  step "$1:config" configure "$1"
  if ((status == 0)); then step "$1:build" idle cmake --build --preset "$1" -j "$jobs"; fi
}
background_builds() {
  local preset
  for preset in asan tsan fuzz; do recorded "$preset" build_preset "$preset"; done
  # The benchmarks are not run here, only kept building: last, as nothing
  # waits for them.
  recorded bench step default:bench idle cmake --build --preset default --target benchmarks -j "$jobs"
}

# Waits for a background build, shows its log and takes its times.
collect_build() {
  local name=$1 t0=$SECONDS
  while [ ! -e "$built/$name.status" ] && kill -0 "$builder" 2>/dev/null; do sleep 2; done
  cat "$built/$name.log" 2>/dev/null || true
  ((SECONDS - t0 < 2)) || echo "=== waited $((SECONDS - t0)) s for the $name build"
  if [ ! -e "$built/$name.status" ]; then
    echo "=== the $name build ended without a result"
    status=1
    return
  fi
  mapfile -t -O "${#timings[@]}" timings <"$built/$name.times"
  (($(cat "$built/$name.status") == 0)) || status=1
}

# The background builds' processes, the builder first.
builder_tree() {
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p" || true); do builder_tree "$c"; done
}
# signal_builds STOP|CONT: holds or resumes every process of the background
# builds. Twice, so that a compiler started while the tree was being read is
# held too (ninja, held first, starts no other).
signal_builds() {
  local round pids
  [ -n "${builder:-}" ] || return 0
  for round in 1 2; do
    mapfile -t pids < <(builder_tree "$builder")
    ((${#pids[@]} == 0)) || kill -"$1" "${pids[@]}" 2>/dev/null || true
    [ "$1" = STOP ] && [ "$round" = 1 ] && sleep 1
  done
  return 0
}

# Most tests wait on simulated machines far more than they compute, so three
# run per core. The tests labelled realtime run the real converter library
# against a simulated peer, both on real time: they get a pass of their own,
# with nothing of the suite beside them. They sleep on their peers' pace
# nearly all the time (a few per cent of a core each), so four run per core:
# the long image rows and the rest side by side. The background builds are
# held meanwhile: on a virtual machine whose CPU time is capped, even work of
# the idle class uses up the cap, and then every thread of the machine, the
# real-time ones too, stops for up to 100 ms at a time (seen here), which no
# priority inside the machine can prevent.
test_preset() {
  step "$1:test" ctest --preset "$1" -j "$((jobs * 3))" -LE realtime
  signal_builds STOP
  step "$1:realtime" ctest --preset "$1" -j "$((jobs * 4))" -L realtime
  signal_builds CONT
}

step default:config configure default -DTX_BENCH_IN_ALL=OFF
step default:build cmake --build --preset default -j "$jobs"
if ((status == 0)); then
  background_builds &
  builder=$!
  test_preset default
  collect_build asan
  test_preset asan
  collect_build tsan
  test_preset tsan
  collect_build fuzz
  collect_build bench
  wait "$builder" || status=1
  # Built by now; the fuzz time per target follows the cores (fuzz-all.sh),
  # unless set here.
  step fuzz ./scripts/fuzz-all.sh ${FUZZ_SECONDS:+"$FUZZ_SECONDS"}
fi

echo "=== times per step ($jobs cores)"
printf '%s\n' "${timings[@]}"
total=$((SECONDS - started))
echo "total          $total s ($((total / 60)) min $((total % 60)) s)"
exit $status
