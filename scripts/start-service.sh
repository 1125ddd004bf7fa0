#!/usr/bin/env bash
# Builds what the program needs to run and starts it on the shipped install
# tree, staged into a writable folder (build/default/install-root, kept
# between runs; settings and files written there stay, its installation.ini,
# comports.map and bootblock.ini too). Extra arguments go to the program.
#
# Only the build target `runtime` is built: the program, the converter
# libraries and tools in the staged root and the shipped data; no test
# program, no benchmark (./scripts/test-all.sh builds those). One line per
# phase; each phase's output is kept in build/default/start-service/<phase>.log
# and shown when the phase fails. A run with nothing to do installs nothing and
# does not configure again (ninja runs CMake again by itself when a
# CMakeLists.txt changes), so the window comes within seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
logs=$build/start-service
staged="$PWD/$build/install-root"
root="${TX_SERVICE_ROOT:-$staged}"
tty=false
[ -t 1 ] && tty=true
width=$( ($tty && tput cols 2>/dev/null) || echo 80)
mkdir -p "$logs"

line=""
# phase <n> <text>: starts the line of phase n of 5.
phase() {
  line="[$1/5] $2"
  printf '%s' "$line"
}
# phase_end <text>: ends the current line.
phase_end() {
  if $tty; then printf '\r%s\033[K' "$line"; fi
  printf '%s\n' "$1"
}
# logged <log> <command...>: runs the command with its output in <log>; on a
# terminal the phase's line shows its progress (ninja's step counter, else the
# last line of output, cut to the line's width).
logged() {
  local log=$1 l shown room
  shift
  "$@" 2>&1 | {
    while IFS= read -r l || [ -n "$l" ]; do
      printf '%s\n' "$l" >&3
      if $tty; then
        shown=$l
        [[ $l =~ ^\[[0-9]+/[0-9]+\] ]] && shown=${BASH_REMATCH[0]}
        room=$((width - ${#line} - 2))
        ((room > 0)) || room=0
        shown=${shown:0:$room}
        printf '\r%s %s\033[K' "$line" "$shown"
      fi
    done
  } 3>"$log"
}
# failed <log> [first line pattern]: ends the line as failed and shows the
# log, from the first line matching the pattern when there is one (ninja's
# "FAILED:"), at most 200 lines.
failed() {
  local log=$1 from=1
  phase_end " FAILED"
  if [ -n "${2:-}" ]; then from=$(grep -n -m1 -e "$2" "$log" | cut -d: -f1 || true); fi
  echo "---- $log${from:+ from line $from}"
  tail -n "+${from:-1}" "$log" | head -n 200
  echo "----"
  exit 1
}

phase 1 "packages:"
mapfile -t missing < <(./scripts/install-deps.sh --missing)
if ((${#missing[@]} == 0)); then
  phase_end " all installed"
else
  phase_end " installing ${missing[*]}"
  # sudo asks for its password here, not in the middle of the log.
  [ "$(id -u)" -eq 0 ] || sudo -v
  phase 1 "packages:"
  logged "$logs/packages.log" ./scripts/install-deps.sh || failed "$logs/packages.log"
  phase_end " installed"
fi

phase 2 "configure $build:"
if [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ] && [ ! CMakePresets.json -nt "$build/CMakeCache.txt" ]; then
  phase_end " configured before"
else
  t0=$SECONDS
  logged "$logs/configure.log" cmake --preset default || failed "$logs/configure.log"
  phase_end " done in $((SECONDS - t0)) s"
fi

phase 3 "build the program, its converter libraries and tools:"
t0=$SECONDS
logged "$logs/build.log" cmake --build "$build" --target runtime -j "$(nproc)" || failed "$logs/build.log" '^FAILED: '
steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$logs/build.log" | tail -n 1 | tr -d '[]' | cut -d/ -f2 || true)
phase_end " done, ${steps:-0} steps in $((SECONDS - t0)) s"

# The build staged the shipped data and built the libraries and tools into
# the root. No supervisor password is shipped: the staged tree gets a random
# one of its own the first time, shown last, right before the window. Another
# root is left to its owner.
phase 4 "staging $build/install-root:"
note=""
if [ "$root" = "$staged" ]; then
  note=$(./scripts/set-initial-password.sh "$staged")
  phase_end " ready${note:+, with a new supervisor password (below)}"
else
  phase_end " ready; the program runs on TX_SERVICE_ROOT=$root"
fi

phase 5 "start: $build/service/service --root $root${*:+ $*}"
phase_end ""
[ -z "$note" ] || printf '\n%s\n\n' "$note"
exec "$build/service/service" --root "$root" "$@"
