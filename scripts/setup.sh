#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev libfmt-dev
  qt6-base-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-dejavu-core curl openssl
  python3-aiosmtpd dovecot-pop3d
  # runtime: script host, SQL Server ODBC, Firebird tools and server
  python3 python3-pyodbc tdsodbc firebird3.0-server firebird3.0-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
