#!/usr/bin/env bash
# The Drive client and a folder plan on a flaky network: the emulator program
# drops connections and answers 500, 503 and 429 at random for a share of
# the requests. Each operation runs once on a clean network (rate 0) and
# once on the flaky one, against an emulator started for it on the same
# data folder:
#  - upload of a FLAKY_SIZE_MIB (1024) MiB file, its update with other bytes
#    of the same size, and its download;
#  - a first run of a folder plan over FLAKY_FILES (2000) small files.
# Each is verified: Drive's checksums of what it holds against the sources,
# the download's MD5 against the source, and no two items of the same name
# in any Drive folder.
# FLAKY_RATE (0.05) is the share of failing requests, FLAKY_SEED (1) picks
# them (operation i uses seed FLAKY_SEED + i).
# Prints one Markdown section; exits non-zero when something could not run
# or a check failed.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
RATE=${FLAKY_RATE:-0.05}
SEED=${FLAKY_SEED:-1}
SIZE_MIB=${FLAKY_SIZE_MIB:-1024}
FILES=${FLAKY_FILES:-2000}
FOLDERS=$(((FILES + 99) / 100))
source "$SRC/bench/bench-common.sh"

bench_build drive-emulator drive_bench folder_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/flaky-bench.XXXXXX")
cleanup() {
  stop_emulator
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "flaky: $*" >&2
  exit 1
}

# Bytes that are not all alike, so a lost or repeated piece changes the MD5.
head -c "$((SIZE_MIB * 1048576))" /dev/urandom >"$WORK/first.bin"
head -c "$((SIZE_MIB * 1048576))" /dev/urandom >"$WORK/second.bin"
FIRST_MD5=$(md5sum "$WORK/first.bin" | cut -d' ' -f1)
SECOND_MD5=$(md5sum "$WORK/second.bin" | cut -d' ' -f1)
"$BUILD/bin/folder_bench" tree --dir "$WORK/source" --files "$FILES" --folders "$FOLDERS" >/dev/null

# start RATE SEED DATA: the emulator program on DATA with random faults.
start() { start_emulator "$3" --fault-rate "$1" --fault-seed "$2"; }
# stop: ends the emulator; FAULTS gets how many faults it injected.
stop() {
  stop_emulator
  FAULTS=$(value random_faults "$WORK/emulator.out" || true)  # none printed on a clean run
  FAULTS=${FAULTS:-0}
}

# check DATA KIND [ARGS]: checks the emulator's saved index (see below).
check() {
  /usr/bin/python3 - "$@" <<'PY'
import hashlib, json, os, sys
data, kind, args = sys.argv[1], sys.argv[2], sys.argv[3:]
index = json.load(open(os.path.join(data, "index.json")))
items = [i for i in index["items"] if not i.get("trashed")]
seen = {}
for item in items:
    key = (item["parentId"], item["name"])
    if key in seen:
        sys.exit("two items named %r in one folder" % item["name"])
    seen[key] = item
byId = {i["id"]: i for i in items}
if kind == "file":  # NAME MD5 REVISIONS: the file in the root and its head checksum
    name, md5, revisions = args
    found = seen.get((index["rootId"], name))
    if not found: sys.exit("no file " + name)
    if found["revisions"][-1]["md5"] != md5: sys.exit("Drive holds other bytes than the source")
    if len(found["revisions"]) != int(revisions): sys.exit("%d revisions" % len(found["revisions"]))
else:  # SOURCE_DIR: every source file once below the plan folder, with its checksum
    source = args[0]
    plans = [i for i in items if i["name"] == "Klasor" and byId.get(i["parentId"], {}).get("name") == "Yedekler"]
    if len(plans) != 1: sys.exit("%d plan folders" % len(plans))
    def path(item):
        parts = []
        while item["id"] != plans[0]["id"]:
            parts.append(item["name"])
            item = byId.get(item["parentId"])
            if item is None: return None
        return "/".join(reversed(parts))
    drive = {}
    for item in items:
        if item.get("revisions"):
            p = path(item)
            if p is not None: drive[p] = item["revisions"][-1]["md5"]
    local = {}
    for root, _, names in os.walk(source):
        for n in names:
            full = os.path.join(root, n)
            local[os.path.relpath(full, source)] = hashlib.md5(open(full, "rb").read()).hexdigest()
    if drive != local: sys.exit("Drive holds %d files, %d differ from %d source files" % (
        len(drive), sum(1 for k in local if drive.get(k) != local[k]), len(local)))
PY
}

