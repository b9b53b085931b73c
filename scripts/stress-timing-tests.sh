#!/usr/bin/env bash
# Long-running (an hour or more): proves that no test's verdict depends on the
# machine's speed. The tests that run a program, wait or scale simulated time
# (ctest labels timing and firmware_e2e) run again and again until one fails,
# pinned to two cores that stress-ng keeps busy, in each host tree.
#   scripts/stress-timing-tests.sh [REPEATS [REGEX]]
# REPEATS: runs of each test (default 20); REGEX: only the ctest names it
# matches. QUILLON_STRESS_CORES (default 0,1) names the cores,
# QUILLON_STRESS_TREES (default "host asan") the built trees, each run by its
# test preset.
# The last line: "stress: N tree(s) passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
repeats=${1:-20}
filter=${2:-}
cores=${QUILLON_STRESS_CORES:-0,1}
read -r -a trees <<<"${QUILLON_STRESS_TREES:-host asan}"
ncores=$(taskset -c "$cores" nproc)
command -v stress-ng >/dev/null || { echo "stress: stress-ng is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

# The package and cross-build tests run tools on built files, not timed
# programs; the sanitizer tree leaves them out too.
not_timed='(Presets/|I2cPrograms\.|PiPrograms\.)'

# One CPU hog per core, bounded so that it never outlives a killed run.
taskset -c "$cores" stress-ng --cpu "$ncores" --timeout 6h --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT

passed=0 failed=0
for tree in "${trees[@]}"; do
  [ -f "build/$tree/CTestTestfile.cmake" ] || { echo "stress: build/$tree is not built (cmake --preset $tree)" >&2; failed=$((failed + 1)); continue; }
  log="build/$tree/stress-timing-tests-cpu${cores//,/-}.log"
  t0=$SECONDS
  # The tree's test preset: its time limits and what it leaves out.
  if taskset -c "$cores" ctest --preset "$tree" -L '^(timing|firmware_e2e)$' -E "$not_timed" \
      ${filter:+-R "$filter"} -j "$ncores" --repeat "until-fail:$repeats" >"$log" 2>&1; then
    echo "ok    $tree: $(grep -a -m1 'tests passed' "$log") ($((SECONDS - t0)) s, $repeats runs each)"
    passed=$((passed + 1))
  else
    echo "FAIL  $tree ($((SECONDS - t0)) s), log: $log"
    grep -a -E '^ *[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)' "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "stress: $passed tree(s) passed, $failed failed"
[ "$failed" -eq 0 ]
