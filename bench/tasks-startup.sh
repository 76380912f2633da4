#!/usr/bin/env bash
# Start-up and overhead of the task program beside the Python scripts it
# replaced, on the same contract and the same answer:
#  - builds StrovikTasks (Release, in $BUILD_DIR, default build-bench/);
#  - takes BackupDatabase.py, script_contract.py and SendBackupReport.py from
#    the last commit that had them (BENCH_SCRIPTS_COMMIT, default 69b2d65);
#  - connection test: `BackupDatabase -Mode test` against a loopback port
#    that refuses the connection (BENCH_REFUSED_PORT, default 1). Both sides
#    load the same ODBC driver (FreeTDS through unixODBC) and get the same
#    instant refusal from the kernel, so what differs is each side's own
#    start-up, driver loading and contract files. A listener that accepts
#    and closes would add its own scheduling to every run;
#  - report mail: `SendBackupReport` of a small HTML report to aiosmtpd on
#    loopback (no TLS, no login, no POP3), which accepts and discards it;
#  - BENCH_RUNS (20) runs of each, the two sides alternating which goes
#    first; median and p90 (nearest rank) of the wall time and of the peak
#    resident set. Wall time is taken by the shell ($EPOCHREALTIME) around
#    /usr/bin/time, which measures the peak resident set; both sides pay the
#    same small cost of that wrapper.
# The scripts run under Debian's /usr/bin/python3 (BENCH_PYTHON), as the
# engine started them; without python3-pyodbc for it the Python side is
# skipped with a message and only the task program is measured.
# Target: the task program no slower than the script in either case.
# Exits non-zero when something failed to run or a side gave a different
# answer than expected; a missed target is printed.
set -euo pipefail
export LC_ALL=C  # decimal points in the times, whatever the locale

SRC=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${BENCH_RUNS:-20}
SCRIPTS_COMMIT=${BENCH_SCRIPTS_COMMIT:-69b2d65}
PYTHON=${BENCH_PYTHON:-/usr/bin/python3}
REFUSED_PORT=${BENCH_REFUSED_PORT:-1}
source "$SRC/bench/bench-common.sh"

[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
[[ -x "$PYTHON" ]] || { echo "$PYTHON is missing: it runs the mail server" >&2; exit 1; }
"$PYTHON" -c 'import aiosmtpd' 2>/dev/null || { echo "python3-aiosmtpd is missing" >&2; exit 1; }

bench_build StrovikTasks
TASKS=$BUILD/bin/StrovikTasks

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tasks-bench.XXXXXX")
SMTP_PID=
cleanup() {
  if [[ -n "$SMTP_PID" ]]; then
    kill "$SMTP_PID" 2>/dev/null || true
    wait "$SMTP_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The Python side: the retired scripts, when history and the interpreter have them.
PYTHON_SIDE=true
mkdir "$WORK/sql"
for f in BackupDatabase.py script_contract.py SendBackupReport.py; do
  if ! git -C "$SRC" show "$SCRIPTS_COMMIT:sql/$f" >"$WORK/sql/$f" 2>/dev/null; then
    echo "Python side skipped: sql/$f is not in commit $SCRIPTS_COMMIT of this repository" >&2
    PYTHON_SIDE=false
    break
  fi
done
if $PYTHON_SIDE && ! "$PYTHON" -c 'import pyodbc' 2>/dev/null; then
  echo "Python side skipped: $PYTHON has no pyodbc (apt-get install python3-pyodbc to compare)" >&2
  PYTHON_SIDE=false
fi

if (exec 3<>"/dev/tcp/127.0.0.1/$REFUSED_PORT") 2>/dev/null; then
  echo "127.0.0.1:$REFUSED_PORT accepts connections; set BENCH_REFUSED_PORT to a closed port" >&2
  exit 1
fi
SMTP_PORT=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$PYTHON" -m aiosmtpd -n -c aiosmtpd.handlers.Sink -l "127.0.0.1:$SMTP_PORT" >"$WORK/smtp.log" 2>&1 &
SMTP_PID=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$SMTP_PORT") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$SMTP_PORT") 2>/dev/null || { echo "aiosmtpd did not start" >&2; cat "$WORK/smtp.log" >&2; exit 1; }

# Config files hold the password and are deleted by the reader: each run gets a fresh copy.
cat >"$WORK/test-config.json" <<JSON
{"server": "127.0.0.1,$REFUSED_PORT", "userName": "sa", "password": "Parola-1"}
JSON
echo '{}' >"$WORK/test-payload.json"
cat >"$WORK/mail-config.json" <<JSON
{"host": "127.0.0.1", "port": $SMTP_PORT, "useSSL": false, "userName": "", "password": "",
 "fromName": "Kovira Yedekleme", "fromAddress": "yedek@kovira.example", "toAddresses": "bt@kovira.example",
 "popBeforeSmtp": false}
JSON
cat >"$WORK/mail-payload.json" <<'JSON'
{"subject": "Yedekleme raporu: Gece SQL", "isHtml": true,
 "body": "<html><body><h3>Gece SQL</h3><table><tr><td>Durum</td><td>Başarılı</td></tr><tr><td>Süre</td><td>00:02:14</td></tr><tr><td>Dosya</td><td>Muhasebe_Full_20261218.bak (1,2 GB)</td></tr></table></body></html>"}
JSON

# run SIDE CASE: one run; appends "wall_ms rss_kib" to $WORK/SIDE-CASE.times and
# fails unless the result file holds the answer expected of CASE.
run() {
  local side=$1 case=$2 t0 t1 program
  cp "$WORK/$case-config.json" "$WORK/config.json"
  rm -f "$WORK/result.json"
  local contract=(-ConfigPath "$WORK/config.json" -PayloadPath "$WORK/$case-payload.json" -ResultPath "$WORK/result.json")
  case "$side-$case" in
    tasks-test) program=("$TASKS" BackupDatabase -Mode test "${contract[@]}") ;;
    tasks-mail) program=("$TASKS" SendBackupReport "${contract[@]}") ;;
    python-test) program=("$PYTHON" "$WORK/sql/BackupDatabase.py" -Mode test "${contract[@]}") ;;
    python-mail) program=("$PYTHON" "$WORK/sql/SendBackupReport.py" "${contract[@]}") ;;
  esac
  t0=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/rss" "${program[@]}" >"$WORK/run.out" 2>&1 || true
  t1=$EPOCHREALTIME
  local expected='"success": *true'
  [[ $case == test ]] && expected='"success": *false.*SQL Server baglantisi kurulamadi'
  if ! grep -Eq "$expected" "$WORK/result.json" 2>/dev/null; then
    echo "$side $case: unexpected answer" >&2
    cat "$WORK/result.json" "$WORK/run.out" >&2 2>/dev/null || true
    exit 1
  fi
  [[ -s "$WORK/$side-$case.answer" ]] || cp "$WORK/result.json" "$WORK/$side-$case.answer"
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') $(tail -n1 "$WORK/rss")" \
    >>"$WORK/$side-$case.times"
}

