"""sql/BackupDatabase.py against a stand-in ODBC connection.

SQL Server cannot run here. The stand-in records every statement with its
parameters and answers from a script: rows for a statement that contains a
fragment, or an error raised by execute() or, as the server does after its
first messages, by nextset().
"""

import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import types
import unittest
from unittest import mock

from script_support import PYTHON, SQL_DIR, contract_arguments, load_script, run_in_process, run_script, write_request

backup_database = load_script("BackupDatabase")

CONFIG = {"server": "SQL01\\INST", "userName": "yedek", "password": "S3cret;pw}", "backupOutputDir": "/srv/fallback"}
HOSTILE_NAME = "a]; DROP DATABASE x; --"
THUMBPRINT = bytes.fromhex("ab12cd34ef5678900a0b0c0d0e0f101112131415")


class OdbcError(Exception):
    """Shaped like pyodbc.Error: (SQLSTATE, decorated message)."""

    def __init__(self, state, text):
        super().__init__(state, "[%s] [FreeTDS][SQL Server]%s (SQLExecDirectW)" % (state, text))


class LateError:
    """An error the server sends after the statement's first result."""

    def __init__(self, error):
        self.error = error


class FakeConnection:
    def __init__(self, answers):
        self.answers = answers  # [(statement fragment, (columns, rows) | Exception | LateError)]
        self.executed = []  # [(statement, parameters)]
        self.closed = False

    def cursor(self):
        return FakeCursor(self)

    def close(self):
        self.closed = True


class FakeCursor:
    def __init__(self, connection):
        self.connection = connection
        self.description = None
        self.rows = []
        self.late_error = None

    def execute(self, statement, *parameters):
        self.connection.executed.append((statement, parameters))
        for fragment, answer in self.connection.answers:
            if fragment in statement:
                if isinstance(answer, Exception):
                    raise answer
                if isinstance(answer, LateError):
                    self.late_error = answer.error
                    return self
                columns, rows = answer
                self.description = [(column, None, None, None, None, None, True) for column in columns]
                self.rows = list(rows)
                return self
        return self

    def fetchall(self):
        return self.rows

    def nextset(self):
        self.description = None
        if self.late_error is not None:
            error, self.late_error = self.late_error, None
            raise error
        return False

    def close(self):
        pass


def backup_options(statement):
    return set(option.strip() for option in re.search(r"\bWITH (.*?);", statement).group(1).split(","))


class BackupDatabaseTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def run_mode(self, mode, payload, answers, config=CONFIG):
        connection = FakeConnection(answers)
        connected_with = []

        def connect(config):
            connected_with.append(config)
            return connection

        with mock.patch.object(backup_database, "connect", connect):
            run = run_in_process(backup_database, mode, config, payload, self.folder.name)
        self.assertEqual(run.exit_code, 0 if run.result["success"] is True else 1)
        if connected_with:
            self.assertEqual(connected_with[0], config)
            self.assertTrue(connection.closed)
        return run.result, connection.executed

    def backup_payload(self, **changes):
        payload = {
            "databaseName": HOSTILE_NAME,
            "backupDirectory": "/srv/backups/",
            "backupFileName": "Sales__FULL.bak",
            "useCompression": False,
            "backupType": "Full",
        }
        payload.update(changes)
        return payload

    def assert_only_parameters(self, executed, *values):
        for statement, _ in executed:
            for value in values:
                self.assertNotIn(value, statement)
            self.assertNotIn("DROP", statement)

    # --- backup ---------------------------------------------------------

    def test_backup_sends_name_and_path_only_as_parameters(self):
        result, executed = self.run_mode("backup", self.backup_payload(), [])

        path = "/srv/backups/Sales__FULL.bak"
        self.assertEqual(
            result,
            {
                "success": True,
                "message": "SQL Server Full backup tamamlandi: %s" % path,
                "backupFilePath": path,
                "bakTdeThumbprint": "",
                "bakTdeCheckError": "RESTORE FILELISTONLY sonucunda TDEThumbprint kolonu yok.",
            },
        )
        self.assertEqual(len(executed), 2)
        (backup_statement, backup_parameters), (file_list_statement, file_list_parameters) = executed
        self.assertIn("BACKUP DATABASE @db TO DISK = @path", backup_statement)
        self.assertEqual(backup_parameters, (HOSTILE_NAME, path))
        self.assertIn("RESTORE FILELISTONLY FROM DISK = @path", file_list_statement)
        self.assertEqual(file_list_parameters, (path,))
        self.assert_only_parameters(executed, HOSTILE_NAME, path)

    def test_backup_options_follow_the_request(self):
        cases = [
            (False, "Full", {"FORMAT", "INIT"}),
            (True, "Full", {"FORMAT", "INIT", "COMPRESSION"}),
            (False, "Diff", {"DIFFERENTIAL", "FORMAT", "INIT"}),
            (True, "Diff", {"DIFFERENTIAL", "FORMAT", "INIT", "COMPRESSION"}),
            ("true", "Full", {"FORMAT", "INIT", "COMPRESSION"}),
        ]
        for compression, backup_type, options in cases:
            with self.subTest(compression=compression, backup_type=backup_type):
                result, executed = self.run_mode(
                    "backup", self.backup_payload(useCompression=compression, backupType=backup_type), []
                )
                self.assertIs(result["success"], True)
                self.assertEqual(backup_options(executed[0][0]), options)

    def test_backup_file_path_follows_the_folder_style(self):
        cases = [
            ("/srv/backups", "/srv/backups/Sales_.bak"),
            ("\\\\nas\\yedek\\sql\\", "\\\\nas\\yedek\\sql\\Sales_.bak"),
            ("D:\\Backup", "D:\\Backup\\Sales_.bak"),
            ("", "/srv/fallback/Sales_.bak"),  # the config's folder when the plan gives none
        ]
        for directory, path in cases:
            with self.subTest(directory=directory):
                result, executed = self.run_mode(
                    "backup", self.backup_payload(backupDirectory=directory, backupFileName="Sales_.bak"), []
                )
                self.assertEqual(result["backupFilePath"], path)
                self.assertEqual(executed[0][1][1], path)

    def test_backup_reads_the_tde_thumbprint_of_the_new_file(self):
        columns = ["LogicalName", "PhysicalName", "Type", "TDEThumbprint"]
        cases = [
            (
                "encrypted",
                (columns, [("Sales", "/d/Sales.mdf", "D", THUMBPRINT), ("Sales_log", "/d/Sales.ldf", "L", None)]),
                THUMBPRINT.hex().upper(),
                "",
            ),
            ("not encrypted", (columns, [("Sales", "/d/Sales.mdf", "D", None)]), "", ""),
            (
                "header unreadable",
                OdbcError(
                    "42000", "Cannot open backup device '/srv/x'. Operating system error 5(Access is denied.). (3201)"
                ),
                "",
                "Cannot open backup device '/srv/x'. Operating system error 5(Access is denied.). (3201)",
            ),
        ]
        for name, answer, thumbprint, check_error in cases:
            with self.subTest(name):
                result, _ = self.run_mode("backup", self.backup_payload(), [("RESTORE FILELISTONLY", answer)])
                self.assertIs(result["success"], True)
                self.assertEqual(result["bakTdeThumbprint"], thumbprint)
                self.assertEqual(result["bakTdeCheckError"], check_error)

    def test_backup_failure_carries_the_server_text(self):
        denied = "Cannot open backup device '/srv/backups/Sales__FULL.bak'. Operating system error 5(Access is denied.). (3201)"
        cases = [
            ("raised by execute", OdbcError("42000", denied)),
            ("raised after the first messages", LateError(OdbcError("42000", denied))),
        ]
        for name, answer in cases:
            with self.subTest(name):
                result, executed = self.run_mode("backup", self.backup_payload(), [("BACKUP DATABASE", answer)])
                self.assertEqual(
                    result,
                    {
                        "success": False,
                        "message": "SQL Server backup basarisiz (%s): %s" % (HOSTILE_NAME, denied),
                        "backupFilePath": "",
                        "bakTdeThumbprint": "",
                        "bakTdeCheckError": "",
                    },
                )
                self.assertEqual(len(executed), 1)  # no header check of a file that was not written

    def test_joined_server_messages_are_kept_without_driver_tags(self):
        error = OdbcError("42000", "Database 'Sales' does not exist. (911)")
        error.args = (
            "42000",
            "[42000] [FreeTDS][SQL Server]Database 'Sales' does not exist. (911) (SQLExecDirectW); "
            "[42000] [FreeTDS][SQL Server]BACKUP DATABASE is terminating abnormally. (3013)",
        )
        result, _ = self.run_mode("backup", self.backup_payload(), [("BACKUP DATABASE", error)])

        self.assertTrue(
            result["message"].endswith(
                ": Database 'Sales' does not exist. (911) | BACKUP DATABASE is terminating abnormally. (3013)"
            ),
            result["message"],
        )

    def test_backup_request_gaps_are_refused_before_connecting(self):
        cases = [
            ("no database", {"databaseName": " "}, "Veritabani adi bos."),
            ("no file name", {"backupFileName": ""}, "SQL backup dosya adi bos."),
        ]
        for name, changes, message in cases:
            with self.subTest(name):
                result, executed = self.run_mode("backup", self.backup_payload(**changes), [])
                self.assertEqual((result["success"], result["message"]), (False, message))
                self.assertEqual(executed, [])
        config = dict(CONFIG, backupOutputDir="")
        result, _ = self.run_mode("backup", self.backup_payload(backupDirectory=""), [], config=config)
        self.assertEqual(result["message"], "SQL backup klasoru belirtilmedi.")

    # --- tdeStatus ------------------------------------------------------

    def test_tde_status(self):
        columns = ["encryption_state", "encryptor_thumbprint", "name"]
        encrypted = {
            "success": True,
            "tdeSupported": True,
            "tdeError": "",
            "tdeIsEncrypted": True,
            "tdeThumbprint": THUMBPRINT.hex().upper(),
            "tdeCertName": "TdeSertifika",
        }
        plain = {
            "success": True,
            "tdeSupported": True,
            "tdeError": "",
            "tdeIsEncrypted": False,
            "tdeThumbprint": "",
            "tdeCertName": "",
        }
        cases = [
            ("encrypted", (columns, [(3, THUMBPRINT, "TdeSertifika")]), encrypted),
            ("encryption in progress", (columns, [(2, THUMBPRINT, "TdeSertifika")]), encrypted),
            ("key but not encrypted", (columns, [(1, THUMBPRINT, "TdeSertifika")]), plain),
            ("no key", (columns, []), plain),
            (
                "no VIEW SERVER STATE",
                OdbcError(
                    "42000", "VIEW SERVER STATE permission was denied on object 'server', database 'master'. (300)"
                ),
                {
                    "success": True,
                    "tdeSupported": False,
                    "tdeError": "VIEW SERVER STATE permission was denied on object 'server', database 'master'. (300)",
                    "tdeIsEncrypted": False,
                    "tdeThumbprint": "",
                    "tdeCertName": "",
                },
            ),
        ]
        for name, answer, expected in cases:
            with self.subTest(name):
                result, executed = self.run_mode(
                    "tdeStatus",
                    {"databaseName": HOSTILE_NAME},
                    [("DB_ID(?)", (["id"], [(7,)])), ("dm_database_encryption_keys", answer)],
                )
                self.assertEqual({key: result[key] for key in expected}, expected)
                self.assertTrue(result["message"])
                self.assertEqual([parameters for _, parameters in executed], [(HOSTILE_NAME,), (HOSTILE_NAME,)])
                self.assert_only_parameters(executed, HOSTILE_NAME)

    def test_tde_status_of_an_unknown_database_fails(self):
        result, executed = self.run_mode("tdeStatus", {"databaseName": "Yok"}, [("DB_ID(?)", (["id"], [(None,)]))])

        self.assertEqual((result["success"], result["message"]), (False, "Veritabani bulunamadi: Yok"))
        self.assertEqual(len(executed), 1)

    # --- listDatabases and test -----------------------------------------

    def test_list_databases_gives_online_user_databases_by_name(self):
        rows = [
            ("zeta", 0, None),
            ("master", 0, None),
            ("MODEL", 0, None),
            ("msdb", 0, None),
            ("tempdb", 0, None),
            ("Alpha", 0, None),
            ("offline_db", 6, None),
            ("restoring_db", 1, None),
            ("Alpha_snapshot", 0, 5),
            ("beta", 0, None),
        ]
        result, _ = self.run_mode(
            "listDatabases", {}, [("sys.databases", (["name", "state", "source_database_id"], rows))]
        )

        self.assertEqual(result["databases"], ["Alpha", "beta", "zeta"])
        self.assertIs(result["success"], True)

    def test_connection_failure_is_the_result_for_every_mode(self):
        login_failed = OdbcError("28000", "Login failed for user 'yedek'. (18456)")
        for mode in ("test", "backup", "tdeStatus", "listDatabases"):
            with self.subTest(mode):

                def refuse(config):
                    raise login_failed

                with mock.patch.object(backup_database, "connect", refuse):
                    run = run_in_process(backup_database, mode, CONFIG, self.backup_payload(), self.folder.name)
                self.assertEqual(run.exit_code, 1)
                self.assertEqual(
                    run.result["message"], "SQL Server baglantisi kurulamadi: Login failed for user 'yedek'. (18456)"
                )
                self.assertNotIn(CONFIG["password"], run.result["message"])

    def test_test_mode_reports_the_server_version(self):
        result, executed = self.run_mode("test", {}, [("ProductVersion", (["v"], [("16.0.4135.4",)]))])

        self.assertEqual(result, {"success": True, "message": "SQL Server baglantisi basarili (surum 16.0.4135.4)."})
        self.assertEqual(len(executed), 1)


