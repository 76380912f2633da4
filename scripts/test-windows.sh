#!/usr/bin/env bash
# Runs the tests of the Windows edition (build-windows/, scripts/build-windows.sh)
# under Wine: scripts/test-windows.sh [ctest options...]
#
# Wine gets a prefix of its own ($STROVIK_WINEPREFIX, default inside
# build-windows/) and a wineserver that lives for the whole run: started
# before CTest and ended after it, with no standard handle of CTest's, since
# Wine's own services would otherwise keep CTest's pipes open and hang it.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=${STROVIK_WINEPREFIX:-$PWD/build-windows/wine-prefix}
export WINEDEBUG=-all
# No Mono or Gecko installer on a first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
# Fails only when a server of this prefix runs already, which serves as well.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir build-windows --output-on-failure --timeout 300 "$@" </dev/null