SIDES=(tasks)
$PYTHON_SIDE && SIDES+=(python)
for case in test mail; do
  for side in "${SIDES[@]}"; do run "$side" "$case"; done  # a warm-up run of each, not counted
  rm -f "$WORK"/*-"$case".times
  for round in $(seq 1 "$RUNS"); do
    if ((round % 2)); then order=("${SIDES[@]}"); else order=(); for ((i = ${#SIDES[@]} - 1; i >= 0; i--)); do order+=("${SIDES[$i]}"); done; fi
    for side in "${order[@]}"; do run "$side" "$case"; done
  done
done

# summary FILE COLUMN: "median p90" of a column.
summary() {
  cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    p = int(0.9 * NR); if (p < 0.9 * NR) p++
    printf "%g %s", m, v[p] }'
}

echo
if $PYTHON_SIDE; then
  echo "StrovikTasks beside the Python scripts of $SCRIPTS_COMMIT ($PYTHON), $RUNS runs each"
else
  echo "StrovikTasks alone, $RUNS runs each"
fi
declare -A MEDIAN  # wall-time medians by side-case
printf '%-16s %-8s %10s %10s %12s %12s\n' case side "median ms" "p90 ms" "median KiB" "p90 KiB"
for case in test mail; do
  for side in "${SIDES[@]}"; do
    read -r wall_median wall_p90 <<<"$(summary "$WORK/$side-$case.times" 1)"
    read -r rss_median rss_p90 <<<"$(summary "$WORK/$side-$case.times" 2)"
    printf '%-16s %-8s %10s %10s %12s %12s\n' "$([[ $case == test ]] && echo connection-test || echo report-mail)" \
      "$side" "$wall_median" "$wall_p90" "$rss_median" "$rss_p90"
    MEDIAN[$side-$case]=$wall_median
  done
done
echo
echo "answers:"
for case in test mail; do
  for side in "${SIDES[@]}"; do echo "  $side $case: $(tr -d '\n' <"$WORK/$side-$case.answer")"; done
done
echo
if $PYTHON_SIDE; then
  verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
  echo "targets:"
  echo "  connection test no slower than the script (median): $(verdict "${MEDIAN[tasks-test]} <= ${MEDIAN[python-test]}")"
  echo "  report mail no slower than the script (median): $(verdict "${MEDIAN[tasks-mail]} <= ${MEDIAN[python-mail]}")"
else
  echo "targets: not compared, the Python side was skipped"
fi
