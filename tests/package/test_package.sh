#!/usr/bin/env bash
# Installs the Debian package on this machine and checks it as an
# administrator would meet it: the files and links, the shared group and the
# configuration directory, the programs run through PATH, an upgrade that
# keeps every store byte for byte, and a purge that takes everything but the
# group away. Needs root; refuses to run where strovik is already installed.
# Leaves the machine as it found it, except the system group strovik.
set -euo pipefail
cd "$(dirname "$0")/../.."

config=/var/lib/strovik
program=/usr/lib/strovik
unit=StrovikBackupService.service
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# check DESCRIPTION COMMAND...: the command's success is the check.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

if [ "$(id -u)" != 0 ]; then
  echo "test_package: needs root (it installs the package)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' strovik 2>/dev/null | grep -q "installed"; then
  echo "test_package: strovik is installed already; this test would remove it" >&2
  exit 2
fi
if [ -e "$config" ] || [ -e "$program" ] || [ -e "/etc/systemd/system/$unit" ]; then
  echo "test_package: $config, $program or the unit $unit exists already" >&2
  exit 2
fi
unset STROVIK_CONFIG_DIR DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
systemd_running=false
[ -d /run/systemd/system ] && systemd_running=true

work=$(mktemp -d)
member=""
override_added=false
cleanup() {
  if [ -e "/etc/systemd/system/$unit" ]; then
    systemctl stop "$unit" 2>/dev/null || true
    systemctl disable "$unit" 2>/dev/null || true
    rm -f "/etc/systemd/system/$unit"
    systemctl daemon-reload 2>/dev/null || true
  fi
  if dpkg-query -W -f='${Status}' strovik 2>/dev/null | grep -q "installed\|config-files"; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq strovik >/dev/null 2>&1 || true
  fi
  if [ -n "$member" ]; then userdel "$member" 2>/dev/null || true; fi
  if $override_added; then dpkg-statoverride --remove "$config" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >"$work/apt.log" 2>&1 ||
    {
      cat "$work/apt.log" >&2
      return 1
    }
}

# --- Build: the package, and one with a higher version for the upgrade. ---
deb=$(scripts/package.sh | tail -n 1)
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
base_version=$(dpkg-deb -f "$deb" Version)
next_deb=$(STROVIK_PACKAGE_VERSION="$base_version+1" scripts/package.sh | tail -n 1)
cp "$next_deb" "$work/"
next_deb="$work/$(basename "$next_deb")"
check "file name strovik_<version>_amd64.deb" test "$(basename "$deb")" = "strovik_${base_version}_amd64.deb"
check "the second package is newer" dpkg --compare-versions "$(dpkg-deb -f "$next_deb" Version)" gt "$base_version"
# The default build again, so that build-package/ holds the project's version.
scripts/package.sh >/dev/null

# --- Control fields. ---
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = strovik
check "architecture amd64" test "$(field Architecture)" = amd64
check "depends on adduser" bash -c '[[ "$1" == *"adduser"* ]]' _ "$(field Depends)"
check "does not depend on python3" bash -c '[[ "$1" != *"python3"* ]]' _ "$(field Depends)"
check "shared libraries found by dpkg-shlibdeps" \
  bash -c '[[ "$1" == *"libqt6widgets6"* && "$1" == *"libcurl4"* && "$1" == *"libodbc2"* ]]' _ "$(field Depends)"
check "recommends FreeTDS and gbak" test "$(field Recommends)" = "tdsodbc, firebird3.0-utils"
check "suggests rar" test "$(field Suggests)" = rar

group_before=false
getent group strovik >/dev/null && group_before=true
home_config="${HOME:-/root}/.config/Strovik"
fallbacks_before=$(ls -d /var/lib/Strovik "$home_config" 2>/dev/null || true)

# --- Install. ---
apt_install "$deb"
check "installed" bash -c "dpkg-query -W -f='\${Status}' strovik | grep -q 'install ok installed'"
for f in Strovik StrovikService; do
  check "$program/$f is an executable" test -x "$program/$f" -a ! -L "$program/$f"
  check "/usr/bin/$f leads to $program/$f" test "$(readlink -f "/usr/bin/$f")" = "$program/$f"
  check "manual page of $f" test -f "/usr/share/man/man1/$f.1.gz"
