#!/usr/bin/env bash
# Runs clang-tidy over the project's own sources: the host-compiled ones with
# the host build's compile database, the firmware's with the firmware build's
# (as clang for the arm-none-eabi target). Any finding fails.
#   scripts/clang-tidy.sh           the check
#   scripts/clang-tidy.sh --times   the same, then each file's CPU-seconds, costliest first
# Each file is a clang-tidy process of its own, all of them in one pool of
# QUILLON_JOBS processes (default: the cores this process may use), the
# costliest first by the last run's figures (build/clang-tidy-times.tsv;
# without them the largest sources first), so that the run does not end on
# one core busy and the others idle. The findings are printed under their
# database's line, in file order; a finding in a header once, however many
# sources include it.
set -uo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
jobs=${QUILLON_JOBS:-$(nproc)}
show_times=0
case "${1:-}" in
  "") ;;
  --times) show_times=1 ;;
  *) echo "usage: $0 [--times]" >&2; exit 2 ;;
esac
status=0
times_file=build/clang-tidy-times.tsv
# QUILLON_TIDY_RESULTS names a folder that keeps the clean results of host
# files (see tidy_one); unset, every file is read.
results=${QUILLON_TIDY_RESULTS:-}
clang=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$clang" ] || results=""
[ -z "$results" ] || mkdir -p "$results" || results=""
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The run's tasks: task_N holds one clang-tidy command's arguments (NUL
# separated), tasks.tsv its group and the file it names; groups the groups'
# lines in the order printed.
: >"$work/tasks.tsv"
: >"$work/groups"
tasks=0
# add_task <group> <file> <clang-tidy args...>
add_task() {
  local group=$1 file=$2
  shift 2
  printf '%s\0' "$@" >"$work/task_$tasks"
  printf '%s\t%s\n' "$group" "$file" >>"$work/tasks.tsv"
  tasks=$((tasks + 1))
}

# tidy_with <group> <build dir> <extra clang-tidy args...> -- <git pathspecs...>
tidy_with() {
  local group=$1 db=$2
  shift 2
  local extra=()
  while [ "$1" != "--" ]; do extra+=("$1"); shift; done
  shift
  [ -f "$db/compile_commands.json" ] || { echo "clang-tidy: no $db/compile_commands.json; build that preset first" >&2; status=1; return; }
  local sources source
  mapfile -t sources < <(git ls-files "$@" | sort)
  printf '%s\tclang-tidy: %s files of %s\n' "$group" "${#sources[@]}" "$db" >>"$work/groups"
  for source in "${sources[@]}"; do
    [ "$group" != host ] || echo "$db" >"$work/db_$tasks"
    add_task "$group" "$source" -p "$db" --quiet "${extra[@]}" "$source"
  done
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
tidy_with host build/host/clang-tidy -- 'driver/*.cpp' 'pi/*.cpp' 'linux/*.cpp' 'i2cdev/*.cpp' 'wiringpi/*.cpp' 'sim/*.cpp' 'tests/*.cpp' \
  ":!$qemu_peer"
# clang does not know some of gcc's code-generation flags; a copy of the
# firmware database without them serves clang-tidy.
if [ -f build/firmware/compile_commands.json ]; then
  mkdir -p build/firmware/clang-tidy
  sed -e 's/ -fno-tree-loop-distribute-patterns//g' -e 's/ -fno-fat-lto-objects//g' -e 's/ -flto=auto//g' -e 's/ -flto//g' -e 's/ --specs=nano.specs//g' \
    build/firmware/compile_commands.json >build/firmware/clang-tidy/all.json
  jq 'unique_by(.file)' build/firmware/clang-tidy/all.json >build/firmware/clang-tidy/compile_commands.json
fi
tidy_with firmware build/firmware/clang-tidy --extra-arg=--target=arm-none-eabi \
  --extra-arg=-isystem/usr/lib/arm-none-eabi/include -- 'firmware/*.cpp'
mapfile -t peer < <(git ls-files "$qemu_peer")
printf 'peer\tclang-tidy: %s files of the QEMU peer\n' "${#peer[@]}" >>"$work/groups"
add_task peer "${peer[*]}" --quiet "${peer[@]}" -- --target=arm-none-eabi -mcpu=cortex-m3 -mthumb -std=c++20 -ffreestanding \
  -isystem/usr/lib/arm-none-eabi/include

# result_key <build dir> <file> <clang-tidy args...>: a name for everything a
# host file's result depends on: clang-tidy's version, the file's checks and
# settings, the arguments, the file's database entries and the contents of
# every file each entry includes (clang's -M). Empty (never kept) for a file
# without entries of its own, whose command clang-tidy guesses, or whose
# includes clang cannot list.
result_key() {
  local db=$1 file=$2
  shift 2
  local entries
  entries=$(jq -c --arg file "$PWD/$file" '[.[] | select(.file == $file)]' "$db/compile_commands.json") || return 0
  [ "$entries" != "[]" ] || return 0
  local dir command included all=()
  while read -r dir && read -r command; do
    included=$(included_files "$dir" "$command" "$PWD/$file") || return 0
    all+=("$included")
  done < <(jq -r '.[] | .directory, .command' <<<"$entries")
  {
    "$tidy" --version
    "$tidy" -p "$db" --dump-config "$file" 2>/dev/null
    printf '%s\n' "$@" "$entries"
    printf '%s\n' "${all[@]}" | sort -u | xargs -r sha256sum
  } | sha256sum | cut -d ' ' -f 1
}
# included_files <directory> <command> <source>: the files the command's
# translation unit reads, one a line.
included_files() (
  local source=$3
  cd "$1" || exit 1
  eval "set -- $2"
  shift
  local compile=("$clang") skip=0 arg
  for arg; do
    if [ "$skip" -eq 1 ]; then skip=0; continue; fi
    case $arg in -o | -c) skip=1 ;; *) compile+=("$arg") ;; esac
  done
  local listed
  listed=$("${compile[@]}" -M -MT unit "$source" 2>/dev/null) || exit 1
  sed -e 's/^unit://' -e 's/\\$//' <<<"$listed" | tr ' ' '\n' | grep -v '^$'
)

