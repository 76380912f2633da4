"""sql/BackupFirebird.py against a real Firebird server and real gbak.

Needs the server of scripts/firebird-test-server.sh (CTest fixture
firebird_server) and read access to its SYSDBA password file.
"""

import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from script_support import run_script

HOST = os.environ.get("FIREBIRD_TEST_HOST", "127.0.0.1")
PORT = int(os.environ.get("FIREBIRD_TEST_PORT", "3050"))
PASSWORD_FILE = os.environ.get("FIREBIRD_TEST_PASSWORD_FILE", "/etc/firebird/3.0/SYSDBA.password")
ISQL = shutil.which("isql-fb") or "/usr/bin/isql-fb"
GBAK = shutil.which("gbak") or "/usr/bin/gbak"

ROWS = [(1, "Merkez \u015eube \u00c7al\u0131\u015fan\u0131"), (2, "ikinci kay\u0131t")]


def read_sysdba_password():
    with open(PASSWORD_FILE, encoding="utf-8") as stream:
        match = re.search(r'^ISC_PASSWORD="?([^"\n]*)"?\s*$', stream.read(), re.MULTILINE)
    if not match:
        raise RuntimeError("no ISC_PASSWORD line in %s" % PASSWORD_FILE)
    return match.group(1)


def server_is_listening():
    try:
        with socket.create_connection((HOST, PORT), timeout=2):
            return True
    except OSError:
        return False


def make_firebird_folder(path):
    """A folder the server (user firebird) can create databases in."""
    os.makedirs(path, exist_ok=True)
    try:
        account = pwd.getpwnam("firebird")
        os.chown(path, account.pw_uid, account.pw_gid)
    except (KeyError, PermissionError):
        os.chmod(path, 0o777)
    return path


class FirebirdTools:
    """isql-fb and gbak with the credentials in their environment."""

    def __init__(self, password):
        self.password = password

    def environment(self, credentials):
        environment = {key: value for key, value in os.environ.items() if key not in ("ISC_USER", "ISC_PASSWORD")}
        if credentials:
            environment.update(ISC_USER="SYSDBA", ISC_PASSWORD=self.password)
        return environment

    def run(self, arguments, credentials=True, stdin_text=None):
        completed = subprocess.run(
            arguments, input=stdin_text, capture_output=True, text=True, env=self.environment(credentials), check=False
        )
        if completed.returncode != 0:
            raise AssertionError("%s failed: %s %s" % (arguments[0], completed.stdout, completed.stderr))
        return completed.stdout

    def create_database(self, reference, credentials=True):
        statements = ["CREATE DATABASE '%s' DEFAULT CHARACTER SET UTF8;" % reference]
        statements.append("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60));")
        statements += ["INSERT INTO ITEMS VALUES (%d, '%s');" % row for row in ROWS]
        statements.append("COMMIT;")
        self.run([ISQL, "-q", "-ch", "UTF8"], credentials, "\n".join(statements) + "\n")

    def rows(self, reference, credentials=True):
        output = self.run(
            [ISQL, "-q", "-ch", "UTF8", reference],
            credentials,
            "SET LIST ON;\nSELECT ID, NAME FROM ITEMS ORDER BY ID;\n",
        )
        values = re.findall(r"^ID\s+(\d+)\s*\nNAME\s+(.*?)\s*$", output, re.MULTILINE)
        return [(int(identifier), name) for identifier, name in values]

    def restore(self, backup_path, reference, credentials=True):
        self.run([GBAK, "-c", backup_path, reference], credentials)


class FirebirdBackupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not server_is_listening():
            raise RuntimeError(
                "no Firebird server on %s:%d; start it with scripts/firebird-test-server.sh start" % (HOST, PORT)
            )
        cls.password = read_sysdba_password()
        cls.tools = FirebirdTools(cls.password)
        cls.folder = tempfile.mkdtemp(prefix="strovik-fb-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        os.chmod(cls.folder, 0o711)  # the server reaches its folders inside
        cls.server_folder = make_firebird_folder(os.path.join(cls.folder, "server"))
        cls.database = os.path.join(cls.server_folder, "SALES.FDB")
        cls.tools.create_database("%s/%d:%s" % (HOST, PORT, cls.database))
        # Created and read without a server: embedded access of this process.
        cls.local_database = os.path.join(cls.folder, "yerel", "MUHASEBE.FDB")
        os.makedirs(os.path.dirname(cls.local_database))
        cls.tools.create_database(cls.local_database, credentials=False)

    def config(self, **changes):
        config = {
            "server": HOST,
            "port": PORT,
            "userName": "SYSDBA",
            "password": self.password,
            "gbackPath": "",
            "backupOutputDir": "",
        }
        config.update(changes)
        return config

    def run_mode(self, mode, config, payload=None):
        work = tempfile.mkdtemp(dir=self.folder)
        run = run_script("BackupFirebird", mode, config, payload or {}, work)
        self.assertIsNotNone(run.result, run.stderr)
        self.assertEqual(run.exit_code, 0 if run.result["success"] is True else 1)
        self.assertNotIn(self.password, json.dumps(run.result))
        return run.result

    def test_backup_through_the_server_restores_with_its_rows(self):
        backup_folder = os.path.join(self.folder, "yedek \u00e7\u0131kt\u0131")
        backup_path = os.path.join(backup_folder, "SALES_.fbk")
        os.makedirs(backup_folder)
        with open(backup_path, "wb") as stream:
            stream.write(b"left by an earlier run")  # the same name every run: gbak must overwrite it

        result = self.run_mode(
            "backup",
            self.config(),
            {"databasePath": self.database, "backupDirectory": backup_folder, "backupFileName": "SALES_.fbk"},
        )

        self.assertEqual(
            result,
            {"success": True, "message": "Firebird backup tamamlandi: %s" % backup_path, "backupFilePath": backup_path},
        )
        restored = os.path.join(make_firebird_folder(os.path.join(self.folder, "restored-server")), "RESTORED.FDB")
        reference = "%s/%d:%s" % (HOST, PORT, restored)
        self.tools.restore(backup_path, reference)
        self.assertEqual(self.tools.rows(reference), ROWS)

    def test_backup_of_a_local_file_needs_no_server_or_credentials(self):
        backup_folder = os.path.join(self.folder, "local-out")
        # An empty plan folder falls back to the Firebird settings' folder.
        result = self.run_mode(
            "backup",
            self.config(server="", port=0, userName="", password="", backupOutputDir=backup_folder),
            {"databasePath": self.local_database, "backupDirectory": "", "backupFileName": "MUHASEBE_.fbk"},
        )

        backup_path = os.path.join(backup_folder, "MUHASEBE_.fbk")
        self.assertEqual(result["backupFilePath"], backup_path)
        self.assertIs(result["success"], True)
        restored = os.path.join(self.folder, "yerel", "RESTORED.FDB")
        self.tools.restore(backup_path, restored, credentials=False)
        self.assertEqual(self.tools.rows(restored, credentials=False), ROWS)

    def test_backup_failures_carry_the_reason(self):
        missing = os.path.join(self.server_folder, "YOK.FDB")
        cases = [
            (
                "wrong password",
                self.config(password="yanlis-parola"),
                self.database,
                [
                    "Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:",
                    "user name and password are not defined",
                ],
            ),
            (
                "missing database",
                self.config(),
                missing,
                ["Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:", 'I/O error during "open"', missing],
            ),
            (
                "missing gbak",
                self.config(gbackPath="/nonexistent/bin/gbak"),
                self.database,
                ["gbak bulunamadi: /nonexistent/bin/gbak"],
            ),
            ("no database path", self.config(), " ", ["Firebird veritabani yolu bos."]),
        ]
        for name, config, database, fragments in cases:
            with self.subTest(name):
                backup_folder = tempfile.mkdtemp(dir=self.folder)
                result = self.run_mode(
                    "backup",
                    config,
                    {"databasePath": database, "backupDirectory": backup_folder, "backupFileName": "X_.fbk"},
                )
                self.assertIs(result["success"], False)
                self.assertEqual(result["backupFilePath"], "")
                self.assertTrue(result["message"].startswith(fragments[0]), result["message"])
                for fragment in fragments[1:]:
                    self.assertIn(fragment, result["message"])

    def test_test_mode(self):
        cases = [
            (
                "valid credentials",
                self.config(),
                True,
                ["Firebird baglantisi basarili (%s/%d). Server version: " % (HOST, PORT)],
            ),
            (
                "wrong password",
                self.config(password="yanlis-parola"),
                False,
                ["Firebird sunucusuna baglanilamadi: ", "user name and password are not defined"],
            ),
            (
                "no server listening",
                self.config(port=1),
                False,
                ["Firebird sunucusuna baglanilamadi: ", "Unable to complete network request"],
            ),
            (
                "local file access",
                self.config(server=""),
                True,
                ["gbak hazir: ", "kullanici adi ve parola denetlenmez"],
            ),
            (
                "missing gbak",
                self.config(gbackPath="/nonexistent/bin/gbak"),
                False,
                ["gbak bulunamadi: /nonexistent/bin/gbak"],
            ),
        ]
        for name, config, success, fragments in cases:
            with self.subTest(name):
                result = self.run_mode("test", config)
                self.assertEqual(result["success"], success, result["message"])
                self.assertTrue(result["message"].startswith(fragments[0]), result["message"])
                for fragment in fragments[1:]:
                    self.assertIn(fragment, result["message"])


RECORDING_GBAK = """#!{python}
import json, os, sys
with open({record!r}, "w") as stream:
    json.dump({{"argv": sys.argv, "user": os.environ.get("ISC_USER"), "password": os.environ.get("ISC_PASSWORD")}}, stream)
with open(sys.argv[-1], "wb") as stream:
    stream.write(b"fbk")
"""


class GbakCommandLineTest(unittest.TestCase):
    """What gbak is given, seen through a recording stand-in (no server needed)."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.record = os.path.join(self.folder.name, "gbak-call.json")
        self.gbak = os.path.join(self.folder.name, "gbak")
        with open(self.gbak, "w") as stream:
            stream.write(RECORDING_GBAK.format(python=sys.executable, record=self.record))
        os.chmod(self.gbak, 0o755)

    def backup(self, config, env=None):
        config = dict({"port": 3050, "gbackPath": self.gbak, "backupOutputDir": ""}, **config)
        payload = {"databasePath": "/data/SALES.FDB", "backupDirectory": self.folder.name, "backupFileName": "S_.fbk"}
        run = run_script("BackupFirebird", "backup", config, payload, self.folder.name, env=env)
        self.assertIs(run.result["success"], True, run.result["message"])
        with open(self.record) as stream:
            return json.load(stream)

    def test_password_travels_in_the_environment_only(self):
        call = self.backup({"server": "db.example", "userName": "SYSDBA", "password": "Gizli-Parola"})

        self.assertEqual(
            call["argv"][1:], ["-b", "db.example/3050:/data/SALES.FDB", os.path.join(self.folder.name, "S_.fbk")]
        )
        self.assertFalse(any("Gizli-Parola" in argument for argument in call["argv"]))
        self.assertEqual((call["user"], call["password"]), ("SYSDBA", "Gizli-Parola"))

    def test_credentials_of_the_caller_do_not_stand_in_for_empty_ones(self):
        call = self.backup(
            {"server": "", "userName": "", "password": ""},
            env=dict(os.environ, ISC_USER="root", ISC_PASSWORD="disaridan"),
        )

        self.assertEqual(call["argv"][2], "/data/SALES.FDB")  # a local file: no server part
        self.assertEqual((call["user"], call["password"]), (None, None))


if __name__ == "__main__":
    unittest.main()
