#!/usr/bin/python3
"""Readable copy of a backup file that the upload could not read.

Mode "copy": payload sourcePath, destinationPath; result backupFilePath.
Linux has no mandatory file locks, so a plain copy that keeps the file's
times is the readable copy; where the source cannot be read the result says
why.
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True  # nothing is written beside the programs

import script_contract  # noqa: E402
from script_contract import ScriptError, text  # noqa: E402


def copy(config, payload):
    del config  # this mode has none
    source = text(payload, "sourcePath")
    destination = text(payload, "destinationPath")
    if not source.strip():
        raise ScriptError("Kaynak dosya yolu bos.")
    if not destination.strip():
        raise ScriptError("Hedef dosya yolu bos.")
    if not os.path.exists(source):
        raise ScriptError("Kaynak dosya bulunamadi: %s" % source)
    if not os.path.isfile(source):
        raise ScriptError("Kaynak bir dosya degil: %s" % source)
    try:
        folder = os.path.dirname(destination)
        if folder:
            os.makedirs(folder, exist_ok=True)
        shutil.copy2(source, destination)
    except OSError as error:
        raise ScriptError(
            "Dosya kopyalanamadi: %s -> %s: %s" % (source, destination, error.strerror or error)
        ) from None
    return {"success": True, "message": "Okunabilir kopya olusturuldu: %s" % destination, "backupFilePath": destination}


MODES = {"copy": (copy, {"backupFilePath": ""})}


def main(argv):
    return script_contract.run(argv, MODES)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
