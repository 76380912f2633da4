#!/usr/bin/env bash
# Folder plan benchmark, in one run:
#  - builds drive-emulator and folder_bench (Release, in $BUILD_DIR, default build-bench/);
#  - writes BENCH_FILES (10,000) files of a few hundred bytes to a few KiB into
#    BENCH_FOLDERS (100) subfolders of a temporary folder;
#  - runs a folder plan over it against the emulator program started as a
#    separate process, with its own configuration directory: a first run
#    (uploads everything), then BENCH_ROUNDS (3) runs with nothing changed;
#    uploads are counted as contents the emulator stored during the run;
#  - runs the unchanged plan once more against an in-process emulator loaded
#    from the same Drive data, for the requests it costs (the emulator program
#    does not report its counts), and again with weekly and monthly revisions
#    kept;
#  - backs the same folder up with restic into a local repository, first run
#    and unchanged runs, alternating with ours;
#  - hashes a BENCH_MD5_MIB (1024) MiB file with CalculateFileMD5 and with
#    md5sum, page cache warm, best of BENCH_ROUNDS, order alternating.
# BENCH_PARTS ("folder md5") picks the parts to run.
# Targets: no upload and at most 2 requests per Drive folder + 10 in an
# unchanged run, the same number with revisions kept; our unchanged run no slower than restic's; CalculateFileMD5
# at least 90% of md5sum's throughput.
# Exits non-zero only when something failed to run; missed targets are printed.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
FILES=${BENCH_FILES:-10000}
FOLDERS=${BENCH_FOLDERS:-100}
MD5_MIB=${BENCH_MD5_MIB:-1024}
ROUNDS=${BENCH_ROUNDS:-3}
PARTS=${BENCH_PARTS:-folder md5}
REQUEST_ALLOWANCE=10
source "$SRC/bench/bench-common.sh"
part() { [[ " $PARTS " == *" $1 "* ]]; }

if part folder; then bench_build drive-emulator folder_bench; else bench_build folder_bench; fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/folder-bench.XXXXXX")
cleanup() {
  stop_emulator
  rm -rf "$WORK"
}
trap cleanup EXIT

# timed VAR COMMAND...: runs the command with its output in $WORK/run.out and
# puts its wall time in seconds into VAR; a failed command ends the benchmark.
timed() {
  local t0 t1
  t0=$(now)
  if ! "${@:2}" >"$WORK/run.out" 2>"$WORK/run.err"; then
    echo "failed: ${*:2}" >&2
    cat "$WORK/run.err" >&2
    exit 1
  fi
  t1=$(now)
  printf -v "$1" '%s' "$(elapsed "$t0" "$t1")"
}
best() { awk -v a="${1:-0}" -v b="$2" 'BEGIN { print (a == 0 || b < a ? b : a) }'; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
per_second() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }'; }

folder_part() {
  "$BUILD/bin/folder_bench" tree --dir "$WORK/source" --files "$FILES" --folders "$FOLDERS" >"$WORK/tree.out"
  DRIVE_FOLDERS=$(value folders "$WORK/tree.out")
  echo "Folder: $FILES files ($(value bytes "$WORK/tree.out") bytes) in $FOLDERS subfolders"

  if ! command -v restic >/dev/null; then
    echo "installing restic"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y restic >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y restic >/dev/null; }
  fi
  export RESTIC_PASSWORD=folder-bench RESTIC_REPOSITORY="$WORK/restic-repo" RESTIC_CACHE_DIR="$WORK/restic-cache"
  restic init --quiet >/dev/null

  start_emulator "$WORK/emulator"
  stored() { find "$WORK/emulator/blobs" -type f | wc -l; }
  ours() {  # ours VAR: one run of the plan; its wall time into VAR, its uploads into UPLOADS
    local before
    before=$(stored)
    timed "$1" "$BUILD/bin/folder_bench" sync --url "$URL" --access-token "$ACCESS" --refresh-token "$REFRESH" \
      --config "$WORK/config" --source "$WORK/source" --program-dir "$SRC"
    UPLOADS=$(($(stored) - before))
  }
  theirs() { timed "$1" restic backup --quiet "$WORK/source"; }

  ours OURS_FIRST
  FIRST_UPLOADS=$UPLOADS
  theirs RESTIC_FIRST
  # Unchanged runs: the best of each side counts, and which side goes first
  # alternates so that neither always runs on a cache the other just warmed.
  OURS_SECOND=0 RESTIC_SECOND=0 SECOND_UPLOADS=0
  local round t
  for round in $(seq 1 "$ROUNDS"); do
    if ((round % 2)); then
      ours t; OURS_SECOND=$(best "$OURS_SECOND" "$t"); SECOND_UPLOADS=$((SECOND_UPLOADS + UPLOADS))
      theirs t; RESTIC_SECOND=$(best "$RESTIC_SECOND" "$t")
    else
      theirs t; RESTIC_SECOND=$(best "$RESTIC_SECOND" "$t")
      ours t; OURS_SECOND=$(best "$OURS_SECOND" "$t"); SECOND_UPLOADS=$((SECOND_UPLOADS + UPLOADS))
    fi
  done
  stop_emulator  # writes the emulator's index for the counted run

  local before
  before=$(stored)
  timed t "$BUILD/bin/folder_bench" count --data "$WORK/emulator" --config "$WORK/config" --source "$WORK/source" \
    --program-dir "$SRC"
  REQUESTS=$(value requests "$WORK/run.out")
  # The same unchanged run with weekly and monthly revisions kept: no file is
  # uploaded, so the keeping must not add a single request.
  timed t "$BUILD/bin/folder_bench" count --data "$WORK/emulator" --config "$WORK/config" --source "$WORK/source" \
    --program-dir "$SRC" --keep-weekly 4 --keep-monthly 12
  KEEPING_REQUESTS=$(value requests "$WORK/run.out")
  SECOND_UPLOADS=$((SECOND_UPLOADS + $(stored) - before))
}