done
check "$program/StrovikTasks beside the programs" test -x "$program/StrovikTasks" -a ! -L "$program/StrovikTasks"
check "$program/StrovikTasks --help" bash -c '"$1" --help >"$2/tasks-help.txt" 2>&1 && [ -s "$2/tasks-help.txt" ]' _ \
  "$program/StrovikTasks" "$work"
check "no Python file installed" bash -c 'dpkg -L strovik >"$1/files.txt" && ! grep "\.py$" "$1/files.txt"' _ "$work"
check "$program/config links to $config" test "$(readlink "$program/config")" = "$config"
desktop=/usr/share/applications/strovik.desktop
for line in "Name=Kovira Bulut Yedekleme" "Exec=Strovik" "Icon=strovik" "Terminal=false" "Categories=Utility;Archiving;"; do
  check "desktop entry: $line" grep -qxF "$line" "$desktop"
done
check "icon" test -s /usr/share/icons/hicolor/scalable/apps/strovik.svg
for d in README.md copyright changelog.gz; do
  check "documentation $d" test -s "/usr/share/doc/strovik/$d"
done
check "no unit shipped or installed by the package" test ! -e "/etc/systemd/system/$unit" -a ! -e "/lib/systemd/system/$unit"
check "group strovik is a system group" bash -c '[ "$(getent group strovik | cut -d: -f3)" -lt 1000 ]'
check "$config: root, group strovik, mode 2771" test "$(stat -c '%U %G %a' "$config")" = "root strovik 2771"

# --- The programs through PATH, on the shared directory. ---
check "StrovikService --help" bash -c 'StrovikService --help >"$1/help.txt" 2>&1 && [ -s "$1/help.txt" ]' _ "$work"
# A plain plan file as an earlier release wrote it: the first read protects it.
cat >"$config/backupplans.json" <<'JSON'
[
  {"ID": "p-gece", "Name": "Gece klasoru", "Enabled": true, "BackupType": "folder",
   "SourceFolder": "/srv/veri", "AutoRun": true, "ScheduleType": "daily", "ScheduleTime": "02:00",
   "LastRunAt": "2024-05-01 02:00:00", "LastStatus": "Başarılı", "LastMessage": "Yedek tamam"},
  {"ID": "p-eski", "Name": "Eski plan", "Enabled": false, "BackupType": "sql",
   "AutoRun": false, "LastRunAt": "2024-04-01 02:00:00", "LastStatus": "Hatalı", "LastMessage": "Baglanti yok"}
]
JSON
# status CODE PATTERN...: Strovik --status exits with CODE and prints every PATTERN.
status() {
  local want=$1 code=0
  shift
  Strovik --status >"$work/status.txt" 2>&1 || code=$?
  if [ "$code" != "$want" ]; then
    fail "Strovik --status exit code $code, expected $want"
    cat "$work/status.txt" >&2
    return
  fi
  for pattern in "$@"; do
    if ! grep -qF -- "$pattern" "$work/status.txt"; then
      fail "Strovik --status does not print '$pattern'"
      cat "$work/status.txt" >&2
      return
    fi
  done
  pass "Strovik --status: exit $want, prints ${*}"
}
# A disabled plan's failure does not fail the check.
status 0 "Gece klasoru [p-gece]" "Sonuc: Başarılı" "Eski plan [p-eski]" "Sonuc: Hatalı"
check "the plan file was protected in place" grep -q "dpapi:" "$config/backupplans.json"
check "the log is in the configuration directory" test -s "$config/log.txt"
# Everything the programs created is shared with the group, whatever root's umask.
check "files in $config: group strovik, mode 0660" \
  bash -c '[ -z "$(find "$1" -mindepth 1 -type f \( ! -group strovik -o ! -perm 0660 \))" ]' _ "$config"
check "nothing written into $program" \
  bash -c 'diff <(find /usr/lib/strovik -mindepth 1 | sort) <(dpkg -L strovik | grep "^/usr/lib/strovik/" | sort) >/dev/null'
check "no fallback configuration directory created" \
  test "$(ls -d /var/lib/Strovik "$home_config" 2>/dev/null || true)" = "$fallbacks_before"