# tidy_one <task number>: runs the task; its output, exit status and CPU
# time (clang-tidy's user and system seconds) go to files of that number.
# With a result folder, a host file whose inputs a clean run has seen as
# they are is not read again.
tidy_one() {
  local args rc=0 key="" TIMEFORMAT='%3U %3S'
  mapfile -d '' -t args <"$work/task_$1"
  {
    time {
      if [ -n "$results" ] && [ -f "$work/db_$1" ]; then
        key=$(result_key "$(cat "$work/db_$1")" "$(sed -n "$(($1 + 1))p" "$work/tasks.tsv" | cut -f 2)" "${args[@]}" 2>/dev/null)
      fi
      if [ -n "$key" ] && [ -f "$results/$key" ]; then
        : >"$work/out_$1"
        touch "$work/kept_$1"
      else
        "$tidy" "${args[@]}" >"$work/out_$1" 2>&1 || rc=$?
        if [ -n "$key" ] && [ "$rc" -eq 0 ]; then touch "$results/$key"; fi
      fi
    }
  } 2>"$work/cpu_$1"
  echo "$rc" >"$work/rc_$1"
}
export -f tidy_one result_key included_files
export tidy work results clang

# The order to start the tasks in: the last run's costliest first; the files
# it did not time before them, largest first, as a new file may be the
# costliest of all. A file whose kept result served keeps the time of the run
# that read it.
awk -F '\t' -v times="$times_file" 'BEGIN { while ((getline line <times) > 0) { split(line, f, "\t"); cost[f[2] "\t" f[3]] = f[1] } }
  { key = $1 "\t" $2; n = NR - 1
    if (key in cost) print 0 "\t" cost[key] "\t" n; else print 1 "\t" 0 "\t" n "\t" $2 }' "$work/tasks.tsv" |
  while IFS=$'\t' read -r unknown cost n file; do
    if [ "$unknown" -eq 1 ]; then cost=$(wc -c <"$file" 2>/dev/null || echo 0); fi
    printf '%s\t%s\t%s\n' "$unknown" "$cost" "$n"
  done | sort -t $'\t' -k1,1nr -k2,2gr | cut -f 3 >"$work/order"
[ "$tasks" -eq 0 ] || xargs -r -P "$jobs" -n 1 bash -c 'tidy_one "$1"' _ <"$work/order"

# Each finding once: a block is a finding's first line and the notes and
# source lines under it (or an "Error while processing" line); clang-tidy's
# own lines about what it counted and hid, and blank lines, are left out.
each_finding_once() {
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|^$' |
    awk '/^[^ ].*:[0-9]+:[0-9]+: (warning|error): / || /^Error / { if (block != "" && !(block in seen)) { seen[block]; printf "%s", block } block = "" }
      { block = block $0 "\n" }
      END { if (block != "" && !(block in seen)) printf "%s", block }'
}
: >"$work/times"
: >"$work/order_times"
n=0
while IFS=$'\t' read -r group file; do
  [ "$(cat "$work/rc_$n")" -eq 0 ] || status=1
  read -r user sys < <(tail -n 1 "$work/cpu_$n")
  before=""
  [ ! -f "$work/kept_$n" ] || before=$(awk -F '\t' -v g="$group" -v f="$file" '$2 == g && $3 == f { print $1; exit }' "$times_file" 2>/dev/null)
  awk -v u="$user" -v s="$sys" -v b="$before" -v g="$group" -v f="$file" -v order="$work/order_times" \
    'BEGIN { printf "%.2f\t%s\t%s\n", u + s, g, f; printf "%.2f\t%s\t%s\n", b != "" ? b : u + s, g, f >>order }' >>"$work/times"
  n=$((n + 1))
done <"$work/tasks.tsv"
while IFS=$'\t' read -r group shown; do
  echo "$shown"
  n=0
  while IFS=$'\t' read -r task_group file; do
    [ "$task_group" != "$group" ] || cat "$work/out_$n"
    n=$((n + 1))
  done <"$work/tasks.tsv" | each_finding_once
done <"$work/groups"
if [ -d build ]; then sort -t $'\t' -k1,1gr "$work/order_times" >"$times_file"; fi
if [ "$show_times" -eq 1 ]; then
  echo "clang-tidy: CPU-seconds per file, costliest first"
  sort -t $'\t' -k1,1gr "$work/times" | awk -F '\t' '{ printf "%8.2f  %-8s %s\n", $1, $2, $3; total += $1 } END { printf "%8.2f  in all\n", total }'
fi

if [ "$status" -ne 0 ]; then echo "clang-tidy: findings above" >&2; exit 1; fi
echo "clang-tidy: clean"
