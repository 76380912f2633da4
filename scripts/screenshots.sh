#!/usr/bin/env bash
# Opens every window of the desktop manager with sample data on a virtual X
# server and saves PNG pictures of them into docs/screenshots/ (the README
# shows them). Needs the build's Qt part (scripts/setup.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/screenshots}"
mkdir -p "$out"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTROVIK_BUILD_TESTS=ON >/dev/null

shots=(build/bin/shot_*)
if [ ! -x "${shots[0]}" ]; then
  echo "screenshots: no shot programs in build/bin (is the Qt part built?)" >&2
  exit 1
fi
# Dates and numbers as a Turkish user sees them, where the locale exists.
lang=C.UTF-8
locale -a | grep -qix 'tr_TR.utf-\?8' && lang=tr_TR.UTF-8
# The design size, then a small screen (server consoles, remote desktops)
# under a window manager as a person meets it, into $out/1024x768.
wm=""
command -v openbox >/dev/null && wm=openbox
for screen in 1920x1200 1024x768; do
  dest="$out"
  [ "$screen" = 1920x1200 ] || dest="$out/$screen"
  mkdir -p "$dest"
  for shot in "${shots[@]}"; do
    echo "screenshots: $(basename "$shot") at $screen"
    # Each program starts its own scratch configuration (and emulator where it
    # needs Drive content), so the user's configuration is never touched.
    xvfb-run -a -s "-screen 0 ${screen}x24" env -u QT_QPA_PLATFORM LANG=$lang LC_ALL=$lang \
      sh -c '[ -z "$1" ] || { "$1" >/dev/null 2>&1 & sleep 1; }; exec "$2" "$3"' sh "$wm" "$shot" "$dest"
  done
done
ls -1R "$out"