# An administrator in the group shares the directory; another account does not.
member="strovikt$$"
useradd --system --no-create-home --shell /usr/sbin/nologin --groups strovik "$member"
code=0
runuser -u "$member" -- env HOME=/nonexistent Strovik --status >"$work/member.txt" 2>&1 || code=$?
check "a member of strovik reads the plans (exit 0)" \
  bash -c '[ "$1" = 0 ] && grep -qF "Gece klasoru [p-gece]" "$2"' _ "$code" "$work/member.txt"
other_code=0
runuser -u nobody -- env HOME=/nonexistent Strovik --status >"$work/other.txt" 2>&1 || other_code=$?
check "an account outside the group does not see them" bash -c '! grep -qF "Gece klasoru" "$1"' _ "$work/other.txt"
check "and its status check fails as unreadable (exit 2)" test "$other_code" -eq 2
check "saying why" grep -qF "Planlar ve ayarlar bu hesap icin okunamiyor" "$work/other.txt"
check "what the member created is shared too" \
  bash -c '[ -z "$(find "$1" -mindepth 1 -type f \( ! -group strovik -o ! -perm 0660 \))" ]' _ "$config"

# A failed enabled plan fails the check.
cat >"$config/backupplans.json" <<'JSON'
[{"ID": "p-gece", "Name": "Gece klasoru", "Enabled": true, "BackupType": "folder", "AutoRun": false,
  "LastRunAt": "2024-05-02 02:00:00", "LastStatus": "Hatalı", "LastMessage": "Drive yanit vermedi"}]
JSON
chgrp strovik "$config/backupplans.json"
chmod 0660 "$config/backupplans.json"
status 1 "Gece klasoru [p-gece]" "Sonuc: Hatalı" "Drive yanit vermedi"

