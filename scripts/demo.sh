#!/usr/bin/env bash
# Builds the programs and shows the system at work.
#
# Without real Google credentials: starts the Drive emulator on loopback with
# a throw-away configuration directory, writes tokens for it, creates a folder
# plan over a sample folder (and a Firebird plan when Firebird is installed
# and this account can read its SYSDBA password), runs the service for one sweep, and prints what reached the
# emulator, the plan results and where the log is.
#
# With a desktop (DISPLAY or WAYLAND_DISPLAY set), the desktop manager then
# opens on the same configuration and emulator, which run until it closes.
#
# With real Google credentials: STROVIK_CONFIG_DIR names a configuration
# directory whose config.ini has [Google] ClientID and ClientSecret and that
# holds a token cache (syc.dat, made by `Strovik --authorize`); the service
# then runs in the foreground against Google until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
STROVIK_TARGETS="Strovik StrovikService StrovikTasks drive-emulator" scripts/build.sh build >/dev/null
bin=$PWD/build/bin

if [[ -n "${STROVIK_CONFIG_DIR:-}" && -f "$STROVIK_CONFIG_DIR/syc.dat" ]] &&
  grep -q '^ClientID=.' "$STROVIK_CONFIG_DIR/config.ini" 2>/dev/null &&
  ! grep -q '^DriveApiUrl=http://127\.' "$STROVIK_CONFIG_DIR/config.ini"; then
  echo "Yapilandirma: $STROVIK_CONFIG_DIR (Google). Durdurmak icin Ctrl+C."
  exec "$bin/StrovikService"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/strovik-demo.XXXXXX")
config=$work/config
emulator_pid=
cleanup() { [[ -n "$emulator_pid" ]] && kill "$emulator_pid" 2>/dev/null || true; }
trap cleanup EXIT

# The Drive emulator, with a client of its own for this run.
client_secret=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
DRIVE_EMULATOR_CLIENT_SECRET=$client_secret "$bin/drive-emulator" --listen 127.0.0.1:0 --data "$work/drive" \
  --client-id strovik-demo >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
for _ in $(seq 1 100); do
  grep -q '^refresh_token=' "$work/emulator.out" 2>/dev/null && break
  sleep 0.1
done
value() { grep "^$1=" "$work/emulator.out" | head -n1 | cut -d= -f2-; }
url=$(value url)
[[ -n "$url" ]] || { echo "Drive emulatoru baslamadi:" >&2; cat "$work/emulator.err" >&2; exit 1; }

# Configuration and tokens, written in plain text: the programs protect both
# in place when they first read them.
mkdir -p "$config"
cat >"$config/config.ini" <<INI
[Google]
ClientID=strovik-demo
ClientSecret=$client_secret
AccountName=demo
DriveApiUrl=$url
OAuthTokenUrl=$url/token
OAuthAuthUrl=$url/o/oauth2/v2/auth
[Drive]
KeepWeeklyRevisions=4
KeepMonthlyRevisions=12
INI
printf 'AccessToken=%s\nRefreshToken=%s\n' "$(value access_token)" "$(value refresh_token)" >"$config/syc.dat"

# A sample folder and a folder plan over it that runs at the service's start.
sample=$work/Muhasebe
mkdir -p "$sample/2026/Aralik" "$sample/Sozlesmeler"
printf 'Fatura no;Tutar\n1;1250,00\n2;980,50\n' >"$sample/2026/Aralik/faturalar.csv"
printf 'Kira sozlesmesi, Istanbul\n' >"$sample/Sozlesmeler/kira.txt"
head -c 300000 /dev/urandom >"$sample/arsiv.bin"
plans='{"ID":"{5C1B7A2E-0D4F-4B8E-9A61-3F2C8D7E1B01}","Name":"Muhasebe klasoru","Enabled":true,"AutoRun":true,
  "BackupType":"folder","SourceFolder":"'$sample'","DriveSubFolder":"Muhasebe",
  "ScheduleType":"periodic","IntervalMinutes":60,"RunOnServiceStart":true}'

# A Firebird plan when Firebird is installed and its SYSDBA password readable.
password_file=/etc/firebird/3.0/SYSDBA.password
if [[ -r "$password_file" ]] && command -v isql-fb >/dev/null && command -v gbak >/dev/null &&
  scripts/firebird-test-server.sh start >/dev/null 2>&1; then
  fb_password=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$password_file" | head -n1)
  # The server runs as user firebird: it passes through the demo folder and
  # owns the folder of its database.
  chmod 0711 "$work"
  install -d -m 0770 "$work/firebird"
  id firebird >/dev/null 2>&1 && chown firebird:firebird "$work/firebird"
  fdb=$work/firebird/ERP.FDB
  if printf "CREATE DATABASE '127.0.0.1/3050:%s' DEFAULT CHARACTER SET UTF8;\nCREATE TABLE STOK (KOD VARCHAR(20), ADET INTEGER);\nINSERT INTO STOK VALUES ('A-100', 12);\nCOMMIT;\n" "$fdb" |
    LC_ALL=C.UTF-8 ISC_USER=SYSDBA ISC_PASSWORD=$fb_password isql-fb -q >/dev/null 2>&1; then
    cat >>"$config/config.ini" <<INI
[FirebirdBackup]
Enabled=1
Server=127.0.0.1
Port=3050
UserName=SYSDBA
Password=$fb_password
BackupOutputDir=$work/firebird-yedek
INI
    plans+=',{"ID":"{5C1B7A2E-0D4F-4B8E-9A61-3F2C8D7E1B02}","Name":"ERP veritabani","Enabled":true,"AutoRun":true,
  "BackupType":"firebird","DatabaseName":"'$fdb'","DriveSubFolder":"ERP",
  "ScheduleType":"periodic","IntervalMinutes":60,"RunOnServiceStart":true}'
  else
    echo "Firebird veritabani olusturulamadi; yalnizca klasor plani calisacak."
  fi
fi
printf '[%s]\n' "$plans" >"$config/backupplans.json"

echo "Yapilandirma dizini: $config"
echo "Drive emulatoru: $url"
echo
echo "== Servis bir tarama calistiriyor (StrovikService --once) =="
STROVIK_CONFIG_DIR="$config" "$bin/StrovikService" --once

echo
echo "== Drive'a ulasanlar =="
/usr/bin/python3 scripts/demo-drive-tree.py "$url" "$(value access_token)"

echo
echo "== Planlarin durumu (Strovik --status) =="
STROVIK_CONFIG_DIR="$config" "$bin/Strovik" --status || true

echo
echo "Gunluk: $config/log.txt"
echo "Demo klasoru (silinmez): $work"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo
  echo "== Masaustu yoneticisi aciliyor (kapatinca demo biter) =="
  STROVIK_CONFIG_DIR="$config" "$bin/Strovik"
fi
