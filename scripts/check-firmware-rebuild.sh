#!/usr/bin/env bash
# Proves that the host build keeps the firmware image its tests run current:
# after a firmware, HAL, driver source, header or the linker script is
# touched, `cmake --build --preset host` must leave an image newer than the
# touched file, at the path the host tree's tests read.
#
# The image belongs to one target of the host tree, quillon_firmware, a custom
# target that runs on every build it is part of. So the whole host build runs
# once, after the first touch (the linker script, which nothing else in the
# tree depends on, so nothing else recompiles): that proves the target is part
# of the default build. Each other touch builds that target alone, which
# proves it rebuilds the image for that file, without recompiling every host
# object that includes the driver's header.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILLON_JOBS:-$(nproc)}
elf=$(sed -n 's/^QUILLON_FIRMWARE_ELF:[A-Z]*=//p' build/host/CMakeCache.txt)
[ -n "$elf" ] || { echo "no QUILLON_FIRMWARE_ELF in build/host: configure the host preset first" >&2; exit 1; }

status=0
whole_build=(cmake --build --preset host -j "$jobs")
for source in firmware/STM32F103RB.ld firmware/Src/main.cpp firmware/hal/hal_i2c.cpp firmware/Inc/main.h \
  driver/TSL2581.cpp driver/TSL2581.h; do
  was=$(stat -c %y "$source")
  touch "$source"
  if [ "$source" = firmware/STM32F103RB.ld ]; then
    how="the whole host build"
    "${whole_build[@]}" >/dev/null
  else
    how="the host tree's quillon_firmware target"
    "${whole_build[@]}" --target quillon_firmware >/dev/null
  fi
  rebuilt=0
  [ "$elf" -nt "$source" ] && rebuilt=1
  # The old time back, so the other trees (asan, the Pi cross builds) have
  # nothing to rebuild for a file whose text did not change.
  touch -d "$was" "$source"
  if [ "$rebuilt" -eq 1 ]; then
    echo "rebuilt by $how after touching $source"
  else
    echo "NOT rebuilt by $how after touching $source: $elf is older" >&2
    status=1
  fi
done
exit $status
