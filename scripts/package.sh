#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/ with Debian's
# hardening flags, cpack -G DEB, then lintian on the .deb.
# STROVIK_PACKAGE_VERSION overrides the version (default: the project's).
# Prints the .deb's path last on standard output; lintian errors fail.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-package
version_option=()
if [ -n "${STROVIK_PACKAGE_VERSION:-}" ]; then
  version_option=(-DSTROVIK_PACKAGE_VERSION="$STROVIK_PACKAGE_VERSION")
else
  version_option=(-USTROVIK_PACKAGE_VERSION)
fi

# Debian's build flags, hardening included (fortify, stack protector, relro,
# bindnow), as lintian checks them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DSTROVIK_BUILD_TESTS=OFF -DSTROVIK_BUILD_GUI=ON \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  "${version_option[@]}" >&2
(cd "$dir" && rm -f strovik_*.deb && cpack -G DEB >&2)

debs=("$dir"/strovik_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: cpack made no single strovik_*.deb in $dir" >&2
  exit 1
fi
deb=$(realpath "${debs[0]}")

# lintian exits non-zero on errors; warnings are listed and accepted.
echo "package: lintian $deb" >&2
if lintian --fail-on error --display-info "$deb" >&2; then
  echo "package: lintian found no errors" >&2
else
  echo "package: lintian found errors" >&2
  exit 1
fi
echo "$deb"
