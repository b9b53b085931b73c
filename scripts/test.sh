#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every deliverable
# (firmware image, Raspberry Pi cross builds, host programs and simulators),
# runs the tests and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

for preset in firmware pi-arm64 pi-armhf host; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== tests"
ctest --preset host -j "$jobs"

echo "== clang-tidy"
scripts/clang-tidy.sh
