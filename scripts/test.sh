#!/usr/bin/env bash
# Checks the C++ formatting, builds everything warning-free and runs every
# test, then runs the core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under the locale of the system's users
# (tr_TR.UTF-8), and each reader of outside input under libFuzzer briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/format.sh --check

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTROVIK_BUILD_TESTS=ON
# Smoke-run the programs.
STROVIK_CONFIG_DIR="$(mktemp -d)" build/bin/StrovikService --help >/dev/null
STROVIK_CONFIG_DIR="$(mktemp -d)" build/bin/Strovik --help >/dev/null
# The desktop manager's windows open on the offscreen platform and close
# cleanly on a termination request.
STROVIK_CONFIG_DIR="$(mktemp -d)" QT_QPA_PLATFORM=offscreen build/bin/Strovik 2>/dev/null &
manager=$!
sleep 3
kill -TERM "$manager"
wait "$manager"
(cd build && ctest --output-on-failure -j"$(nproc)")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSTROVIK_SANITIZE=ON -DSTROVIK_BUILD_GUI=OFF -DSTROVIK_BUILD_TESTS=ON
if ! locale -a | grep -qix 'tr_TR.utf-\?8'; then
  echo "test: the tr_TR.UTF-8 locale is missing (scripts/setup.sh generates it)" >&2
  exit 1
fi
(cd build-asan && LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" -R '^[A-Za-z]+\.')

# Every reader of outside input under libFuzzer for a short, fixed time.
scripts/fuzz.sh 10

# The Debian package, installed into this machine and purged again: only as
# root on CI, where installing packages is expected.
if [ "$(id -u)" = 0 ] && [ -n "${CI:-}" ]; then
  tests/package/test_package.sh
fi