# --- Upgrades keep every store byte for byte. ---
printf '[Google]\nAccountName=yedek@ornek.example\nRootFolderID=kok-klasor\n' >"$config/config.ini"
printf 'token-cache \001\002 bytes\n' >"$config/syc.dat"
printf '[]' >"$config/planactivity.json"
printf '{"SATIS": {"Encrypted": true}}\n' >"$config/tdebaseline.json"
chgrp strovik "$config"/*
chmod 0660 "$config"/*
Strovik --status >/dev/null 2>&1 || true # protects config.ini and the activity file as the programs keep them
stores=(config.ini backupplans.json syc.dat planactivity.json tdebaseline.json)
# The stores' bytes, modes and owners, and the directory's own (the log may
# grow meanwhile: it is no store).
snapshot() {
  stat -c '%n %a %U %G' "$config"
  (cd "$config" && stat -c '%n %a %U %G' "${stores[@]}" && sha256sum "${stores[@]}")
}
for s in "${stores[@]}"; do check "store $s present before the upgrade" test -s "$config/$s"; done
snapshot >"$work/before.txt"

service_pid() { systemctl show -p MainPID --value "$unit"; }
if $systemd_running; then
  # Installed but stopped: an upgrade leaves it stopped.
  check "service unit installed by Strovik --service-op install" Strovik --service-op install
  apt_install --reinstall "$deb"
  check "a stopped service stays stopped after an upgrade" bash -c '! systemctl is-active --quiet "$1"' _ "$unit"
fi

if ! $systemd_running; then
  # Without systemd the restart decision is checked against a stand-in
  # systemctl whose unit is active or not, and a deb-systemd-invoke that
  # records what it was asked.
  fakes="$work/fakes"
  mkdir "$fakes"
  cat >"$fakes/systemctl" <<FAKE
#!/bin/sh
echo "systemctl \$*" >>"$work/calls.log"
[ "\$1" = is-active ] && [ "\$(cat "$work/unit-state")" = active ]
FAKE
  cat >"$fakes/deb-systemd-invoke" <<FAKE
#!/bin/sh
echo "deb-systemd-invoke \$*" >>"$work/calls.log"
FAKE
  chmod +x "$fakes/systemctl" "$fakes/deb-systemd-invoke"
  for state in inactive active; do
    echo "$state" >"$work/unit-state"
    : >"$work/calls.log"
    # apt hands dpkg its own PATH.
    apt_install -o DPkg::Path="$fakes:/usr/sbin:/usr/bin:/sbin:/bin" --reinstall "$deb"
    if [ "$state" = active ]; then
      check "an upgrade restarts an active service" grep -qx "deb-systemd-invoke restart $unit" "$work/calls.log"
    else
      check "an upgrade leaves an inactive service alone" \
        bash -c 'grep -q "is-active" "$1" && ! grep -q "deb-systemd-invoke" "$1"' _ "$work/calls.log"
    fi
  done
fi

apt_install --reinstall "$deb"
check "reinstalling the same version keeps the stores byte for byte" diff "$work/before.txt" <(snapshot)
apt_install "$next_deb"
check "upgraded to $(dpkg-deb -f "$next_deb" Version)" \
  test "$(dpkg-query -W -f='${Version}' strovik)" = "$(dpkg-deb -f "$next_deb" Version)"
check "upgrading keeps the stores byte for byte" diff "$work/before.txt" <(snapshot)
check "$config still root, strovik, 2771 after the upgrade" test "$(stat -c '%U %G %a' "$config")" = "root strovik 2771"
status 1 "Gece klasoru [p-gece]" "Drive yanit vermedi"

if $systemd_running; then
  # Running: an upgrade restarts it. Its plans are not due, so it runs none.
  systemctl start "$unit"
  pid_before=$(service_pid)
  apt_install --reinstall "$next_deb"
  check "a running service is running again after the upgrade" systemctl is-active --quiet "$unit"
  check "and was restarted" test "$(service_pid)" != "$pid_before"
fi

# --- Remove keeps the configuration, purge takes it away; the group stays. ---
if ! $systemd_running; then
  # A unit left from a machine that ran systemd once: removing the unit
  # fails here, and the removal of the package goes on regardless.
  printf '[Service]\nExecStart=%s/StrovikService\n' "$program" >"/etc/systemd/system/$unit"
  mkdir -p /etc/systemd/system/multi-user.target.wants
  ln -s "/etc/systemd/system/$unit" "/etc/systemd/system/multi-user.target.wants/$unit"
fi
if $systemd_running; then
  check "remove succeeds" bash -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq strovik >"$1" 2>&1' _ "$work/remove.log"
else
  # The stand-in systemctl refuses the disable, so the program cannot take
  # the unit away.
  echo inactive >"$work/unit-state"
  check "remove succeeds when the unit cannot be taken away" bash -c \
    'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Path="$2:/usr/sbin:/usr/bin:/sbin:/bin" strovik >"$1" 2>&1' \
    _ "$work/remove.log" "$fakes"
  check "which leaves the unit to the purge" test -e "/etc/systemd/system/$unit"
fi
check "remove keeps $config" test -s "$config/backupplans.json"
check "remove takes the program folder" test ! -e "$program"
if $systemd_running; then
  check "remove takes the service unit" test ! -e "/etc/systemd/system/$unit"
  check "remove stops the service" bash -c '! systemctl is-active --quiet "$1"' _ "$unit"
fi
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq strovik >/dev/null 2>&1
check "purge takes $config" test ! -e "$config"
check "purge takes the package" bash -c '! dpkg-query -W -f="\${Status}" strovik 2>/dev/null | grep -q "installed\|config-files"'
check "/usr/bin links gone" test ! -e /usr/bin/Strovik -a ! -L /usr/bin/Strovik -a ! -L /usr/bin/StrovikService
check "the group stays" bash -c "getent group strovik >/dev/null"
check "purge takes a unit the removal could not" test ! -e "/etc/systemd/system/$unit"
check "and its boot link" test ! -L "/etc/systemd/system/multi-user.target.wants/$unit"

# --- An administrator's override outlives the purge: the next install makes
# the directory again, with the override's owner and mode. ---
if ! dpkg-statoverride --list "$config" >/dev/null 2>&1; then
  dpkg-statoverride --add root strovik 2750 "$config"
  override_added=true
  apt_install "$deb"
  check "install with an override makes $config as the override says" \
    test "$(stat -c '%U %G %a' "$config" 2>/dev/null)" = "root strovik 2750"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq strovik >/dev/null 2>&1
  dpkg-statoverride --remove "$config"
  override_added=false
fi
$group_before || echo "note: the system group strovik was created and stays"

if [ "$failures" -ne 0 ]; then
  echo "test_package: $failures check(s) failed" >&2
  exit 1
fi
echo "test_package: every check passed"