md5_part() {
  head -c $((MD5_MIB * 1048576)) /dev/urandom >"$WORK/hash.bin"
  cat "$WORK/hash.bin" >/dev/null  # both sides read from a warm page cache
  ours_md5() {
    timed "$1" "$BUILD/bin/folder_bench" md5 --file "$WORK/hash.bin"
    OURS_DIGEST=$(value md5 "$WORK/run.out")
  }
  theirs_md5() {
    timed "$1" md5sum "$WORK/hash.bin"
    MD5SUM_DIGEST=$(cut -d' ' -f1 "$WORK/run.out")
  }
  OURS_MD5=0 MD5SUM=0
  local round t
  for round in $(seq 1 "$ROUNDS"); do
    if ((round % 2)); then
      ours_md5 t; OURS_MD5=$(best "$OURS_MD5" "$t")
      theirs_md5 t; MD5SUM=$(best "$MD5SUM" "$t")
    else
      theirs_md5 t; MD5SUM=$(best "$MD5SUM" "$t")
      ours_md5 t; OURS_MD5=$(best "$OURS_MD5" "$t")
    fi
  done
  [[ "$OURS_DIGEST" == "$MD5SUM_DIGEST" ]] || { echo "CalculateFileMD5 and md5sum disagree" >&2; exit 1; }
  rm -f "$WORK/hash.bin"
}

part folder && folder_part
part md5 && md5_part

echo
if part folder; then
  echo "folder plan: $FILES files in $DRIVE_FOLDERS Drive folders; unchanged runs: best of $ROUNDS"
  printf '%-10s %12s %10s %9s %12s\n' "run" "ours s" "files/s" "uploads" "restic s"
  printf '%-10s %12s %10s %9s %12s\n' first "$OURS_FIRST" "$(per_second "$FILES" "$OURS_FIRST")" "$FIRST_UPLOADS" \
    "$RESTIC_FIRST"
  printf '%-10s %12s %10s %9s %12s\n' unchanged "$OURS_SECOND" "$(per_second "$FILES" "$OURS_SECOND")" \
    "$SECOND_UPLOADS" "$RESTIC_SECOND"
  LIMIT=$((2 * DRIVE_FOLDERS + REQUEST_ALLOWANCE))
  echo "requests of an unchanged run: $REQUESTS ($(awk -v r="$REQUESTS" -v f="$DRIVE_FOLDERS" \
    'BEGIN { printf "%.2f", r / f }') per Drive folder)"
  echo "requests of the same run keeping 4 weekly and 12 monthly revisions: $KEEPING_REQUESTS"
  echo
fi
if part md5; then
  OURS_RATE=$(awk -v m="$MD5_MIB" -v t="$OURS_MD5" 'BEGIN { printf "%.0f", m / t }')
  MD5SUM_RATE=$(awk -v m="$MD5_MIB" -v t="$MD5SUM" 'BEGIN { printf "%.0f", m / t }')
  echo "MD5 of $MD5_MIB MiB, best of $ROUNDS, page cache warm"
  printf '%-18s %8s %10s\n' "" "s" "MiB/s"
  printf '%-18s %8s %10s\n' CalculateFileMD5 "$OURS_MD5" "$OURS_RATE" md5sum "$MD5SUM" "$MD5SUM_RATE"
  echo
fi
echo "targets:"
if part folder; then
  echo "  unchanged run uploads nothing: $(verdict "$SECOND_UPLOADS == 0")"
  echo "  unchanged run requests <= 2 per Drive folder + $REQUEST_ALLOWANCE ($LIMIT): $(verdict "$REQUESTS <= $LIMIT")"
  echo "  revision keeping adds no request to an unchanged run: $(verdict "$KEEPING_REQUESTS == $REQUESTS")"
  echo "  unchanged run no slower than restic's: $(verdict "$OURS_SECOND <= $RESTIC_SECOND")"
fi
if part md5; then
  echo "  CalculateFileMD5 >= 90% of md5sum: $(awk -v a="$MD5SUM" -v b="$OURS_MD5" 'BEGIN { printf "%.0f%%", 100 * a / b }')" \
    "$(verdict "$MD5SUM >= 0.9 * $OURS_MD5")"
fi
