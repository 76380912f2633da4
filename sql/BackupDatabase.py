#!/usr/bin/python3
"""SQL Server backups and queries through ODBC.

Modes:
  "backup"         payload databaseName, backupDirectory, backupFileName,
                   useCompression, backupType ("Full" or "Diff"); result
                   backupFilePath, bakTdeThumbprint, bakTdeCheckError.
  "test"           connects and asks for the server's version.
  "tdeStatus"      payload databaseName; result tdeSupported, tdeError,
                   tdeIsEncrypted, tdeThumbprint, tdeCertName.
  "listDatabases"  result databases: the online user databases by name.
Config: server, userName, password, backupOutputDir.

Names and paths from the payload reach the server only as parameter values,
never as part of the statement text. pyodbc is imported only when a
connection is opened, so the module loads without it.
"""

import re
import sys

sys.dont_write_bytecode = True  # nothing is written beside the programs

import script_contract  # noqa: E402
from script_contract import ScriptError, flag, text  # noqa: E402

LOGIN_TIMEOUT_SECONDS = 30
SYSTEM_DATABASES = ("master", "model", "msdb", "tempdb")
# sys.dm_database_encryption_keys.encryption_state: 0 and 1 mean the data is
# not encrypted; 2 to 6 mean it is, or is being encrypted, re-keyed or
# decrypted, and a backup then needs the certificate.
ENCRYPTED_STATES = (2, 3, 4, 5, 6)
ONLINE = 0

VERSION_QUERY = "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128))"
DATABASE_ID_QUERY = "SELECT DB_ID(?)"
TDE_STATUS_QUERY = (
    "SET NOCOUNT ON; DECLARE @db sysname = ?; "
    "SELECT dek.encryption_state, dek.encryptor_thumbprint, cert.name "
    "FROM sys.dm_database_encryption_keys AS dek "
    "LEFT JOIN master.sys.certificates AS cert ON cert.thumbprint = dek.encryptor_thumbprint "
    "WHERE dek.database_id = DB_ID(@db);"
)
DATABASES_QUERY = "SELECT name, state, source_database_id FROM sys.databases"
FILE_LIST_QUERY = "SET NOCOUNT ON; DECLARE @path nvarchar(4000) = ?; RESTORE FILELISTONLY FROM DISK = @path;"


def backup_statement(differential, compression):
    # FORMAT writes a new media header, so a file made with other options
    # (compression switched on or off) is overwritten instead of refused.
    options = (["DIFFERENTIAL"] if differential else []) + ["FORMAT", "INIT"]
    if compression:
        options.append("COMPRESSION")
    return (
        "SET NOCOUNT ON; DECLARE @db sysname = ?; DECLARE @path nvarchar(4000) = ?; "
        "BACKUP DATABASE @db TO DISK = @path WITH %s;" % ", ".join(options)
    )


# --- connection -------------------------------------------------------------


def choose_driver(drivers):
    """Microsoft's newest ODBC driver when installed, else FreeTDS."""
    microsoft = []
    for name in drivers:
        match = re.fullmatch(r"ODBC Driver (\d+) for SQL Server", name)
        if match:
            microsoft.append((int(match.group(1)), name))
    if microsoft:
        return max(microsoft)[1]
    for name in drivers:
        if "freetds" in name.lower():
            return name
    return None


def is_freetds(driver):
    return "freetds" in driver.lower()


def quote_value(value, driver):
    """A connection-string value in braces, so that ";" or "=" in a password
    cannot add attributes of their own."""
    if is_freetds(driver):
        # FreeTDS ends a braced value at the first "};" and knows no escape.
        if "};" in value:
            raise ScriptError("FreeTDS surucusu '};' iceren sunucu adi, kullanici adi veya parolayi desteklemiyor.")
        return "{%s}" % value
    return "{%s}" % value.replace("}", "}}")


