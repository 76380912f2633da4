#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh DIR [cmake options...]
# $STROVIK_TARGETS, when set, names the targets to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DSTROVIK_WERROR=ON "$@" >/dev/null
ninja -C "$dir" -j"$(nproc)" ${STROVIK_TARGETS:-}
