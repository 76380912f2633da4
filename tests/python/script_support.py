"""Helpers for the tests of the scripts in sql/: request files as the engine
writes them, runs through the real command line, result files as read back."""

import importlib
import json
import os
import subprocess
import sys

SQL_DIR = os.path.abspath(
    os.environ.get("STROVIK_SQL_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "sql")
)
# The program starts the scripts with Debian's interpreter, which sees python3-pyodbc.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def write_request(path, value):
    """UTF-8 with byte-order mark, non-ASCII as \\u escapes: the engine's form."""
    with open(path, "wb") as stream:
        stream.write(b"\xef\xbb\xbf" + json.dumps(value, ensure_ascii=True).encode("ascii"))


def read_result(path):
    """The result object; fails the test unless it is a UTF-8 JSON object."""
    with open(path, "rb") as stream:
        data = stream.read()
    value = json.loads(data.decode("utf-8"))
    if not isinstance(value, dict):
        raise AssertionError("result is not a JSON object: %r" % value)
    return value


def contract_arguments(mode, folder):
    paths = {name: os.path.join(folder, "%s.json" % name) for name in ("config", "payload", "result")}
    arguments = [
        "-Mode",
        mode,
        "-ConfigPath",
        paths["config"],
        "-PayloadPath",
        paths["payload"],
        "-ResultPath",
        paths["result"],
    ]
    return arguments, paths


class ScriptRun:
    def __init__(self, exit_code, result, stderr=""):
        self.exit_code = exit_code
        self.result = result
        self.stderr = stderr


def run_script(script, mode, config, payload, folder, env=None):
    """Runs sql/<script>.py as the engine does and returns its exit code and result."""
    arguments, paths = contract_arguments(mode, folder)
    write_request(paths["config"], config)
    write_request(paths["payload"], payload)
    if os.path.exists(paths["result"]):
        os.remove(paths["result"])
    completed = subprocess.run(
        [PYTHON, os.path.join(SQL_DIR, script + ".py")] + arguments,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        env=env,
        check=False,
    )
    result = read_result(paths["result"]) if os.path.exists(paths["result"]) else None
    return ScriptRun(completed.returncode, result, completed.stderr)


def run_in_process(module, mode, config, payload, folder):
    """Runs a loaded script's main() with request files, for tests that patch it."""
    arguments, paths = contract_arguments(mode, folder)
    write_request(paths["config"], config)
    write_request(paths["payload"], payload)
    exit_code = module.main(arguments)
    return ScriptRun(exit_code, read_result(paths["result"]) if os.path.exists(paths["result"]) else None)


def load_script(name):
    """Imports sql/<name>.py as a module (its shared helper beside it)."""
    if SQL_DIR not in sys.path:
        sys.path.insert(0, SQL_DIR)
    return importlib.import_module(name)
