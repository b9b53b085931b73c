#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every deliverable
# (firmware image, Raspberry Pi cross builds, host programs and simulators, the
# sanitizer build), proves the host build rebuilds the firmware image it
# tests, runs every host tree's tests, the benchmark (figures only), the
# format check and clang-tidy. One line per step; a failing step shows its
# log's end (the whole log is under build/test-logs/). The last line is the
# count of tests and checks: "N passed, N failed[, N skipped]".
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILLON_JOBS:-$(nproc)}
export QUILLON_JOBS=$jobs
# Most tests wait on a simulated board or on a program they run rather than
# compute (the host suite: about 140 s of test time for 55 CPU-seconds), so
# on a few cores up to three run per core, eight at most; no verdict depends
# on how fast a test is scheduled.
test_jobs=$((jobs >= 8 ? jobs : (jobs * 3 < 8 ? jobs * 3 : 8)))
logs=build/test-logs
mkdir -p "$logs"

# Presets built before the tests run: the images and programs the host tests
# pick up (the firmware image, the Pi programs run under qemu-user).
cross_presets=(firmware pi-arm64 pi-armhf pi-armv6)
# The main job's own tree (scripts/run.sh): quillon-sim alone, built as the
# user's first command builds it.
cross_presets+=(sim)
# The Pi presets whose Debian packages the host tests check.
package_presets=(pi-arm64 pi-armv6)
# Host trees: each is built and its whole test preset of the same name runs.
suite_presets=(host asan)
# Tests the sanitizer build leaves to the host build: they check the cross
# builds, the packages and the firmware image, which are the same files
# whichever host tree runs them.
same_in_every_tree='^((pi|i2c|wiringpi)\.Presets/|pi\.PiPrograms\.TheArm|wiringpi\.WiringPiOnTarget32\.|FirmwareImage\.)'
declare -A suite_excludes=([asan]=$same_in_every_tree)
# Tests allowed to skip (extended regular expressions over ctest names): the
# real-library tests, where this process can reach a BCM2835-family controller.
allowed_skips=(
  '^pi\.PiRealLibrary\.HostBuildReportsTheLibraryStartFailure$'
  '^pi\.Presets/PiCrossBuild\.ReportsTheLibraryStartFailureUnderQemu/'
)

# Tests that find a cross build or tool missing fail rather than skip.
export QUILLON_ALL_BUILT=1

passed=0 failed=0 skipped=0
started=$SECONDS

finish() {
  wait  # a check still running beside the others
  echo "test.sh: $((SECONDS - started)) s, logs in $logs/"
  local line="$passed passed, $failed failed"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
  echo "$line"
  [ "$failed" -eq 0 ]
  exit
}

# run <name> <command...>: the command's output goes to the step's log; one
# line says how it went, a failure adds the log's last lines.
run() {
  local name=$1 t0=$SECONDS status=0
  shift
  "$@" >"$logs/${name// /-}.log" 2>&1 || status=$?
  report "$name" "$status" $((SECONDS - t0))
}
# report <name> <status> <seconds>: a step's line from its status, as run
# prints it.
report() {
  local name=$1 status=$2 secs=$3 log="$logs/${1// /-}.log"
  if [ "$status" -eq 0 ]; then
    printf 'ok    %-28s %4d s\n' "$name" "$secs"
    return 0
  fi
  printf 'FAIL  %-28s %4d s   log: %s\n' "$name" "$secs" "$log"
  # The first errors, then how the step ended.
  grep -m 20 -E '(error|Error|FAIL|NOT |differ)' "$log" | sed 's/^/    /'
  echo "    ..."
  tail -n 15 "$log" | sed 's/^/    /'
  return 1
}

