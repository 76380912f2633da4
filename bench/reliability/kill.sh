#!/usr/bin/env bash
# Killed runs, long form: builds the service, the manager, the task program
# and the Drive emulator (Release, build-bench/), kills the service KILL_COUNT
# times with seed KILL_SEED in the middle of its runs and prints one Markdown
# section.
#   KILL_COUNT    kills (default 50)
#   KILL_SEED     seed of the kill moments and file changes (default 1)
#   KILL_FILE_MIB size of each source file in MiB (default 4)
# Exits non-zero when the harness could not run or a check failed.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
source "$SRC/bench/bench-common.sh"

bench_build StrovikService Strovik StrovikTasks drive-emulator
exec /usr/bin/python3 "$SRC/tests/reliability/kill_runs.py" --bin "$BUILD/bin" \
  --kills "${KILL_COUNT:-50}" --seed "${KILL_SEED:-1}" --file-mib "${KILL_FILE_MIB:-4}" --markdown
