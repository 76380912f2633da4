#!/bin/bash
# The long soak: the service's loop for SOAK_SWEEPS sweeps (default 2000) of
# SOAK_STEP_MINUTES moved minutes each (default 60: about three months)
# against the drive-emulator program run as its own process, whose clock the
# soak moves through its --clock-control endpoint, so that the memory measured
# is the service's alone. Prints one Markdown section; exits non-zero when the
# soak could not run or a check failed.
#   SOAK_SWEEPS, SOAK_STEP_MINUTES, SOAK_ROTATE_KIB (log rotate size, 16),
#   SOAK_MEMORY_SLACK_KIB (growth allowed after sweep 100, 4096)
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
source "$SRC/bench/bench-common.sh"

SWEEPS=${SOAK_SWEEPS:-2000}
STEP=${SOAK_STEP_MINUTES:-60}
ROTATE=${SOAK_ROTATE_KIB:-16}
SLACK=${SOAK_MEMORY_SLACK_KIB:-4096}

bench_build soak drive-emulator
WORK=$(mktemp -d)
cleanup() {
  stop_emulator
  rm -rf "$WORK"
}
trap cleanup EXIT
start_emulator "$WORK/emulator" --clock-control

status=0
STROVIK_FAKE_SCRIPT=$(cat "$SRC/bench/soak-sql-scenario.json") \
STROVIK_FAKE_RECORD="$WORK/soak/record.json" TMPDIR="$WORK/soak/tmp" \
  "$BUILD/bin/soak" --work "$WORK/soak" --program-dir "$BUILD/fakes" --sweeps "$SWEEPS" \
  --step-minutes "$STEP" --rotate-kib "$ROTATE" --memory-slack-kib "$SLACK" \
  --url "$URL" --access-token "$ACCESS" --refresh-token "$REFRESH" \
  >"$WORK/figures" 2>"$WORK/errors" || status=$?
if [[ $status -ne 0 && $status -ne 1 ]]; then
  echo "the soak could not run (exit $status)" >&2
  cat "$WORK/errors" >&2
  exit 1
fi
f() { value "$1" "$WORK/figures"; }

echo "## Long soak"
echo
echo "The service's loop ran $(f sweeps) sweeps, $(f step_minutes) minutes of moved time apart ($(f days) days), against the Drive emulator running as its own process (its clock moved with the service's, its memory not counted) with a periodic folder plan run at the start (Belgeler, every 3 h), a periodic one (Arsiv, every 24 h), a daily SQL Server plan through the stand-in task program (Muhasebe, 02:00) and a weekly folder plan (Haftalik, Mon and Thu 23:30); folder files changed as it went, revision keeping on, the log rotating at $(f rotate_kib) KiB."
echo
echo "| Figure | After sweep 100 | At the end |"
echo "|---|---|---|"
echo "| Resident memory (KiB) | $(f rss_kib_100) | $(f rss_kib_end) |"
echo "| Open descriptors | $(f fds_100) | $(f fds_end) |"
echo
echo "| Plan | Runs | Due by its schedule | Failed |"
echo "|---|---|---|---|"
for plan in Belgeler Arsiv Muhasebe Haftalik; do
  echo "| $plan | $(f "runs_$plan") | $(f "expected_$plan") | $(f "failures_$plan") |"
done
echo
echo "Log rotations: $(f log_rotations); largest log.txt seen: $(f log_max_kib) KiB."
echo
checks=$(grep '^check_' "$WORK/figures" | sed 's/^check_//; s/=/: /' | paste -sd ',' | sed 's/,/, /g')
echo "Checked (memory within $SLACK KiB of sweep 100, descriptors equal, every plan ran as often as due and succeeded, log rotated and stayed under its size): $checks."
if [[ -s "$WORK/errors" ]]; then
  echo >&2
  cat "$WORK/errors" >&2
fi
exit "$status"
