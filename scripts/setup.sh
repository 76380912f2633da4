#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, and
# the Turkish locale that the tests also run under.
# Safe to run again: packages already present are skipped, and the locale is
# generated only when it is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # libraries
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev libfmt-dev unixodbc-dev
  qt6-base-dev qt6-translations-l10n
  # tests and benchmarks; clang and its runtime libraries (libFuzzer) for scripts/fuzz.sh
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox fonts-dejavu-core curl openssl
  python3-aiosmtpd dovecot-pop3d locales
  # the Debian package: dpkg-shlibdeps and the build flags, lintian
  dpkg-dev lintian
  # runtime: script host, SQL Server ODBC, Firebird tools and server
  python3 python3-pyodbc tdsodbc firebird3.0-server firebird3.0-utils
  # the Windows edition: the mingw-w64 cross compiler and Wine (scripts/build-windows.sh, test-windows.sh)
  g++-mingw-w64-x86-64-posix wine wine64
)

# A fresh machine often runs its own package updates right after boot: wait
# for the package manager's lock instead of failing at once.
lock_wait_seconds=600

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is present"
else
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=$lock_wait_seconds update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=$lock_wait_seconds \
    install -y -qq "${missing[@]}" >/dev/null
fi

# locale -a spells it tr_TR.utf8.
if locale -a | grep -qix 'tr_TR\.utf-\?8'; then
  echo "setup: locale tr_TR.UTF-8 is present"
else
  echo "setup: generating locale tr_TR.UTF-8"
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
echo "setup: done"
