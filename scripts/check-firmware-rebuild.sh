#!/usr/bin/env bash
# Proves that the host build keeps the firmware image its tests run current:
# after a firmware, HAL, driver source, header or the linker script is
# touched, one `cmake --build --preset host` must leave an image newer than
# the touched file, at the path the host tree's tests read.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILLON_JOBS:-$(nproc)}
elf=$(sed -n 's/^QUILLON_FIRMWARE_ELF:[A-Z]*=//p' build/host/CMakeCache.txt)
[ -n "$elf" ] || { echo "no QUILLON_FIRMWARE_ELF in build/host: configure the host preset first" >&2; exit 1; }

status=0
for source in firmware/Src/main.cpp firmware/hal/hal_i2c.cpp firmware/Inc/main.h driver/TSL2581.cpp \
  driver/TSL2581.h firmware/STM32F103RB.ld; do
  was=$(stat -c %y "$source")
  touch "$source"
  cmake --build --preset host -j "$jobs" >/dev/null
  rebuilt=0
  [ "$elf" -nt "$source" ] && rebuilt=1
  # The old time back, so the other trees (asan, the Pi cross builds) have
  # nothing to rebuild for a file whose text did not change.
  touch -d "$was" "$source"
  if [ "$rebuilt" -eq 1 ]; then
    echo "rebuilt after touching $source"
  else
    echo "NOT rebuilt after touching $source: $elf is older" >&2
    status=1
  fi
done
exit $status
