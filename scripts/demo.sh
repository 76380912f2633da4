#!/usr/bin/env bash
# Builds the programs and starts the service on a demo configuration folder.
set -euo pipefail
cd "$(dirname "$0")/.."
STROVIK_TARGETS="StrovikService strovik_scripts" scripts/build.sh build

demo=${STROVIK_CONFIG_DIR:-$PWD/build/demo-config}
mkdir -p "$demo"
if [ ! -f "$demo/backupplans.json" ]; then
  # A plain plan file, as an earlier release or an administrator writes it:
  # the service protects it in place when it first reads it.
  mkdir -p "$demo/data/Muhasebe"
  cat > "$demo/backupplans.json" <<JSON
[
  {"ID":"{5C1B7A2E-0D4F-4B8E-9A61-3F2C8D7E1B01}","Name":"Muhasebe klasoru","Enabled":true,
   "BackupType":"folder","SourceFolder":"$demo/data/Muhasebe","DriveSubFolder":"Muhasebe",
   "ScheduleType":"daily","ScheduleTime":"02:00"},
  {"ID":"{5C1B7A2E-0D4F-4B8E-9A61-3F2C8D7E1B02}","Name":"ERP veritabani","Enabled":true,
   "BackupType":"firebird","DatabaseName":"/var/lib/firebird/data/erp.fdb","DriveSubFolder":"ERP",
   "ScheduleType":"weekly","WeeklyDays":"2,4,6","ScheduleTime":"03:30"},
  {"ID":"{5C1B7A2E-0D4F-4B8E-9A61-3F2C8D7E1B03}","Name":"Satis","Enabled":true,"AutoRun":false,
   "BackupType":"sql","DatabaseName":"Satis;Stok","IntervalMinutes":120}
]
JSON
fi
STROVIK_CONFIG_DIR="$demo" exec build/bin/StrovikService
