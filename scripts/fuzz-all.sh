#!/usr/bin/env bash
# Builds the libFuzzer targets of the parsers (clang, "fuzz" preset: only the
# targets and the libraries they link), replays every seed corpus in
# tests/fuzz/corpus/<target>/ and runs a short bounded fuzz of each target.
# Fails on a crash, a leak, a time-out (2 s per input) or memory above 256 MB.
#   scripts/fuzz-all.sh [seconds per target] [target ...]
# FUZZ_PARALLEL sets how many targets fuzz at once (default: the cores, at most 4).
# The default time per target is 20 s with four at once and shrinks with fewer
# (10 s on two cores), so the step takes the same wall time on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
parallel=${FUZZ_PARALLEL:-$((cores < 4 ? cores : 4))}
seconds=${1:-$((20 * parallel / 4 > 5 ? 20 * parallel / 4 : 5))}
shift || true
# The address sanitizer's quarantine of freed memory (256 MB by default) would
# count against the 256 MB limit by itself; a smaller one still catches use
# after free.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$cores"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One target: the seeds first (a seed that fails names itself), then the fuzz
# on a scratch copy of the corpus, so the kept corpus only changes by hand.
# Crash inputs are kept under build/fuzz/artifacts/<target>/.
fuzz_one() {
  local t=$1 bin work art
  bin=$(find build/fuzz -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then echo "$t: not built"; return 1; fi
  bin=$(realpath "$bin")
  work=$(mktemp -d)
  art=$(realpath -m "build/fuzz/artifacts/$t")
  mkdir -p "$art" "$work/corpus"
  if ! "$bin" -runs=0 -timeout=2 -rss_limit_mb=256 -artifact_prefix="$art/" "tests/fuzz/corpus/$t" \
      >"$work/replay.log" 2>&1; then
    echo "$t: a seed fails"; tail -n 40 "$work/replay.log"; rm -rf "$work"; return 1
  fi
  cp -r "tests/fuzz/corpus/$t/." "$work/corpus/"
  if ! "$bin" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=256 -print_final_stats=1 \
      -artifact_prefix="$art/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
    echo "$t: FAILED"; tail -n 60 "$work/fuzz.log"; ls "$art"; rm -rf "$work"; return 1
  fi
  echo "$t: ok, $(grep -o 'number_of_executed_units: *[0-9]*' "$work/fuzz.log" | grep -o '[0-9]*$') runs," \
       "peak $(grep -o 'peak_rss_mb: *[0-9]*' "$work/fuzz.log" | grep -o '[0-9]*$') MB"
  rm -rf "$work"
}

status=0
running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" >"$logs/$t.log" 2>&1 &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
passed=0
failed=0
for t in "${targets[@]}"; do
  cat "$logs/$t.log"
  if grep -q "^$t: ok" "$logs/$t.log"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz targets: $passed passed, $failed failed"
exit $status
