"""Shared body of the stand-in backup scripts.

Behaves as the test asks through STROVIK_FAKE_SCRIPT (JSON):
  exitCode         exit code (default 0)
  result           JSON value written as the result file
  resultText       raw text written as the result file instead
  writeBackupFile  write payload backupDirectory/backupFileName first and
                   report it as backupFilePath unless the result names one
  backupFileAgeSeconds  date the written file back by this many seconds, as
                   a file server whose clock lags does
  copyFile         copy payload sourcePath to destinationPath first, as the
                   copy script does
  byMode           {mode: scenario or [scenarios]} instead of the above, for a
                   run of several scripts: each run takes its mode's scenario,
                   from a list the next one in turn (the last one repeats)
and records what it received in the file named by STROVIK_FAKE_RECORD:
arguments, the config and payload files (parsed, raw form checks, modes).
Every run also appends {"mode", "payload"} as one line to that name + ".runs".
"""

import json
import os
import shutil
import stat
import sys
import time


def _arguments(argv):
    values = {}
    for index in range(1, len(argv) - 1, 2):
        values[argv[index]] = argv[index + 1]
    return values


def _file_facts(path):
    with open(path, "rb") as handle:
        raw = handle.read()
    return {
        "path": path,
        "mode": stat.S_IMODE(os.stat(path).st_mode),
        "bom": raw.startswith(b"\xef\xbb\xbf"),
        "ascii": all(byte < 128 for byte in raw[3:]),
        "value": json.loads(raw.decode("utf-8-sig")),
    }


def _scenario_of_run(scenario, mode, record_path):
    by_mode = scenario.get("byMode")
    if by_mode is None:
        return scenario
    steps = by_mode.get(mode, {})
    if isinstance(steps, dict):
        return steps
    counts_path = (record_path or "/nonexistent") + ".steps"
    counts = {}
    if record_path and os.path.exists(counts_path):
        with open(counts_path, encoding="utf-8") as handle:
            counts = json.load(handle)
    taken = counts.get(mode, 0)
    counts[mode] = taken + 1
    if record_path:
        with open(counts_path, "w", encoding="utf-8") as handle:
            json.dump(counts, handle)
    return steps[min(taken, len(steps) - 1)]


def main():
    args = _arguments(sys.argv)
    record_path = os.environ.get("STROVIK_FAKE_RECORD")
    mode = args.get("-Mode", "")
    scenario = _scenario_of_run(json.loads(os.environ.get("STROVIK_FAKE_SCRIPT", "{}")), mode, record_path)
    config = _file_facts(args["-ConfigPath"])
    payload = _file_facts(args["-PayloadPath"])

    if record_path:
        with open(record_path + ".runs", "a", encoding="utf-8") as handle:
            handle.write(json.dumps({"mode": mode, "payload": payload["value"]}) + "\n")
        run_dir = os.path.dirname(args["-ConfigPath"])
        record = {
            "script": os.path.basename(sys.argv[0]),
            "argv": sys.argv,
            "runDir": run_dir,
            "runDirMode": stat.S_IMODE(os.stat(run_dir).st_mode),
            "config": config,
            "payload": payload,
            "resultPath": args["-ResultPath"],
        }
        with open(record_path, "w", encoding="utf-8") as handle:
            json.dump(record, handle)

    result = scenario.get("result")
    if scenario.get("copyFile"):
        shutil.copyfile(payload["value"]["sourcePath"], payload["value"]["destinationPath"])
    if scenario.get("writeBackupFile"):
        target = os.path.join(payload["value"]["backupDirectory"], payload["value"]["backupFileName"])
        with open(target, "wb") as handle:
            handle.write(b"backup of " + payload["value"].get("databaseName", "").encode("utf-8"))
        if "backupFileAgeSeconds" in scenario:
            written = time.time() - scenario["backupFileAgeSeconds"]
            os.utime(target, (written, written))
        if isinstance(result, dict) and "backupFilePath" not in result:
            result["backupFilePath"] = target

    if "resultText" in scenario:
        with open(args["-ResultPath"], "wb") as handle:
            handle.write(scenario["resultText"].encode("utf-8"))
    elif "result" in scenario:
        with open(args["-ResultPath"], "w", encoding="utf-8") as handle:
            json.dump(result, handle)
    sys.exit(int(scenario.get("exitCode", 0)))
