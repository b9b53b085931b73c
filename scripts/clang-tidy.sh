#!/usr/bin/env bash
# Runs clang-tidy over the project's own sources: the host-compiled ones with
# the host build's compile database, the firmware's with the firmware build's
# (as clang for the arm-none-eabi target). Any finding fails.
set -uo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
jobs=${QUILLON_JOBS:-$(nproc)}
status=0

# tidy_with <build dir> <extra clang-tidy args...> -- <git pathspecs...>
tidy_with() {
  local db=$1; shift
  local extra=()
  while [ "$1" != "--" ]; do extra+=("$1"); shift; done
  shift
  [ -f "$db/compile_commands.json" ] || { echo "clang-tidy: no $db/compile_commands.json; build that preset first" >&2; status=1; return; }
  local sources
  mapfile -t sources < <(git ls-files "$@" | sort)
  echo "clang-tidy: ${#sources[@]} files of $db"
  local out rc=0
  out=$(printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 2 "$tidy" -p "$db" --quiet "${extra[@]}" 2>&1) || rc=$?
  printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|^$' || true
  [ "$rc" -eq 0 ] || status=1
}

# One entry per source and build configuration: a file that several targets
# compile alike (the driver in each program, a test helper in each suite) is
# visited once; the macro values that choose its code (-DNAME=1, not the
# quoted paths of tools and programs) keep a configuration of their own.
# The tests' unity sources (cmake/test_code.cmake) are listed as the sources
# they include, each with its unity source's command: clang-tidy visits every
# file as the main file, which some checks (unused using-declarations) need.
unique_database() {
  mkdir -p "$2"
  local unity
  unity=$(jq -r '.[].file | select(test("/Unity/unity_[0-9]+_c(xx)?\\.c(xx)?$"))' "$1/compile_commands.json" |
    while read -r file; do sed -n "s|^#include \"\(.*\)\"$|$file\t\1|p" "$file"; done |
    jq -R -s 'split("\n") | map(select(length > 0) | split("\t")) | group_by(.[0])
      | map({key: .[0][0], value: map(.[1])}) | from_entries')
  jq --argjson unity "$unity" 'map(. as $entry | if $unity[$entry.file] then
        $unity[$entry.file][] as $source | $entry | .file = $source
        | .command = (.command | sub(" -c [^ ]+"; " -c " + $source))
      else . end)
    | group_by(.file + " " + ((.command // (.arguments | join(" "))) |
        [scan("-D[^ \"\\\\]+(?= |$)")] | map(select(test("^-D(_FORTIFY_SOURCE|GTEST_)") | not)) | sort | join(" ")))
      | map(.[0])' "$1/compile_commands.json" >"$2/compile_commands.json"
}

if [ -f build/host/compile_commands.json ]; then unique_database build/host build/host/clang-tidy; fi
# The benchmark's QEMU peer is bare-metal code for another board: tidied below as such.
qemu_peer='tests/firmware_e2e/bench/qemu_peer/*.cpp'
tidy_with build/host/clang-tidy -- 'driver/*.cpp' 'pi/*.cpp' 'linux/*.cpp' 'i2cdev/*.cpp' 'wiringpi/*.cpp' 'sim/*.cpp' 'tests/*.cpp' \
  ":!$qemu_peer"
# clang does not know some of gcc's code-generation flags; a copy of the
# firmware database without them serves clang-tidy.
if [ -f build/firmware/compile_commands.json ]; then
  mkdir -p build/firmware/clang-tidy
  sed -e 's/ -fno-tree-loop-distribute-patterns//g' -e 's/ -fno-fat-lto-objects//g' -e 's/ -flto=auto//g' -e 's/ -flto//g' -e 's/ --specs=nano.specs//g' \
    build/firmware/compile_commands.json >build/firmware/clang-tidy/all.json
  jq 'unique_by(.file)' build/firmware/clang-tidy/all.json >build/firmware/clang-tidy/compile_commands.json
fi
tidy_with build/firmware/clang-tidy --extra-arg=--target=arm-none-eabi \
  --extra-arg=-isystem/usr/lib/arm-none-eabi/include -- 'firmware/*.cpp'
mapfile -t peer < <(git ls-files "$qemu_peer")
echo "clang-tidy: ${#peer[@]} files of the QEMU peer"
peer_out=$("$tidy" --quiet "${peer[@]}" -- --target=arm-none-eabi -mcpu=cortex-m3 -mthumb -std=c++20 -ffreestanding \
  -isystem/usr/lib/arm-none-eabi/include 2>&1) || status=1
printf '%s\n' "$peer_out" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|^$' || true

if [ "$status" -ne 0 ]; then echo "clang-tidy: findings above" >&2; exit 1; fi
echo "clang-tidy: clean"
