"""The command line and result files shared by all scripts (sql/script_contract.py)."""

import contextlib
import io
import os
import tempfile
import unittest

from script_support import load_script, read_result, write_request

contract = load_script("script_contract")


def echo(config, payload):
    return {"success": True, "message": "%s|%s" % (config.get("server"), payload.get("name")), "seen": True}


def broken(config, payload):
    raise RuntimeError("kaput")


MODES = {"echo": (echo, {"seen": False, "names": []}), "broken": (broken, {"seen": False})}


class ScriptContractTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.config = os.path.join(self.folder.name, "config.json")
        self.payload = os.path.join(self.folder.name, "payload.json")
        self.result = os.path.join(self.folder.name, "result.json")

    def arguments(self, mode):
        return ["-Mode", mode, "-ConfigPath", self.config, "-PayloadPath", self.payload, "-ResultPath", self.result]

    def test_reads_engine_files_and_writes_ascii_json(self):
        write_request(self.config, {"server": "Sunucu\u015f"})
        write_request(self.payload, {"name": "\u00c7al\u0131\u015fma"})

        exit_code = contract.run(self.arguments("echo"), MODES)

        self.assertEqual(exit_code, contract.EXIT_SUCCESS)
        with open(self.result, "rb") as stream:
            raw = stream.read()
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"))
        raw.decode("ascii")  # non-ASCII travels as \u escapes
        self.assertEqual(
            read_result(self.result),
            {"success": True, "message": "Sunucu\u015f|\u00c7al\u0131\u015fma", "seen": True, "names": []},
        )
        # The config holds a password: it must not outlive its reading (a killed run leaves it otherwise).
        self.assertFalse(os.path.exists(self.config))
        self.assertTrue(os.path.exists(self.payload))

    def test_parameter_names_ignore_case_and_missing_files_read_as_empty(self):
        exit_code = contract.run(["-mode", "echo", "-RESULTPATH", self.result], MODES)

        self.assertEqual(exit_code, contract.EXIT_SUCCESS)
        self.assertEqual(read_result(self.result)["message"], "None|None")

    def test_failures_are_reported_in_the_result_with_the_mode_keys(self):
        cases = [
            ("unknown mode", "yedekle", "{}", "Bilinmeyen mod: yedekle", {}),
            (
                "config not an object",
                "echo",
                "[1, 2]",
                "Ayar dosyasi bir JSON nesnesi degil: ",
                {"seen": False, "names": []},
            ),
            ("config not JSON", "echo", "{oops", "Ayar dosyasi okunamadi: ", {"seen": False, "names": []}),
            ("handler raises", "broken", "{}", "Beklenmeyen hata: RuntimeError: kaput", {"seen": False}),
        ]
        for name, mode, config_text, message, keys in cases:
            with self.subTest(name):
                with open(self.config, "w", encoding="utf-8") as stream:
                    stream.write(config_text)
                write_request(self.payload, {})

                exit_code = contract.run(self.arguments(mode), MODES)

                self.assertEqual(exit_code, contract.EXIT_FAILURE)
                result = read_result(self.result)
                self.assertIs(result["success"], False)
                self.assertTrue(result["message"].startswith(message), result["message"])
                self.assertEqual({key: result[key] for key in keys}, keys)

    def test_missing_payload_file_names_the_file(self):
        write_request(self.config, {})
        exit_code = contract.run(self.arguments("echo"), MODES)

        self.assertEqual(exit_code, contract.EXIT_FAILURE)
        self.assertIn("Istek dosyasi okunamadi: %s" % self.payload, read_result(self.result)["message"])

    def test_unusable_command_line_writes_nothing(self):
        cases = [
            ("no result path", ["-Mode", "echo"]),
            ("no mode", ["-ResultPath", self.result]),
            ("unknown argument", ["-Mode", "echo", "-ResultPath", self.result, "-Verbose", "1"]),
            ("value missing", ["-Mode", "echo", "-ResultPath"]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                errors = io.StringIO()
                with contextlib.redirect_stderr(errors):
                    self.assertEqual(contract.run(arguments, MODES), contract.EXIT_USAGE)
                self.assertFalse(os.path.exists(self.result))
                self.assertIn("usage: -Mode MODE", errors.getvalue())

    def test_unwritable_result_gives_its_own_exit_code(self):
        missing_folder = os.path.join(self.folder.name, "missing", "result.json")
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            exit_code = contract.run(["-Mode", "echo", "-ResultPath", missing_folder], MODES)

        self.assertEqual(exit_code, contract.EXIT_NO_RESULT)
        self.assertIn(missing_folder, errors.getvalue())


if __name__ == "__main__":
    unittest.main()
