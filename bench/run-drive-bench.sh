#!/usr/bin/env bash
# Drive client benchmark, in one run:
#  - builds drive-emulator and drive_bench (Release, in $BUILD_DIR, default build-bench/);
#  - starts the emulator program as a separate process;
#  - uploads (new file, then new content) and downloads a payload (1 GiB by
#    default, BENCH_SIZE_MIB to change) through TGoogleDrive and through curl,
#    side by side, and prints the throughput of both;
#  - prints the client's peak resident memory over its idle size;
#  - prints the emulator's connection count for one resolve-list-upload sequence.
# Targets: at least 50% of curl's throughput; peak < idle + 64 MiB; one connection.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
SIZE_MIB=${BENCH_SIZE_MIB:-1024}
source "$SRC/bench/bench-common.sh"
bench_build drive-emulator drive_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/drive-bench.XXXXXX")
cleanup() {
  stop_emulator
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "Payload: ${SIZE_MIB} MiB of random bytes"
head -c $((SIZE_MIB * 1048576)) /dev/urandom >"$WORK/payload.bin"
SIZE=$(stat -c %s "$WORK/payload.bin")

start_emulator "$WORK/emulator"

client() {  # client OP [extra options]; leaves name=value lines in $WORK/client.out
  "$BUILD/bin/drive_bench" transfer --op "$1" --url "$URL" --access-token "$ACCESS" --refresh-token "$REFRESH" \
    --file "$WORK/payload.bin" "${@:2}" >"$WORK/client.out"
}

rate() { awk -v b="$SIZE" -v t="$1" 'BEGIN { printf "%.1f", b / 1048576 / t }'; }

# curl: the same resumable protocol, the whole file in one PUT.
curl_session() {  # curl_session METHOD ADDRESS BODY -> session address
  curl -sS -o /dev/null -D - -X "$1" "$2" -H "Authorization: Bearer $ACCESS" \
    -H "Content-Type: application/json; charset=UTF-8" -H "X-Upload-Content-Type: application/octet-stream" \
    -H "X-Upload-Content-Length: $SIZE" --data-binary "$3" | tr -d '\r' | awk 'tolower($1) == "location:" { print $2 }'
}
curl_upload() {  # curl_upload METHOD ADDRESS BODY -> file id
  local session
  session=$(curl_session "$@")
  curl -sS -X PUT -T "$WORK/payload.bin" "$session" -o "$WORK/curl-answer.json"
  grep -o '"id" *: *"[^"]*"' "$WORK/curl-answer.json" | head -n1 | sed 's/.*"\([^"]*\)"$/\1/'
}

# Figures of one transfer: the client's from its own output, curl's from the clock.
declare -A CLIENT_RATE CURL_RATE PEAK_OVER_IDLE
best() { awk -v a="${1:-0}" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }
note_client() {  # note_client OP
  CLIENT_RATE[$1]=$(best "${CLIENT_RATE[$1]:-}" "$(value mib_per_s "$WORK/client.out")")
  local over=$(( $(value peak_rss_kib "$WORK/client.out") - $(value idle_rss_kib "$WORK/client.out") ))
  PEAK_OVER_IDLE[$1]=$(best "${PEAK_OVER_IDLE[$1]:-}" "$over")
}
note_curl() {  # note_curl OP START END
  CURL_RATE[$1]=$(best "${CURL_RATE[$1]:-}" "$(rate "$(elapsed "$2" "$3")")")
}

# One transfer of each side (OP: upload, update, download), with the page cache flushed before it.
client_transfer() {
  sync
  case $1 in
    upload) client upload; CLIENT_ID=$(value file_id "$WORK/client.out") ;;
    # New content for the same file (kept by Drive as a revision).
    update) client update --file-id "$CLIENT_ID" ;;
    download) client download --file-id "$CLIENT_ID" --out "$WORK/client-download.bin" ;;
  esac
  note_client "$1"
  if [[ $1 == download ]]; then
    cmp -s "$WORK/payload.bin" "$WORK/client-download.bin" || { echo "client download differs" >&2; exit 1; }
    rm -f "$WORK/client-download.bin"
  fi
}
curl_transfer() {
  local t0 t1
  sync; t0=$(now)
  case $1 in
    upload) CURL_ID=$(curl_upload POST "$URL/upload/drive/v3/files?uploadType=resumable" '{"name":"curl-payload.bin"}') ;;
    update) curl_upload PATCH "$URL/upload/drive/v3/files/$CURL_ID?uploadType=resumable" '{}' >/dev/null ;;
    download) curl -sS -H "Authorization: Bearer $ACCESS" "$URL/drive/v3/files/$CURL_ID?alt=media" -o "$WORK/curl-download.bin" ;;
  esac
  t1=$(now); note_curl "$1" "$t0" "$t1"
  [[ -n "$CURL_ID" ]] || { echo "curl upload failed" >&2; exit 1; }
  if [[ $1 == download ]]; then
    cmp -s "$WORK/payload.bin" "$WORK/curl-download.bin" || { echo "curl download differs" >&2; exit 1; }
    rm -f "$WORK/curl-download.bin"
  fi
}

# Each transfer runs ROUNDS times on each side; the best of each side counts.
# Which side goes first alternates from round to round: on a virtual machine
# that hands freed memory back to its host, the first large write after
# another transfer can take fresh pages and run at half speed, and that slot
# must not always fall to the same side.
ROUNDS=${BENCH_ROUNDS:-2}
for round in $(seq 1 "$ROUNDS"); do
  for op in upload update download; do
    if (( round % 2 )); then
      client_transfer "$op"; curl_transfer "$op"
    else
      curl_transfer "$op"; client_transfer "$op"
    fi
  done
done

stop_emulator

"$BUILD/bin/drive_bench" connections >"$WORK/connections.out"

echo
echo "best of $ROUNDS rounds:"
printf '%-10s %14s %14s %10s %22s\n' "transfer" "client MiB/s" "curl MiB/s" "client/curl" "client peak-idle MiB"
for op in upload update download; do
  ratio=$(awk -v a="${CLIENT_RATE[$op]}" -v b="${CURL_RATE[$op]}" 'BEGIN { printf "%.0f%%", 100 * a / b }')
  printf '%-10s %14s %14s %10s %22s\n' "$op" "${CLIENT_RATE[$op]}" "${CURL_RATE[$op]}" "$ratio" \
    "$(awk -v k="${PEAK_OVER_IDLE[$op]}" 'BEGIN { printf "%.1f", k / 1024 }')"
done
hash_rate() {  # hash_rate DIGEST: MiB/s of openssl over the payload (the client's own library)
  local t0 t1
  sync; t0=$(now); openssl dgst "-$1" "$WORK/payload.bin" >/dev/null; t1=$(now)
  rate "$(elapsed "$t0" "$t1")"
}
echo "Hashing the payload alone: MD5 $(hash_rate md5) MiB/s, SHA-256 $(hash_rate sha256) MiB/s. The client"
echo "checks uploads against Drive's md5Checksum and downloads against its sha256Checksum, so neither"
echo "can be faster than its hash; curl checks nothing."
echo
echo "resolve-list-upload sequence: $(value requests "$WORK/connections.out") requests over $(value connections "$WORK/connections.out") TCP connection(s)"
echo "targets: client >= 50% of curl; peak-idle < 64 MiB; 1 connection"
