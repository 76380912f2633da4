# Pieces shared by the benchmark scripts; sourced, never run. The caller sets
# SRC (the source tree) before sourcing and WORK (its temporary folder) before
# start_emulator, and runs under set -euo pipefail.

BUILD=${BUILD_DIR:-$SRC/build-bench}

# bench_build TARGET...: a Release build of the targets in $BUILD with the benchmarks on.
bench_build() {
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTROVIK_BUILD_BENCH=ON \
    -DSTROVIK_BUILD_GUI=OFF -DSTROVIK_BUILD_TESTS=OFF >/dev/null
  local build_output
  if ! build_output=$(ninja -C "$BUILD" -j2 "$@" 2>&1); then
    echo "$build_output" >&2
    exit 1
  fi
}

# value NAME FILE: the value of the first NAME=value line of FILE.
value() { grep "^$1=" "$2" | head -n1 | cut -d= -f2-; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# start_emulator DATA_DIR [OPTION...]: the drive-emulator program as a separate
# process on a free port, with the further options given (e.g. --clock-control);
# sets EMULATOR_PID, URL, ACCESS and REFRESH.
EMULATOR_PID=
start_emulator() {
  "$BUILD/bin/drive-emulator" --listen 127.0.0.1:0 --data "$1" "${@:2}" >"$WORK/emulator.out" \
    2>"$WORK/emulator.err" &
  EMULATOR_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^refresh_token=' "$WORK/emulator.out" 2>/dev/null && break
    sleep 0.1
  done
  URL=$(value url "$WORK/emulator.out")
  ACCESS=$(value access_token "$WORK/emulator.out")
  REFRESH=$(value refresh_token "$WORK/emulator.out")
  [[ -n "$URL" && -n "$ACCESS" ]] || { echo "the emulator did not start" >&2; cat "$WORK/emulator.err" >&2; exit 1; }
}

# stop_emulator: ends the emulator started above, if it still runs.
stop_emulator() {
  if [[ -n "$EMULATOR_PID" ]]; then
    kill "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true
    EMULATOR_PID=
  fi
}
