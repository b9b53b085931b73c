#!/usr/bin/env bash
# The main job: builds the firmware image and the board simulator, then runs
# the unmodified image on the simulated STM32F103RB with its console on this
# terminal, in real time, until Ctrl-C. Extra arguments are quillon-sim
# options (see `build/sim/quillon-sim --help`); file names in them are
# relative to the directory you run this from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sim=$root/build/sim/quillon-sim
elf=$root/build/firmware/Quillon.elf
# QUILLON_RUN_SIM and QUILLON_RUN_ELF name a simulator and an image already
# built (the tests of this script use them); nothing is built then.
if [ -n "${QUILLON_RUN_SIM:-}" ]; then
  sim=$QUILLON_RUN_SIM
  elf=${QUILLON_RUN_ELF:-$elf}
else
  "$root/scripts/install-deps.sh" main
  # The sim preset builds quillon-sim and, through it, the firmware preset's
  # image. Its output goes to a log; a failed build shows the log's end.
  log=$root/build/run-build.log
  mkdir -p "$root/build"
  echo "building the firmware image and quillon-sim (log: build/run-build.log)" >&2
  if ! (cd "$root" && cmake --preset sim && cmake --build --preset sim -j "$(nproc)") >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "run.sh: the build failed; the whole log is $log" >&2
    exit 1
  fi
fi
# The image goes first, as the value of --elf: an option left without its
# value (`--vcd`, `--time`) is then an error instead of swallowing the image.
exec "$sim" --elf "$elf" "$@"
