#!/usr/bin/env bash
# Formats every C++ file of the repository with its .clang-format:
#   scripts/format.sh          rewrites the files
#   scripts/format.sh --check  changes nothing; fails naming each file that is not formatted
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(find platform foundation tasks plans drive engine reporting service desktop programs tools tests bench fuzz \
  -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "${1:-}" = "--check" ]; then
  if ! errors=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$errors" | cut -d: -f1 | sort -u |
      sed 's/^/format: not formatted: /' >&2
    echo "format: run scripts/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
