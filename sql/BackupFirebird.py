#!/usr/bin/python3
"""Firebird backups with gbak.

Modes:
  "backup"  payload databasePath, backupDirectory, backupFileName;
            result backupFilePath (the .fbk written by gbak).
  "test"    proves the user name and password through the server.
Config: server, port, userName, password, gbackPath, backupOutputDir.

The password reaches the Firebird tools only through ISC_PASSWORD in their
environment, never through their argument list, which every user of the
machine can read.
"""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing is written beside the programs

import script_contract  # noqa: E402
from script_contract import ScriptError, text  # noqa: E402

GBAK_LOCATIONS = ("/usr/bin/gbak", "/opt/firebird/bin/gbak")
FBSVCMGR_LOCATIONS = ("/usr/bin/fbsvcmgr", "/opt/firebird/bin/fbsvcmgr")


def is_program(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_gbak(config):
    configured = text(config, "gbackPath").strip()
    if configured:
        if is_program(configured):
            return configured
        raise ScriptError("gbak bulunamadi: %s" % configured)
    for candidate in GBAK_LOCATIONS:
        if is_program(candidate):
            return candidate
    found = shutil.which("gbak")
    if found:
        return found
    raise ScriptError(
        "gbak bulunamadi. Firebird istemci araclarini kurun (firebird3.0-utils) veya ayarlarda gbak yolunu belirtin."
    )


def find_service_tool(gbak):
    """fbsvcmgr of the same installation as gbak, else the usual places."""
    for candidate in (os.path.join(os.path.dirname(gbak), "fbsvcmgr"),) + FBSVCMGR_LOCATIONS:
        if is_program(candidate):
            return candidate
    found = shutil.which("fbsvcmgr")
    if found:
        return found
    raise ScriptError("fbsvcmgr bulunamadi. Firebird istemci araclarini kurun (firebird3.0-utils).")


def server_prefix(config):
    """ "server/port:" for access through a server, "" for a local file."""
    server = text(config, "server").strip()
    if not server:
        return ""
    port = text(config, "port").strip()
    if port and port != "0":
        return "%s/%s:" % (server, port)
    return "%s:" % server


def tool_environment(config):
    environment = dict(os.environ)
    # Credentials of the calling process must not stand in for missing ones.
    environment.pop("ISC_USER", None)
    environment.pop("ISC_PASSWORD", None)
    # Under a Turkish locale the Firebird tools misread their own configuration
    # files (the dotted capital I breaks their case-insensitive key matching)
    # and refuse every operation, so they always run under the C locale.
    environment["LC_ALL"] = "C.UTF-8"
    user = text(config, "userName")
    password = text(config, "password")
    if user:
        environment["ISC_USER"] = user
    if password:
        environment["ISC_PASSWORD"] = password
    return environment


def run_tool(arguments, config):
    completed = subprocess.run(
        arguments,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=tool_environment(config),
        check=False,
    )
    output = (completed.stderr + b"\n" + completed.stdout).decode("utf-8", errors="replace")
    return completed.returncode, " | ".join(line.strip() for line in output.splitlines() if line.strip())


def backup(config, payload):
    database = text(payload, "databasePath").strip()
    if not database:
        raise ScriptError("Firebird veritabani yolu bos.")
    directory = text(payload, "backupDirectory").strip() or text(config, "backupOutputDir").strip()
    if not directory:
        raise ScriptError("Firebird backup klasoru belirtilmedi.")
    file_name = text(payload, "backupFileName").strip()
    if not file_name:
        raise ScriptError("Firebird backup dosya adi bos.")
    gbak = find_gbak(config)

    prefix = server_prefix(config)
    if not prefix:
        # A local file is opened by gbak itself (embedded access), which does
        # not check the user name or password at all; only a server does.
        # The absolute form also keeps a name starting with "-" from being
        # read as a switch.
        database = os.path.abspath(database)
    # The gbak client writes the .fbk on this machine, also through a server.
    backup_path = os.path.abspath(os.path.join(directory, file_name))
    try:
        os.makedirs(os.path.dirname(backup_path), exist_ok=True)
    except OSError as error:
        raise ScriptError(
            "Firebird backup klasoru olusturulamadi: %s: %s" % (directory, error.strerror or error)
        ) from None

    exit_code, output = run_tool([gbak, "-b", prefix + database, backup_path], config)
    if exit_code != 0:
        return {
            "success": False,
            "message": "Firebird backup basarisiz (gbak cikis kodu %d): %s" % (exit_code, output),
            "backupFilePath": "",
        }
    if not os.path.isfile(backup_path):
        raise ScriptError("gbak basariyla bitti ancak backup dosyasi olusmadi: %s" % backup_path)
    return {"success": True, "message": "Firebird backup tamamlandi: %s" % backup_path, "backupFilePath": backup_path}


def test(config, payload):
    del payload  # this mode has none
    gbak = find_gbak(config)
    prefix = server_prefix(config)
    if not prefix:
        return {
            "success": True,
            "message": "gbak hazir: %s. Sunucu adi bos: veritabani yerel dosya olarak acilacak; "
            "yerel erisimde kullanici adi ve parola denetlenmez." % gbak,
        }
    exit_code, output = run_tool([find_service_tool(gbak), prefix + "service_mgr", "-info_server_version"], config)
    if exit_code != 0:
        return {"success": False, "message": "Firebird sunucusuna baglanilamadi: %s" % output}
    return {"success": True, "message": "Firebird baglantisi basarili (%s). %s" % (prefix.rstrip(":"), output)}


MODES = {
    "backup": (backup, {"backupFilePath": ""}),
    "test": (test, {}),
}


def main(argv):
    return script_contract.run(argv, MODES)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