transfer() {  # transfer OP [ARGS...]: drive_bench against the running emulator; SECONDS_TAKEN, FILE_ID
  "$BUILD/bin/drive_bench" transfer --op "$1" --url "$URL" --access-token "$ACCESS" --refresh-token "$REFRESH" \
    "${@:2}" >"$WORK/op.out" 2>"$WORK/op.err" || fail "$1 failed: $(tail -n 3 "$WORK/op.err")"
  SECONDS_TAKEN=$(value seconds "$WORK/op.out")
  FILE_ID=$(value file_id "$WORK/op.out")
}

declare -A TIME FAULT VERIFIED
# run MODE RATE: the four operations on a fresh Drive.
run() {
  local mode=$1 rate=$2 data="$WORK/drive-$1" t0 t1
  cp "$WORK/first.bin" "$WORK/flaky.bin"
  start "$rate" "$SEED" "$data"
  transfer upload --file "$WORK/flaky.bin"
  stop
  TIME[upload,$mode]=$SECONDS_TAKEN FAULT[upload,$mode]=$FAULTS
  check "$data" file flaky.bin "$FIRST_MD5" 1 || VERIFIED[upload,$mode]=no
  local id=$FILE_ID

  start "$rate" "$((SEED + 1))" "$data"
  transfer update --file-id "$id" --file "$WORK/second.bin"
  stop
  TIME[update,$mode]=$SECONDS_TAKEN FAULT[update,$mode]=$FAULTS
  check "$data" file flaky.bin "$SECOND_MD5" 2 || VERIFIED[update,$mode]=no

  start "$rate" "$((SEED + 2))" "$data"
  transfer download --file-id "$id" --out "$WORK/download.bin"
  stop
  TIME[download,$mode]=$SECONDS_TAKEN FAULT[download,$mode]=$FAULTS
  [[ $(md5sum "$WORK/download.bin" | cut -d' ' -f1) == "$SECOND_MD5" ]] || VERIFIED[download,$mode]=no
  rm -f "$WORK/download.bin" "$WORK/flaky.bin"

  start "$rate" "$((SEED + 3))" "$data"
  t0=$(now)
  "$BUILD/bin/folder_bench" sync --url "$URL" --access-token "$ACCESS" --refresh-token "$REFRESH" \
    --config "$WORK/config-$mode" --source "$WORK/source" --program-dir "$SRC" >"$WORK/op.out" 2>"$WORK/op.err" ||
    fail "the folder plan failed: $(tail -n 3 "$WORK/op.err")"
  t1=$(now)
  stop
  TIME[folder,$mode]=$(elapsed "$t0" "$t1") FAULT[folder,$mode]=$FAULTS
  check "$data" folder "$WORK/source" || VERIFIED[folder,$mode]=no
  rm -rf "$data"
}

run clean 0
run flaky "$RATE"

echo "## A flaky network"
echo
echo "The Drive client moved a ${SIZE_MIB} MiB file (upload, update, download) and a folder plan sent" \
  "${FILES} files to the Drive emulator, once on a clean network and once with $(awk -v r="$RATE" 'BEGIN { printf "%g", r * 100 }') %" \
  "of the requests failing at random (500, 503, 429, connections dropped before, during or after the request; seeds ${SEED} to $((SEED + 3)))."
echo
echo "| Operation | Clean (s) | Flaky (s) | Slowdown | Faults injected | Verified |"
echo "|---|---:|---:|---:|---:|---|"
status=0
for op in upload update download folder; do
  verified=yes
  for mode in clean flaky; do [[ ${VERIFIED[$op,$mode]:-yes} == yes ]] || verified=no; done
  [[ $verified == yes ]] || status=1
  case $op in
    folder) label="Folder plan, ${FILES} files" ;;
    *) label="${op^} ${SIZE_MIB} MiB" ;;
  esac
  slowdown=$(awk -v a="${TIME[$op,clean]}" -v b="${TIME[$op,flaky]}" 'BEGIN { printf "%.1fx", (a > 0 ? b / a : 0) }')
  echo "| $label | ${TIME[$op,clean]} | ${TIME[$op,flaky]} | $slowdown | ${FAULT[$op,flaky]} | $verified |"
done
echo
echo "Checked: every operation completed; Drive's MD5 of the uploaded and updated content and the downloaded" \
  "file's MD5 equal the source's; every source file of the plan is on Drive once with its MD5; no Drive folder" \
  "holds two items of one name."
exit $status