# A step the rest depends on: its failure ends the run.
must() { run "$@" || { failed=$((failed + 1)); finish; }; }
# A check counted in the summary.
check() { if run "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; }

# tests <preset>: its ctest suite; failures first, then the skips not allowed.
tests() {
  local preset=$1 t0=$SECONDS log="$logs/ctest-$1.log"
  local exclude=()
  [ -z "${suite_excludes[$preset]:-}" ] || exclude=(-E "${suite_excludes[$preset]}")
  ctest --preset "$preset" -j "$test_jobs" "${exclude[@]}" >"$log" 2>&1
  local total failures=() skips=() bad_skips=()
  total=$(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  mapfile -t failures < <(sed -n '/^The following tests FAILED:/,/^[^\t]/s/^\t *[0-9]* - \(.*\)$/\1/p' "$log")
  mapfile -t skips < <(sed -n '/^The following tests did not run:/,/^[^\t]/s/^\t *[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  if [ -z "$total" ]; then
    printf 'FAIL  %-28s %4d s   log: %s\n' "tests $preset" $((SECONDS - t0)) "$log"
    tail -n 40 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
    return
  fi
  for s in "${skips[@]}"; do
    local allowed=0
    for pattern in "${allowed_skips[@]}"; do [[ "$s" =~ $pattern ]] && allowed=1; done
    [ "$allowed" -eq 1 ] || bad_skips+=("$s")
  done
  local n_fail=${#failures[@]} n_skip=${#skips[@]}
  passed=$((passed + total - n_fail - n_skip))
  failed=$((failed + n_fail + ${#bad_skips[@]}))
  skipped=$((skipped + n_skip - ${#bad_skips[@]}))
  if [ "$n_fail" -eq 0 ] && [ ${#bad_skips[@]} -eq 0 ]; then
    printf 'ok    %-28s %4d s   %d tests%s\n' "tests $preset" $((SECONDS - t0)) "$total" \
      "$([ "$n_skip" -eq 0 ] || echo ", $n_skip skipped (allowed)")"
    return
  fi
  printf 'FAIL  %-28s %4d s   log: %s\n' "tests $preset" $((SECONDS - t0)) "$log"
  for f in "${failures[@]}"; do echo "    failed:  $f"; done
  for s in "${bad_skips[@]}"; do echo "    skipped: $s (not on the allowed list: everything it needs was built)"; done
  # The first few failed tests' own output, as ctest logged it, each cut to
  # its first lines.
  local shown=0
  for f in "${failures[@]}"; do
    if [ "$shown" -eq 5 ]; then
      echo "---- the output of the other $((n_fail - shown)) failed tests is in $log"
      break
    fi
    shown=$((shown + 1))
    local name=${f% (*}
    echo "---- $name"
    awk -v name="$name" '
      /Test +#[0-9]+: / && index($0, ": " name " ") { on = 1; n = 0; next }
      on && (/^ *([0-9]+\/[0-9]+ Test|Start) +#?[0-9]+:/ || /^[0-9]+% tests passed/) { on = 0 }
      on && n < 60 { print "    " $0; n++ }' "$log"
  done
}

# beside <name> <command...>: a check run in the background, its output to
# its log; `collect <name>` waits for it and reports it as check does.
declare -A beside_pids=()
beside() {
  local name=$1
  shift
  (
    t0=$SECONDS
    "$@" >"$logs/${name// /-}.log" 2>&1
    echo "$? $((SECONDS - t0))" >"$logs/${name// /-}.status"
  ) &
  beside_pids[$name]=$!
}
collect() {
  local name=$1 status secs log="$logs/${1// /-}.log"
  wait "${beside_pids[$name]}"
  read -r status secs <"$logs/${name// /-}.status"
  if [ "$status" -eq 0 ]; then
    printf 'ok    %-28s %4d s   (beside the steps above)\n' "$name" "$secs"
    passed=$((passed + 1))
    return
  fi
  printf 'FAIL  %-28s %4d s   log: %s\n' "$name" "$secs" "$log"
  grep -m 20 -E '(error|Error|FAIL|NOT |differ)' "$log" | sed 's/^/    /'
  echo "    ..."
  tail -n 15 "$log" | sed 's/^/    /'
  failed=$((failed + 1))
}

# clang-tidy reads only the firmware and host trees' compile databases: with
# cores to spare it runs beside the builds and the tests, on half the
# jobs (the compilers' and its memory together stay within the machine's) and
# at a lower priority, on the cores they leave idle; on a few cores it runs
# after them, so no test waits on a machine it keeps busy.
tidy_beside=0
[ "$jobs" -lt 8 ] || tidy_beside=1

# The builds run side by side under one make job server of $jobs jobs: one
# tree's serial stretches (its configure, links, a target waiting for the one
# it links) fill with another tree's compiles, and no more than $jobs compile
# at once whatever the core count. The firmware tree is built first: the
# sim, host and asan trees build it again (quillon_firmware) and would
# otherwise race its configure. A tree of another generator than make's
# (CMAKE_GENERATOR set) builds with its own -j jobs.
write_builds_makefile() {
  local preset targets=() after
  for preset in "$@"; do targets+=("build-$preset"); done
  echo 'SHELL := /bin/bash'
  echo ".PHONY: all ${targets[*]}"
  echo "all: ${targets[*]}"
  for preset in "$@"; do
    case $preset in
      firmware | pi-*) after= ;;
      *) after=build-firmware ;;
    esac
    echo "build-$preset: $after"
    # The recipe's status and seconds go to a file of their own: make goes on
    # with the other trees, and test.sh reports each build in its order.
    printf '\t+@{ cmake --preset %s && touch %s && if [ -f build/%s/Makefile ]; then $(MAKE) -C build/%s; ' \
      "$preset" "$logs/build-$preset.configured" "$preset" "$preset"
    printf 'else cmake --build --preset %s -j %s; fi; } >%s 2>&1; echo "$$? $$SECONDS" >%s\n' \
      "$preset" "$jobs" "$logs/build-$preset.log" "$logs/build-$preset.status"
  done
}
# await <file> <file>: until either file exists or the builds' make has ended.
await() {
  while [ ! -f "$1" ] && [ ! -f "$2" ] && kill -0 "$builds_pid" 2>/dev/null; do sleep 0.2; done
}
# build_step <preset>: waits for that tree's build and reports it as must does.
build_step() {
  local preset=$1 status=1 secs=0 file="$logs/build-$1.status"
  await "$file" "$file"
  if [ -f "$file" ]; then
    read -r status secs <"$file"
  else
    cat "$logs/builds-make.log" >>"$logs/build-$preset.log"  # make itself failed
  fi
  report "build $preset" "$status" "$secs" || { failed=$((failed + 1)); finish; }
}

must "install-deps" scripts/install-deps.sh all
built_presets=("${cross_presets[@]}" "${suite_presets[@]}")
rm -f "$logs"/build-*.status "$logs"/build-*.configured
write_builds_makefile "${built_presets[@]}" >"$logs/builds.mk"
make -j "$jobs" -f "$logs/builds.mk" >"$logs/builds-make.log" 2>&1 &
builds_pid=$!
for preset in "${built_presets[@]}"; do
  build_step "$preset"
  # clang-tidy needs the firmware and host trees configured, not built: no
  # header of this project is made by a build.
  if [ "$preset" = firmware ] && [ "$tidy_beside" -eq 1 ]; then
    await "$logs/build-host.configured" "$logs/build-host.status"
    [ ! -f "$logs/build-host.configured" ] || beside "clang-tidy" nice -n 10 env QUILLON_JOBS=$(((jobs + 1) / 2)) scripts/clang-tidy.sh
  fi
done
wait "$builds_pid"
for preset in "${package_presets[@]}"; do
  must "package $preset" cmake --build --preset "$preset" --target package
done
check "firmware rebuild" scripts/check-firmware-rebuild.sh
for preset in "${suite_presets[@]}"; do
  tests "$preset"
done
check "clang-format" scripts/format-check.sh
if [ "$tidy_beside" -eq 1 ]; then collect "clang-tidy"; else check "clang-tidy" scripts/clang-tidy.sh; fi

# Figures, printed and never judged; not counted with the tests. The two
# benchmarks run side by side (the simulator against QEMU keeps up to four
# cores busy, as many as it may use, the MQTT fleet hardly any); their lines
# are printed one benchmark after the other, in the order each wrote them.
# They run after the tests and clang-tidy: beside the asan tests the
# simulator's median ratio to QEMU came out lower than in any run alone.
if run "benchmark" ctest --preset bench -j 2; then
  sed -n 's/^\([0-9]*\): /\1\t/p' "$logs/benchmark.log" | sort -s -t "$(printf '\t')" -k 1,1n | cut -f 2- |
    grep -v -E '^(Test command|Working Directory|Test timeout|Environment variables)' | sed 's/^/    /'
else
  failed=$((failed + 1))
fi

finish
