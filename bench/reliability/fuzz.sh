#!/usr/bin/env bash
# The long form of the fuzzing: scripts/fuzz.sh for FUZZ_SECONDS per target
# (default 60), printed as one Markdown section with the faults found and
# mended so far (fuzz/FOUND.md). Exits non-zero when the run could not be
# made or a target crashed.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${FUZZ_SECONDS:-60}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$SRC/scripts/fuzz.sh" "$seconds" >"$out" || status=$?
if ! grep -q '^target=' "$out"; then
  echo "fuzz: no target ran" >&2
  exit 1
fi

echo "## Fuzzing"
echo
echo "Each libFuzzer program (clang, AddressSanitizer and UndefinedBehaviorSanitizer) ran for ${seconds} s on a copy of its seed corpus (scripts/fuzz.sh)."
echo
echo "| Target | Executions | Crashes |"
echo "|---|---:|---:|"
sed -E 's/^target=([^ ]*) executions=([0-9]*) crashes=([0-9]*)$/| \1 | \2 | \3 |/' "$out"
echo
echo "Faults found by the fuzzers and mended, each with a case in the normal test suite:"
echo
found=$(grep -v '^\s*\(#\|$\)' "$SRC/fuzz/FOUND.md" || true)
if [ -n "$found" ]; then
  sed 's/^/- /' <<<"$found"
else
  echo "- none so far: no target has crashed."
fi
echo
if [ "$status" -eq 0 ]; then
  echo "Checked: every target ran to its time without a crash, sanitizer report, leak or timeout."
else
  echo "Checked: FAILED: a target crashed; its input is in build-fuzz/crashes/."
fi
exit "$status"
