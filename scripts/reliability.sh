#!/usr/bin/env bash
# Runs the long forms of the fault harnesses and writes their figures to
# docs/RELIABILITY.md: fuzzing of every parser of outside input, the service
# killed in the middle of runs, a flaky network, and a long soak of the
# service. Each part is bench/reliability/<part>.sh, which prints one Markdown
# section; RELIABILITY_PARTS ("fuzz kill flaky soak") picks the parts, and
# each part's own variables (FUZZ_SECONDS, KILL_COUNT, FLAKY_RATE,
# SOAK_SWEEPS, ...) change its size. A part that fails keeps its output in the
# document, marked, and makes the script exit 1.
set -uo pipefail
cd "$(dirname "$0")/.."

PARTS=${RELIABILITY_PARTS:-fuzz kill flaky soak}
OUT=${RELIABILITY_OUT:-docs/RELIABILITY.md}
work=$(mktemp -d "${TMPDIR:-/tmp}/reliability.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for part in $PARTS; do
  script=bench/reliability/$part.sh
  if [[ ! -x $script ]]; then
    echo "reliability: no part script $script" >&2
    exit 2
  fi
  echo "reliability: $part" >&2
  start=$(date +%s)
  if bash "$script" >"$work/$part.md" 2> >(tee "$work/$part.err" >&2); then
    echo "reliability: $part done in $(($(date +%s) - start)) s" >&2
  else
    status=1
    {
      echo
      echo "**This part failed** (exit status above zero); its last error lines:"
      echo
      tail -n 20 "$work/$part.err" | sed 's/^/    /'
    } >>"$work/$part.md"
    echo "reliability: $part FAILED" >&2
  fi
done

{
  echo "# Reliability"
  echo
  echo "Figures of the fault harnesses, written by \`scripts/reliability.sh\` on"
  echo "$(date -u +%Y-%m-%d) ($(nproc) cores, $(uname -m), $(. /etc/os-release && echo "$PRETTY_NAME"))."
  echo "CI runs short forms of the same harnesses; these are the long forms."
  for part in $PARTS; do
    echo
    cat "$work/$part.md"
  done
} >"$OUT.tmp" && mv "$OUT.tmp" "$OUT"
echo "reliability: wrote $OUT" >&2
exit $status
