#!/usr/bin/env bash
# Runs clang-tidy over the project's own host-compiled sources, using the
# compile database of the host build. Any finding fails.
set -uo pipefail
cd "$(dirname "$0")/.."
db=build/host
[ -f "$db/compile_commands.json" ] || { echo "clang-tidy: configure the host preset first" >&2; exit 1; }
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
mapfile -t sources < <(git ls-files 'driver/*.cpp' 'pi/*.cpp' 'wiringpi/*.cpp' 'sim/*.cpp' | sort)
echo "clang-tidy: ${#sources[@]} files"
status=0
out=$(printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 2 "$tidy" -p "$db" --quiet 2>&1) || status=$?
printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|^$' || true
if [ "$status" -ne 0 ]; then echo "clang-tidy: findings above" >&2; exit 1; fi
echo "clang-tidy: clean"
