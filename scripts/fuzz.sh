#!/usr/bin/env bash
# Builds the libFuzzer programs in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) on a copy
# of its seed corpus in fuzz/corpus/<target>/. New corpus entries go to
# build-fuzz/corpus-work/, never into the repository. Prints one line per
# target: "target=<name> executions=<N> crashes=<N>". A crash leaves its input
# in build-fuzz/crashes/<target>/ and makes the script exit 1.
# FUZZ_TARGETS, when set, names the targets to run (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz

targets=${FUZZ_TARGETS:-$(sed -n '/^set(STROVIK_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' |
  sed 's/set\s*STROVIK_FUZZ_TARGETS//' | tr -s ' \n' ' ')}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DSTROVIK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTROVIK_FUZZ=ON -DSTROVIK_BUILD_GUI=OFF -DSTROVIK_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
ninja -C "$dir" -j"$(nproc)" fuzz >/dev/null

failed=0
for name in $targets; do
  target=fuzz_$name
  work=$dir/corpus-work/$name
  crashes=$dir/crashes/$name
  rm -rf "$work"
  mkdir -p "$work" "$crashes"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  log=$dir/logs/$name.log
  mkdir -p "$(dirname "$log")"
  # -fork would spread the time over both cores, but one process per target
  # keeps the figures comparable from run to run.
  status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -max_len=16384 \
    -timeout=10 -artifact_prefix="$crashes/" "$work" >"$log" 2>&1 || status=$?
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n1 | grep -o '[0-9]*$' || true)
  count=$(find "$crashes" -type f | wc -l)
  echo "target=$name executions=${executions:-0} crashes=$count"
  if [ "$status" -ne 0 ] || [ "$count" -ne 0 ] || [ -z "$executions" ]; then
    echo "fuzz: $target failed (exit $status); log: $log" >&2
    grep -m1 -A12 'ERROR\|runtime error' "$log" >&2 || tail -n 20 "$log" >&2
    failed=1
  fi
done
exit "$failed"