def build_connection_string(config, driver):
    server = text(config, "server").strip()
    attributes = [("DRIVER", driver)]
    if is_freetds(driver):
        # FreeTDS takes host\instance in SERVER but the port only on its own.
        host, _, port = server.partition(",")
        attributes.append(("SERVER", host.strip()))
        if port.strip():
            attributes.append(("PORT", port.strip()))
        attributes.append(("ClientCharset", "UTF-8"))
        # Every login is encrypted. The version is fixed because FreeTDS
        # would retry a failed pre-login with older versions that send the
        # password in clear.
        attributes += [("TDS_Version", "7.4"), ("Encryption", "require")]
    else:
        attributes += [("SERVER", server), ("Encrypt", "yes")]
        # Servers use self-generated certificates, so the certificate is not
        # verified (FreeTDS verifies none without a CA file either): the
        # password cannot be read on the way, but a machine in the middle
        # that shows a certificate of its own is not detected.
        attributes.append(("TrustServerCertificate", "yes"))
    attributes.append(("UID", text(config, "userName")))
    attributes.append(("PWD", text(config, "password")))
    return "".join("%s=%s;" % (name, quote_value(value, driver)) for name, value in attributes)


def connect(config):
    """Opens an autocommit ODBC connection (BACKUP cannot run in a transaction).
    Tests replace this function with a stand-in connection."""
    try:
        import pyodbc
    except ImportError:
        raise ScriptError("pyodbc bulunamadi: python3-pyodbc paketini kurun.") from None
    driver = choose_driver(pyodbc.drivers())
    if driver is None:
        raise ScriptError(
            "SQL Server icin ODBC surucusu bulunamadi: "
            "tdsodbc (FreeTDS) veya Microsoft ODBC Driver for SQL Server kurun."
        )
    return pyodbc.connect(build_connection_string(config, driver), autocommit=True, timeout=LOGIN_TIMEOUT_SECONDS)


def server_text(error):
    """The server's words from an ODBC error, without the driver's decorations.

    pyodbc gives (SQLSTATE, "[42000] [FreeTDS][SQL Server]Text (3013) (SQLExecDirectW)")
    and joins further diagnostics with "; [".
    """
    texts = [argument for argument in getattr(error, "args", ()) if isinstance(argument, str)]
    message = texts[-1] if texts else str(error)
    message = re.sub(r"\s*\(SQL[A-Za-z]+\)", "", message)
    parts = [re.sub(r"^\s*(\[[^\]]*\]\s*)+", "", part) for part in re.split(r";\s(?=\[)", message)]
    return " | ".join(part.strip() for part in parts if part.strip()) or type(error).__name__


def open_connection(config):
    if not text(config, "server").strip():
        raise ScriptError("SQL Server adi bos.")
    try:
        return connect(config)
    except ScriptError:
        raise
    except Exception as error:
        raise ScriptError("SQL Server baglantisi kurulamadi: %s" % server_text(error)) from None


def rows_of(cursor):
    """Column names and rows of the first result set; the remaining sets are
    read too, since the server reports late errors (and a BACKUP its end)
    only there."""
    columns, rows = None, []
    while True:
        if columns is None and cursor.description is not None:
            columns = [column[0] for column in cursor.description]
            rows = cursor.fetchall()
        if not cursor.nextset():
            return columns or [], rows


def query(connection, statement, *parameters):
    cursor = connection.cursor()
    try:
        cursor.execute(statement, *parameters)
        return rows_of(cursor)
    finally:
        cursor.close()


def hex_text(value):
    if value is None:
        return ""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).hex().upper()
    value = str(value).strip()
    return (value[2:] if value.lower().startswith("0x") else value).upper()


def server_path(directory, file_name):
    """The backup file's path as the SQL Server service sees it; a Windows
    or UNC folder keeps its backslashes."""
    separator = "\\" if "\\" in directory and "/" not in directory else "/"
    return directory.rstrip("\\/") + separator + file_name


# --- modes ------------------------------------------------------------------


def run_with_connection(config, action):
    connection = open_connection(config)
    try:
        return action(connection)
    finally:
        connection.close()


def test(config, payload):
    del payload  # this mode has none

    def action(connection):
        try:
            _, rows = query(connection, VERSION_QUERY)
        except Exception as error:
            return {"success": False, "message": "SQL Server sorgusu basarisiz: %s" % server_text(error)}
        version = rows[0][0] if rows else ""
        return {"success": True, "message": "SQL Server baglantisi basarili (surum %s)." % version}

    return run_with_connection(config, action)


