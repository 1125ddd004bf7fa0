#!/usr/bin/env bash
# Builds the libFuzzer targets of the parsers (clang, "fuzz" preset), replays
# every seed corpus and runs a short bounded fuzz per target. Fails on a crash,
# a leak, a time-out or memory above the limit.
#   scripts/fuzz-all.sh [seconds per target, default 20] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}"
targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
status=0
for t in "${targets[@]}"; do
  bin=$(find build/fuzz -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then echo "=== $t: not built"; status=1; continue; fi
  work=$(mktemp -d)
  echo "=== $t: replaying tests/fuzz/corpus/$t, then fuzzing ${seconds}s"
  # The seeds first, one by one, so a seed that fails names itself.
  if ! "$bin" -runs=0 -timeout=2 -rss_limit_mb=256 "tests/fuzz/corpus/$t" >"$work/replay.log" 2>&1; then
    tail -n 40 "$work/replay.log"; status=1; rm -rf "$work"; continue
  fi
  # New inputs go into a scratch folder: the kept corpus only changes by hand.
  cp -r "tests/fuzz/corpus/$t/." "$work/"
  if ! (cd "$work" && "$OLDPWD/$bin" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=256 \
        -print_final_stats=1 "$work" >"$work/fuzz.log" 2>&1); then
    tail -n 60 "$work/fuzz.log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/fuzz.log" || true
  fi
  rm -rf "$work"
done
exit $status
