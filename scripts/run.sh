#!/usr/bin/env bash
# The main job: builds the firmware image and the board simulator, then runs
# the unmodified image on the simulated STM32F103RB with its console on this
# terminal, in real time, until Ctrl-C. Extra arguments go to quillon-sim
# (see `build/sim/quillon-sim --help`); file names in them are taken from
# where you stand, as with any command.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

"$repo/scripts/install-deps.sh" main
# The sim preset builds quillon-sim and, through it, the firmware preset's image.
(cd "$repo" && cmake --preset sim >/dev/null && cmake --build --preset sim -j "$jobs")
exec "$repo/build/sim/quillon-sim" "$@" "$repo/build/firmware/Quillon.elf"