def read_backup_thumbprint(connection, path):
    """(thumbprint, error) of the certificate that encrypts a backup file."""
    try:
        columns, rows = query(connection, FILE_LIST_QUERY, path)
    except Exception as error:
        return "", server_text(error)
    lowered = [column.lower() for column in columns]
    if "tdethumbprint" not in lowered:
        return "", "RESTORE FILELISTONLY sonucunda TDEThumbprint kolonu yok."
    index = lowered.index("tdethumbprint")
    for row in rows:
        thumbprint = hex_text(row[index])
        if thumbprint:
            return thumbprint, ""
    return "", ""


def backup(config, payload):
    database = text(payload, "databaseName").strip()
    if not database:
        raise ScriptError("Veritabani adi bos.")
    directory = text(payload, "backupDirectory").strip() or text(config, "backupOutputDir").strip()
    if not directory:
        raise ScriptError("SQL backup klasoru belirtilmedi.")
    file_name = text(payload, "backupFileName").strip()
    if not file_name:
        raise ScriptError("SQL backup dosya adi bos.")
    backup_type = text(payload, "backupType").strip()
    differential = backup_type.lower() == "diff"
    path = server_path(directory, file_name)
    statement = backup_statement(differential, flag(payload, "useCompression"))

    def action(connection):
        try:
            query(connection, statement, database, path)
        except Exception as error:
            return {
                "success": False,
                "message": "SQL Server backup basarisiz (%s): %s" % (database, server_text(error)),
            }
        thumbprint, check_error = read_backup_thumbprint(connection, path)
        return {
            "success": True,
            "message": "SQL Server %s backup tamamlandi: %s" % ("Diff" if differential else "Full", path),
            "backupFilePath": path,
            "bakTdeThumbprint": thumbprint,
            "bakTdeCheckError": check_error,
        }

    return run_with_connection(config, action)


def tde_status(config, payload):
    database = text(payload, "databaseName").strip()
    if not database:
        raise ScriptError("Veritabani adi bos.")

    def action(connection):
        try:
            _, rows = query(connection, DATABASE_ID_QUERY, database)
        except Exception as error:
            return {"success": False, "message": "SQL Server sorgusu basarisiz: %s" % server_text(error)}
        if not rows or rows[0][0] is None:
            return {"success": False, "message": "Veritabani bulunamadi: %s" % database}
        try:
            _, rows = query(connection, TDE_STATUS_QUERY, database)
        except Exception as error:
            # Typically a login without VIEW SERVER STATE: the backup still
            # runs, and the engine checks the backup file's header instead.
            reason = server_text(error)
            return {
                "success": True,
                "message": "TDE durumu okunamadi: %s" % reason,
                "tdeSupported": False,
                "tdeError": reason,
            }
        encrypted = [row for row in rows if row[0] in ENCRYPTED_STATES]
        if not encrypted:
            return {"success": True, "message": "TDE durumu okundu: %s sifreli degil." % database, "tdeSupported": True}
        state, thumbprint, certificate = encrypted[0][0], hex_text(encrypted[0][1]), encrypted[0][2] or ""
        return {
            "success": True,
            "message": "TDE durumu okundu: %s sifreli (durum %s, sertifika: %s, thumbprint: %s)."
            % (database, state, certificate, thumbprint),
            "tdeSupported": True,
            "tdeIsEncrypted": True,
            "tdeThumbprint": thumbprint,
            "tdeCertName": certificate,
        }

    return run_with_connection(config, action)


def list_databases(config, payload):
    del payload  # this mode has none

    def action(connection):
        try:
            _, rows = query(connection, DATABASES_QUERY)
        except Exception as error:
            return {"success": False, "message": "SQL Server sorgusu basarisiz: %s" % server_text(error)}
        # Snapshots (with a source database) cannot be backed up.
        names = [
            name
            for name, state, source in rows
            if name and name.lower() not in SYSTEM_DATABASES and state == ONLINE and source is None
        ]
        names.sort(key=lambda name: (name.lower(), name))
        return {"success": True, "message": "%d veritabani bulundu." % len(names), "databases": names}

    return run_with_connection(config, action)


MODES = {
    "backup": (backup, {"backupFilePath": "", "bakTdeThumbprint": "", "bakTdeCheckError": ""}),
    "test": (test, {}),
    "tdeStatus": (
        tde_status,
        {"tdeSupported": False, "tdeError": "", "tdeIsEncrypted": False, "tdeThumbprint": "", "tdeCertName": ""},
    ),
    "listDatabases": (list_databases, {"databases": []}),
}


def main(argv):
    return script_contract.run(argv, MODES)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