class ConnectTest(unittest.TestCase):
    def test_driver_choice_prefers_microsoft_newest(self):
        cases = [
            (["FreeTDS"], "FreeTDS"),
            (["FreeTDS", "ODBC Driver 17 for SQL Server"], "ODBC Driver 17 for SQL Server"),
            (
                ["ODBC Driver 9 for SQL Server", "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"],
                "ODBC Driver 18 for SQL Server",
            ),
            (["PostgreSQL Unicode", "freetds"], "freetds"),
            (["PostgreSQL Unicode"], None),
        ]
        for drivers, expected in cases:
            with self.subTest(drivers=drivers):
                self.assertEqual(backup_database.choose_driver(drivers), expected)

    def test_connection_string_braces_values_and_requires_encryption(self):
        # Values are braced so that they cannot add attributes. The login is
        # always encrypted, and FreeTDS keeps to TDS 7.4 instead of retrying
        # with older versions that send the password in clear; the server's
        # certificate is not verified (servers use self-generated ones).
        config = {"server": "db01,1444", "userName": "yedek", "password": "p;DATABASE=x}"}
        cases = [
            (
                "FreeTDS",
                "DRIVER={FreeTDS};SERVER={db01};PORT={1444};ClientCharset={UTF-8};TDS_Version={7.4};"
                "Encryption={require};UID={yedek};PWD={p;DATABASE=x}};",
            ),
            (
                "ODBC Driver 18 for SQL Server",
                "DRIVER={ODBC Driver 18 for SQL Server};SERVER={db01,1444};Encrypt={yes};"
                "TrustServerCertificate={yes};UID={yedek};PWD={p;DATABASE=x}}};",
            ),
        ]
        for driver, expected in cases:
            with self.subTest(driver):
                self.assertEqual(backup_database.build_connection_string(config, driver), expected)

    def test_connect_opens_an_autocommit_connection_with_the_chosen_driver(self):
        # BACKUP DATABASE is refused inside a transaction.
        calls = []
        fake_pyodbc = types.SimpleNamespace(
            drivers=lambda: ["FreeTDS"],
            connect=lambda *arguments, **options: calls.append((arguments, options)) or "connection",
        )
        with mock.patch.dict(sys.modules, {"pyodbc": fake_pyodbc}):
            self.assertEqual(backup_database.connect(CONFIG), "connection")
            fake_pyodbc.drivers = lambda: []
            with self.assertRaisesRegex(backup_database.ScriptError, "^SQL Server icin ODBC surucusu bulunamadi"):
                backup_database.connect(CONFIG)

        self.assertEqual(
            calls,
            [((backup_database.build_connection_string(CONFIG, "FreeTDS"),), {"autocommit": True, "timeout": 30})],
        )

    def test_freetds_refuses_a_value_it_cannot_quote(self):
        with self.assertRaisesRegex(backup_database.ScriptError, "FreeTDS"):
            backup_database.build_connection_string({"server": "db", "userName": "u", "password": "a};b"}, "FreeTDS")


