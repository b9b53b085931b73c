#!/usr/bin/env bash
# Checks the C and C++ sources against .clang-format; any difference fails and
# is shown. The folders checked are listed in `checked` (or given by
# QUILLON_FORMAT_PATHS, as git pathspecs separated by spaces); "." checks the
# whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format || command -v clang-format-14)

checked=(.)
if [ -n "${QUILLON_FORMAT_PATHS:-}" ]; then read -r -a checked <<<"$QUILLON_FORMAT_PATHS"; fi

mapfile -t sources < <(git ls-files -- "${checked[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$' | sort)
echo "clang-format: ${#sources[@]} files under ${checked[*]}"
if ! "$format" --dry-run --Werror "${sources[@]}"; then
  echo "clang-format: the files above differ from .clang-format (fix: $format -i <file>)" >&2
  exit 1
fi
echo "clang-format: clean"
