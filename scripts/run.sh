#!/usr/bin/env bash
# The main job: builds the firmware image and the board simulator, then runs
# the unmodified image on the simulated STM32F103RB with its console on this
# terminal, in real time, until Ctrl-C. Extra arguments go to quillon-sim
# (see `build/host/quillon-sim --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target quillon-sim
exec build/host/quillon-sim "$@" build/firmware/Quillon.elf
