"""Command line and result files shared by the backup scripts.

The engine starts a script as
    python3 Script.py -Mode M -ConfigPath C -PayloadPath P -ResultPath R
with C and P holding one JSON object each (UTF-8, possibly with a byte-order
mark). The script answers with one JSON object in R; the exit code only
matters to the engine when R is missing.
"""

import json
import os
import sys

EXIT_SUCCESS = 0
EXIT_FAILURE = 1  # the result file says why
EXIT_USAGE = 2  # unusable command line, no result file
EXIT_NO_RESULT = 3  # the result file could not be written

_PARAMETERS = {"mode": "Mode", "configpath": "ConfigPath", "payloadpath": "PayloadPath", "resultpath": "ResultPath"}


class ScriptError(Exception):
    """A failure whose text goes to the result's message as it stands."""


def parse_arguments(argv):
    """-Name value pairs; names without regard to case, as PowerShell takes them."""
    values = {}
    index = 0
    while index < len(argv):
        name = argv[index]
        key = name[1:].lower() if name.startswith("-") else ""
        if key not in _PARAMETERS:
            raise ValueError("unknown argument: %s" % name)
        if index + 1 >= len(argv):
            raise ValueError("missing value for %s" % name)
        values[_PARAMETERS[key]] = argv[index + 1]
        index += 2
    for required in ("Mode", "ResultPath"):
        if not values.get(required):
            raise ValueError("missing -%s" % required)
    return values


def read_json_object(path, what):
    """The object in a config or payload file; no path means the empty object."""
    if not path:
        return {}
    try:
        with open(path, "r", encoding="utf-8-sig") as stream:
            value = json.load(stream)
    except (OSError, ValueError) as error:
        raise ScriptError("%s okunamadi: %s: %s" % (what, path, error)) from None
    if not isinstance(value, dict):
        raise ScriptError("%s bir JSON nesnesi degil: %s" % (what, path))
    return value


def read_secret_json_object(path, what):
    """As read_json_object for a file that holds a password in clear: the
    file goes as soon as it is read, so that a run killed halfway does not
    leave the password behind."""
    try:
        return read_json_object(path, what)
    finally:
        if path:
            try:
                os.remove(path)
            except OSError:
                pass


def text(source, key):
    """A text member; absent or null reads as empty, numbers as their text."""
    value = source.get(key)
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def flag(source, key):
    value = source.get(key)
    if isinstance(value, bool):
        return value
    return str(value).strip().lower() == "true"


def write_result(path, result):
    # Pure ASCII (non-ASCII as \u escapes) is valid UTF-8 and reads the same
    # whether or not the reader expects a byte-order mark.
    with open(path, "w", encoding="utf-8", newline="\n") as stream:
        stream.write(json.dumps(result, ensure_ascii=True))


def run(argv, modes):
    """Runs one mode and writes its result; returns the exit code.

    modes maps a mode name to (handler, result keys with their empty values).
    A handler takes (config, payload) and returns the result members; a
    ScriptError becomes success false with its text. Every result of a mode
    carries all of that mode's keys.
    """
    try:
        arguments = parse_arguments(argv)
    except ValueError as error:
        sys.stderr.write("%s\nusage: -Mode MODE -ConfigPath FILE -PayloadPath FILE -ResultPath FILE\n" % error)
        return EXIT_USAGE

    mode = arguments["Mode"]
    handler, defaults = modes.get(mode, (None, {}))
    result = {"success": False, "message": ""}
    result.update(defaults)
    try:
        if handler is None:
            raise ScriptError("Bilinmeyen mod: %s" % mode)
        config = read_secret_json_object(arguments.get("ConfigPath"), "Ayar dosyasi")
        payload = read_json_object(arguments.get("PayloadPath"), "Istek dosyasi")
        result.update(handler(config, payload))
    except ScriptError as error:
        result["success"] = False
        result["message"] = str(error)
    except Exception as error:  # the engine must get a result whatever happens
        result["success"] = False
        result["message"] = "Beklenmeyen hata: %s: %s" % (type(error).__name__, error)

    try:
        write_result(arguments["ResultPath"], result)
    except OSError as error:
        sys.stderr.write("cannot write the result file %s: %s\n" % (arguments["ResultPath"], error))
        return EXIT_NO_RESULT
    return EXIT_SUCCESS if result["success"] is True else EXIT_FAILURE