class PreloginWithoutEncryption:
    """A loopback server that answers every PRELOGIN with "encryption not
    supported", as a server (or a machine in the middle) that would take the
    login in clear does, and records the type of every packet it gets.
    Packets after the answer are recorded and the connection is closed."""

    PRELOGIN = 0x12
    LOGIN7 = 0x10  # carries the password
    OLD_LOGIN = 0x02  # TDS 4.2 and 5.0: the password in clear
    ENCRYPT_NOT_SUP = 0x02

    def __init__(self):
        self.packet_types = []
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        self.server.close()
        self.thread.join()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                self.answer(connection)

    def answer(self, connection):
        connection.settimeout(10)
        try:
            while True:
                header = self.read_exactly(connection, 8)
                if header is None:
                    return
                packet_type, _, length = struct.unpack(">BBH", header[:4])
                self.packet_types.append(packet_type)
                if packet_type != self.PRELOGIN or self.read_exactly(connection, length - 8) is None:
                    return
                connection.sendall(self.prelogin_answer())
        except OSError:
            return

    @staticmethod
    def read_exactly(connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def prelogin_answer(self):
        # Options VERSION (0) and ENCRYPTION (1), the terminator, their data.
        version = struct.pack(">IH", 0x0F000000, 0)  # 15.0, build 0
        encryption = bytes([self.ENCRYPT_NOT_SUP])
        table_size = 2 * 5 + 1
        options = struct.pack(">BHH", 0, table_size, len(version))
        options += struct.pack(">BHH", 1, table_size + len(version), len(encryption)) + b"\xff"
        body = options + version + encryption
        return struct.pack(">BBHHBB", 0x04, 0x01, 8 + len(body), 0, 1, 0) + body


def freetds_installed():
    completed = subprocess.run(
        [PYTHON, "-c", "import pyodbc; print('\\n'.join(pyodbc.drivers()))"], capture_output=True, text=True
    )
    return completed.returncode == 0 and backup_database.choose_driver(completed.stdout.splitlines()) == "FreeTDS"


class EncryptedLoginTest(unittest.TestCase):
    def test_freetds_sends_no_login_to_a_server_without_encryption(self):
        if not freetds_installed():
            self.skipTest("the script would not connect through FreeTDS here (needs python3-pyodbc and tdsodbc)")
        listener = PreloginWithoutEncryption()
        self.addCleanup(listener.close)
        config = dict(CONFIG, server="127.0.0.1,%d" % listener.port)

        with tempfile.TemporaryDirectory() as folder:
            run = run_script("BackupDatabase", "test", config, {}, folder)

        self.assertEqual(run.exit_code, 1, run.stderr)
        self.assertIs(run.result["success"], False)
        self.assertTrue(run.result["message"].startswith("SQL Server baglantisi kurulamadi: "), run.result["message"])
        self.assertIn(PreloginWithoutEncryption.PRELOGIN, listener.packet_types)
        self.assertNotIn(PreloginWithoutEncryption.LOGIN7, listener.packet_types)
        self.assertNotIn(PreloginWithoutEncryption.OLD_LOGIN, listener.packet_types)


class WithoutPyodbcTest(unittest.TestCase):
    def test_missing_pyodbc_is_reported_in_the_result(self):
        with tempfile.TemporaryDirectory() as folder:
            hidden = os.path.join(folder, "hide")
            os.mkdir(hidden)
            with open(os.path.join(hidden, "pyodbc.py"), "w") as stream:
                stream.write("raise ImportError('pyodbc is hidden by the test')\n")
            arguments, paths = contract_arguments("test", folder)
            write_request(paths["config"], CONFIG)
            write_request(paths["payload"], {})

            completed = subprocess.run(
                [PYTHON, os.path.join(SQL_DIR, "BackupDatabase.py")] + arguments,
                env=dict(os.environ, PYTHONPATH=hidden),
                capture_output=True,
                check=False,
            )

            self.assertEqual(completed.returncode, 1, completed.stderr)
            with open(paths["result"], encoding="utf-8") as stream:
                self.assertEqual(
                    stream.read(), '{"success": false, "message": "pyodbc bulunamadi: python3-pyodbc paketini kurun."}'
                )


if __name__ == "__main__":
    unittest.main()
