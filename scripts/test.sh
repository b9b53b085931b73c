#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every deliverable
# (firmware image, Raspberry Pi cross builds, host programs and simulators),
# runs the tests and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

for preset in firmware pi-arm64 pi-armhf pi-armv6 host; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The Debian packages of the Pi programs, checked by the host's tests.
for preset in pi-arm64 pi-armv6; do
  echo "== package: $preset"
  cmake --build --preset "$preset" --target package >/dev/null
done

echo "== tests"
log=build/host/ctest-output.txt
ctest --preset host -j "$jobs" | tee "$log"
# Everything the tests need was installed and built above, so a skipped test
# means a step went wrong. Only the real-library tests skip by design, on a
# machine that has the Pi's peripheral devices.
if grep -q '(Skipped)' "$log" && [ ! -e /dev/mem ] && [ ! -e /dev/gpiomem ]; then
  echo "test.sh: tests were skipped although everything is built (see above)" >&2
  exit 1
fi

echo "== clang-tidy"
scripts/clang-tidy.sh
