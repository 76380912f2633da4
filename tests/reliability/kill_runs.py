#!/usr/bin/python3
"""Kills the backup service with SIGKILL in the middle of its runs and checks
what it leaves behind.

One configuration directory with a folder plan and a Firebird plan (when a
Firebird server answers on 127.0.0.1:3050) runs against the Drive emulator
program. Each round changes some source files, starts StrovikService (the
service loop), waits for the stage the round aims at (upload, retention,
production and the store writes, in turn) and kills it a seeded moment into
that stage, and then checks:

  - every store loads: `Strovik --status --json` answers 0 with both plans,
    and the plain JSON stores of the configuration directory parse;
  - the next sweep (`StrovikService --once`) runs every plan to success;
  - Drive holds no two items of one name in one folder, and the folder plan's
    files on Drive match the source by MD5;
  - no file outside the plan's folders was touched (a sentinel tree beside
    them, compared by content and modification time).

kill_runs.py --bin DIR [--kills N] [--seed S] [--work DIR] [--markdown]
Exit code 0 when every round passed, 1 when a check failed, 2 when the
harness could not run.
"""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

FOLDER_MIME = "application/vnd.google-apps.folder"
FOLDER_PLAN_ID = "{6A1F2C3D-1111-4A5B-8C9D-0E1F2A3B4C01}"
FIREBIRD_PLAN_ID = "{6A1F2C3D-2222-4A5B-8C9D-0E1F2A3B4C02}"
PASSWORD_FILE = "/etc/firebird/3.0/SYSDBA.password"
MIB = 1024 * 1024

# Where a run was when it was killed, from the log lines it wrote: the
# plan that was running and the last line of that plan.
def stage_of(lines, producing):
    """producing: the service had a child process (the task program, gbak)."""
    plan, last = None, None
    for line in lines:
        if "Backup plani calistiriliyor:" in line:
            plan, last = ("firebird" if FIREBIRD_PLAN_ID in line else "folder"), None
        elif plan and "[" in line:
            last = line
    if plan is None:
        return "start"
    if producing:
        return "production"
    if plan == "folder":
        # The folder plan scans, hashes and sends file by file.
        return "upload"
    if last is None:
        # The database plan cleans up old backups before gbak starts.
        return "retention"
    if "temizlendi" in last or "retention" in last.lower() or "silindi" in last:
        return "retention"
    if "upload denemesi" in last:
        return "upload"
    # After the database's upload: revision keeping, the activity and plan
    # files, or the pause after the sweep (the log does not tell them apart).
    return "store writes or after the run"


# The moments aimed at, one per round in turn: a moment drawn over the whole
# run lands mostly where the run spends its time (gbak, the sweep's end) and
# hardly ever in the short stages between. Each aim is a condition on the
# log (and on the service's children) and the longest extra wait after it.
def aim_reached(aim, lines, producing):
    def started(plan_id):
        return any("Backup plani calistiriliyor:" in line and plan_id in line for line in lines)

    if aim == "upload":
        return started(FOLDER_PLAN_ID)
    if aim == "retention":
        return started(FIREBIRD_PLAN_ID)
    if aim == "production":
        return started(FIREBIRD_PLAN_ID) and producing
    # "store writes": the database's upload is under way or done.
    return started(FIREBIRD_PLAN_ID) and any("upload denemesi" in line for line in lines)


AIMS = {"upload": 0.3, "retention": 0.02, "production": 0.5, "store writes": 0.3}


class HarnessError(Exception):
    """The harness itself could not run (as opposed to a failed check)."""


def log(message):
    print(message, file=sys.stderr, flush=True)


def has_children(pid):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            return True
    return False


def write_random(path, size, rng):
    with open(path, "wb") as f:
        remaining = size
        while remaining > 0:
            chunk = min(remaining, MIB)
            f.write(rng.randbytes(chunk))
            remaining -= chunk


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def snapshot(root):
    """Every file under root: relative path -> (content hash, mtime in ns)."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                content = hashlib.sha256(f.read()).hexdigest()
            result[os.path.relpath(path, root)] = (content, os.stat(path).st_mtime_ns)
    return result


class Emulator:
    def __init__(self, binary, data_dir, work):
        self.secret = "kill-runs-secret"
        self.out_path = os.path.join(work, "emulator.out")
        env = dict(os.environ, DRIVE_EMULATOR_CLIENT_SECRET=self.secret)
        self.process = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:0", "--data", data_dir, "--client-id", "strovik-kill"],
            stdout=open(self.out_path, "w"), stderr=open(os.path.join(work, "emulator.err"), "w"), env=env)
        values = {}
        for _ in range(200):
            values = self._values()
            if "refresh_token" in values:
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if "url" not in values or "refresh_token" not in values:
            self.stop()
            raise HarnessError("Drive emulatoru baslamadi")
        self.url = values["url"].rstrip("/")
        self.access = values["access_token"]
        self.refresh = values["refresh_token"]

    def _values(self):
        values = {}
        with open(self.out_path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values.setdefault(key, value)
        return values

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def fresh_token(self):
        body = urllib.parse.urlencode({"grant_type": "refresh_token", "refresh_token": self.refresh,
                                       "client_id": "strovik-kill", "client_secret": self.secret}).encode()
        with urllib.request.urlopen(self.url + "/token", data=body, timeout=30) as answer:
            return json.load(answer)["access_token"]

    def children(self, token, parent):
        items, page = [], None
        while True:
            query = {"q": "'%s' in parents and trashed = false" % parent, "pageSize": "1000",
                     "fields": "nextPageToken,files(id,name,mimeType,md5Checksum)"}
            if page:
                query["pageToken"] = page
            request = urllib.request.Request(self.url + "/drive/v3/files?" + urllib.parse.urlencode(query),
                                             headers={"Authorization": "Bearer " + token})
            with urllib.request.urlopen(request, timeout=30) as answer:
                body = json.load(answer)
            items += body.get("files", [])
            page = body.get("nextPageToken")
            if not page:
                return items

    def tree(self):
        """Every item under My Drive: list of (folder path, item)."""
        token = self.fresh_token()
        result, pending = [], [("", "root")]
        while pending:
            path, parent = pending.pop()
            for item in self.children(token, parent):
                result.append((path, item))
                if item["mimeType"] == FOLDER_MIME:
                    pending.append((path + "/" + item["name"], item["id"]))
        return result


def firebird_password():
    try:
        with open(PASSWORD_FILE) as f:
            for line in f:
                if line.startswith("ISC_PASSWORD="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        return None
    return None


def firebird_unavailable_reason(source_root):
    """None when the Firebird plan can run; otherwise why it is left out."""
    for tool in ("isql-fb", "gbak"):
        if shutil.which(tool) is None:
            return "%s bulunamadi" % tool
    if firebird_password() is None:
        return "SYSDBA parolasi okunamadi (%s)" % PASSWORD_FILE
    script = os.path.join(source_root, "scripts", "firebird-test-server.sh")
    started = subprocess.run([script, "start"], capture_output=True, text=True)
    if started.returncode != 0:
        return "Firebird sunucusu baslamadi: " + started.stderr.strip()
    return None


def isql(sql, password):
    env = dict(os.environ, LC_ALL="C.UTF-8", ISC_USER="SYSDBA", ISC_PASSWORD=password)
    done = subprocess.run(["isql-fb", "-q"], input=sql, capture_output=True, text=True, env=env)
    if done.returncode != 0 or "Statement failed" in done.stdout + done.stderr:
        raise HarnessError("isql-fb: " + (done.stderr or done.stdout).strip())


class Harness:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.work = args.work
        self.config = os.path.join(self.work, "config")
        self.source = os.path.join(self.work, "Kaynak")
        self.backup_dir = os.path.join(self.work, "firebird-yedek")
        self.temp = os.path.join(self.work, "tmp")
        self.firebird_dir = os.path.join(self.work, "firebird")
        self.sentinel = os.path.join(self.work, "komsu")
        self.rng = random.Random(args.seed)
        self.firebird = False
        self.emulator = None
        self.password = None
        self.failures = []
        self.stages = collections.Counter()
        self.survived = 0
        self.run_seconds = 0.0

    # ---- set-up ---------------------------------------------------------
    def setup(self):
        for path in (self.config, self.source, self.temp, self.sentinel):
            os.makedirs(path, exist_ok=True)
        self.emulator = Emulator(os.path.join(self.bin, "drive-emulator"), os.path.join(self.work, "drive"),
                                 self.work)
        reason = None if self.args.no_firebird else firebird_unavailable_reason(self.args.source_root)
        if self.args.no_firebird:
            reason = "--no-firebird verildi"
        if reason:
            print("UYARI: Firebird plani calistirilmiyor: %s" % reason, flush=True)
        else:
            self.setup_firebird()
        self.write_config()
        self.seed_source()
        self.seed_sentinel()
        self.sentinel_before = snapshot(self.sentinel)

    def setup_firebird(self):
        self.password = firebird_password()
        # The server runs as user firebird: it passes through the work folder
        # and owns the folder of its database.
        os.chmod(self.work, 0o711)
        os.makedirs(self.firebird_dir, mode=0o770, exist_ok=True)
        try:
            shutil.chown(self.firebird_dir, "firebird", "firebird")
        except (LookupError, PermissionError):
            pass
        self.fdb = os.path.join(self.firebird_dir, "ERP.FDB")
        rows = "\n".join("INSERT INTO STOK VALUES ('K-%05d', %d, '%s');" % (i, i, "x" * 200)
                         for i in range(self.args.firebird_rows))
        isql("CREATE DATABASE '127.0.0.1/3050:%s' DEFAULT CHARACTER SET UTF8;\n"
             "CREATE TABLE STOK (KOD VARCHAR(20), ADET INTEGER, ACIKLAMA VARCHAR(400));\n%s\nCOMMIT;\n"
             % (self.fdb, rows), self.password)
        self.firebird = True

    def write_config(self):
        lines = ["[Google]", "ClientID=strovik-kill", "ClientSecret=" + self.emulator.secret,
                 "AccountName=kill", "DriveApiUrl=" + self.emulator.url,
                 "OAuthTokenUrl=" + self.emulator.url + "/token",
                 "OAuthAuthUrl=" + self.emulator.url + "/o/oauth2/v2/auth",
                 "[Drive]", "KeepWeeklyRevisions=4", "KeepMonthlyRevisions=12"]
        if self.firebird:
            lines += ["[FirebirdBackup]", "Enabled=1", "Server=127.0.0.1", "Port=3050", "UserName=SYSDBA",
                      "Password=" + self.password, "BackupOutputDir=" + self.backup_dir]
        with open(os.path.join(self.config, "config.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(self.config, "syc.dat"), "w") as f:
            f.write("AccessToken=%s\nRefreshToken=%s\n" % (self.emulator.access, self.emulator.refresh))

    def plans(self):
        """The plan definitions, never run: each start of the service runs them at once."""
        plans = [{"ID": FOLDER_PLAN_ID, "Name": "Kaynak klasoru", "Enabled": True, "AutoRun": True,
                  "BackupType": "folder", "SourceFolder": self.source, "DriveSubFolder": "Kaynak",
                  "ScheduleType": "periodic", "IntervalMinutes": 600, "RunOnServiceStart": True}]
        if self.firebird:
            plans.append({"ID": FIREBIRD_PLAN_ID, "Name": "ERP veritabani", "Enabled": True, "AutoRun": True,
                          "BackupType": "firebird", "DatabaseName": self.fdb, "DriveSubFolder": "ERP",
                          "ScheduleType": "periodic", "IntervalMinutes": 600, "RunOnServiceStart": True,
                          "LocalBackupRetentionDays": 7, "CleanupFailedFiles": True,
                          "FailedFileRetentionHours": 1, "TempDirectory": self.backup_dir})
        return plans

    def write_plans(self):
        # Written plain: the programs protect the file in place when they read it.
        with open(os.path.join(self.config, "backupplans.json"), "w") as f:
            json.dump(self.plans(), f)

    def seed_source(self):
        os.makedirs(os.path.join(self.source, "alt", "derin"), exist_ok=True)
        for i in range(self.args.files):
            folder = self.source if i % 3 == 0 else os.path.join(self.source, "alt" if i % 3 == 1 else "alt/derin")
            write_random(os.path.join(folder, "dosya%02d.bin" % i), self.args.file_mib * MIB, self.rng)
        with open(os.path.join(self.source, "notlar.txt"), "w") as f:
            f.write("Kira sozlesmesi, Istanbul\n")

    def seed_sentinel(self):
        # Beside the plan's folders, with names that share their prefixes.
        os.makedirs(os.path.join(self.sentinel, "ic"), exist_ok=True)
        for name in ("a.txt", "ic/b.bin", "ERP_20200101_000000.fbk", "x.failed.fbk"):
            write_random(os.path.join(self.sentinel, name), 4096, self.rng)
        old = time.time() - 90 * 86400
        os.utime(os.path.join(self.sentinel, "ERP_20200101_000000.fbk"), (old, old))
        os.utime(os.path.join(self.sentinel, "x.failed.fbk"), (old, old))
        for sibling in ("Kaynak-eski", "firebird-yedek.bak"):
            path = os.path.join(self.work, sibling)
            os.makedirs(path, exist_ok=True)
            write_random(os.path.join(path, "dokunma.bin"), 2048, self.rng)
        self.sibling_before = {s: snapshot(os.path.join(self.work, s)) for s in ("Kaynak-eski", "firebird-yedek.bak")}

    def change_source(self, rng):
        """Some files change between kills, as they would between runs."""
        files = sorted(os.path.join(d, n) for d, _, ns in os.walk(self.source) for n in ns if n.endswith(".bin"))
        for path in rng.sample(files, min(2, len(files))):
            write_random(path, self.args.file_mib * MIB, rng)
        with open(os.path.join(self.source, "notlar.txt"), "a") as f:
            f.write("satir %d\n" % rng.randrange(1 << 30))
        if self.firebird:
            isql("CONNECT '127.0.0.1/3050:%s';\nINSERT INTO STOK VALUES ('Y-%d', 1, 'yeni');\nCOMMIT;\n"
                 % (self.fdb, rng.randrange(1 << 30)), self.password)
            # Old local backups and old failed files give retention work in every run.
            os.makedirs(self.backup_dir, exist_ok=True)
            old = time.time() - 30 * 86400
            for name in ("ERP_20200101_000000.fbk", "ERP_20200101_000000.failed.fbk"):
                path = os.path.join(self.backup_dir, name)
                with open(path, "wb") as f:
                    f.write(b"eski yedek")
                os.utime(path, (old, old))

    # ---- programs -------------------------------------------------------
    def env(self):
        return dict(os.environ, STROVIK_CONFIG_DIR=self.config, TMPDIR=self.temp,
                    STROVIK_TEST_SWEEP_INTERVAL_MS="200", LC_ALL=os.environ.get("LC_ALL", "C.UTF-8"))

    def run(self, args, timeout=600):
        return subprocess.run([os.path.join(self.bin, args[0])] + args[1:], capture_output=True, text=True,
                              env=self.env(), timeout=timeout)

    def log_text(self):
        try:
            with open(os.path.join(self.config, "log.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def once(self):
        self.write_plans()
        return self.run(["StrovikService", "--once"])

    def measure(self):
        """The length of one run of both plans, clean, over the current data."""
        self.change_source(random.Random(self.args.seed - 1))
        started = time.monotonic()
        done = self.once()
        self.run_seconds = time.monotonic() - started
        if done.returncode != 0 or not self.all_succeeded():
            raise HarnessError("temiz calistirma basarisiz: %s %s" % (done.stdout, done.stderr))

    def status(self):
        done = self.run(["Strovik", "--status", "--json"], timeout=120)
        try:
            document = json.loads(done.stdout)
        except ValueError:
            document = None
        return done.returncode, document, done.stderr

    def all_succeeded(self):
        code, document, _ = self.status()
        if code != 0 or document is None:
            return False
        plans = document.get("plans", [])
        return len(plans) == len(self.plans()) and all(p["lastRun"] and not p["failed"] for p in plans)

    # ---- one round ------------------------------------------------------
    def kill_round(self, index):
        rng = random.Random(self.args.seed * 100003 + index)
        self.change_source(rng)
        self.write_plans()
        aims = list(AIMS) if self.firebird else ["upload"]
        aim = aims[index % len(aims)]
        log_before = self.log_text()
        started = time.monotonic()
        service = subprocess.Popen([os.path.join(self.bin, "StrovikService")], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=self.env(), start_new_session=True)
        # Wait for the aimed stage (at most a clean run's length twice), then a seeded moment into it.
        deadline = started + self.run_seconds * 2 + 5
        while time.monotonic() < deadline:
            lines = self.log_text()[len(log_before):].splitlines()
            if aim_reached(aim, lines, has_children(service.pid)):
                break
            time.sleep(0.01)
        time.sleep(rng.uniform(0.0, AIMS[aim]))
        delay = time.monotonic() - started
        # The whole process group, as systemd kills the service's control
        # group: the task program or gbak dies with it.
        os.killpg(service.pid, signal.SIGSTOP)
        stage = stage_of(self.log_text()[len(log_before):].splitlines(), has_children(service.pid))
        os.killpg(service.pid, signal.SIGKILL)
        service.wait()
        self.stages[stage] += 1
        problems = self.check_after_kill()
        label = "kill %d (%.2f s, %s)" % (index + 1, delay, stage)
        if problems:
            self.failures.append((label, problems))
            log("HATA %s: %s" % (label, "; ".join(problems)))
        else:
            self.survived += 1
            log("tamam %s" % label)

    def check_after_kill(self):
        problems = []
        code, document, err = self.status()
        if code != 0 or document is None:
            problems.append("durum okunamadi (cikis %d): %s" % (code, err.strip()))
        elif len(document.get("plans", [])) != len(self.plans()):
            problems.append("plan dosyasinda %d plan var" % len(document.get("plans", [])))
        problems += self.check_plain_stores()
        done = self.once()
        problems += [p for p in self.check_plain_stores() if p not in problems]
        if done.returncode != 0:
            problems.append("sonraki tarama cikis %d: %s" % (done.returncode, done.stderr.strip()))
        code, document, err = self.status()
        if document is None:
            problems.append("tarama sonrasi durum okunamadi: " + err.strip())
        else:
            for plan in document.get("plans", []):
                if not plan["lastRun"] or plan["failed"]:
                    problems.append("plan basarisiz: %s: %s" % (plan["name"], plan["lastMessage"]))
        problems += self.check_drive()
        problems += self.check_untouched()
        return problems

    def check_plain_stores(self):
        problems = []
        for folder, _, names in os.walk(self.config):
            for name in names:
                path = os.path.join(folder, name)
                if name.endswith(".corrupt") or ".corrupt" in name:
                    problems.append("kenara ayrilmis dosya: " + os.path.relpath(path, self.config))
                if not name.endswith(".json"):
                    continue
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8-sig", "replace")
                if text.lstrip().startswith(("{", "[")):
                    try:
                        json.loads(text)
                    except ValueError as e:
                        problems.append("%s okunamadi: %s" % (os.path.relpath(path, self.config), e))
        return problems

    def check_drive(self):
        problems = []
        tree = self.emulator.tree()
        seen = collections.Counter((path, item["name"]) for path, item in tree)
        for (path, name), count in sorted(seen.items()):
            if count > 1:
                problems.append("Drive'da %d kez: %s/%s" % (count, path, name))
        on_drive = {(path, item["name"]): item.get("md5Checksum") for path, item in tree
                    if item["mimeType"] != FOLDER_MIME}
        folder_roots = {path for path, item in tree if item["mimeType"] == FOLDER_MIME and item["name"] == "Kaynak"}
        if len(folder_roots) != 1:
            problems.append("klasor planinin Drive klasoru %d kez" % len(folder_roots))
            return problems
        base = next(iter(folder_roots)) + "/Kaynak"
        for folder, _, names in os.walk(self.source):
            for name in names:
                relative = os.path.relpath(folder, self.source)
                drive_folder = base if relative == "." else base + "/" + relative
                key = (drive_folder, name)
                if key not in on_drive:
                    problems.append("Drive'da yok: %s/%s" % key)
                elif on_drive[key] != md5_of(os.path.join(folder, name)):
                    problems.append("Drive'daki icerik farkli: %s/%s" % key)
        return problems

    def check_untouched(self):
        problems = []
        if snapshot(self.sentinel) != self.sentinel_before:
            problems.append("komsu dosyalara dokunulmus")
        for sibling, before in self.sibling_before.items():
            if snapshot(os.path.join(self.work, sibling)) != before:
                problems.append("komsu klasore dokunulmus: " + sibling)
        return problems

    # ---- report ---------------------------------------------------------
    def markdown(self):
        plans = "a folder plan and a Firebird plan" if self.firebird else "a folder plan (Firebird unavailable)"
        out = ["## Killed runs", "",
               "`StrovikService` ran %s against the Drive emulator and was killed with SIGKILL %d times "
               "(seed %d), each round aiming in turn at the upload, the retention, the production and the "
               "store writes and killing a seeded moment into the stage (a clean run: %.1f s; %d files of "
               "%d MiB, two of them rewritten before each kill). The stage below is the one the log and "
               "the service's children showed at the kill." % (
                   plans, self.args.kills, self.args.seed, self.run_seconds, self.args.files,
                   self.args.file_mib), "",
               "| Figure | Value |", "|---|---|",
               "| Kills survived | %d of %d |" % (self.survived, self.args.kills)]
        for stage in ("start", "production", "retention", "upload", "store writes or after the run"):
            if self.stages[stage]:
                out.append("| Killed in %s | %d |" % (stage, self.stages[stage]))
        out += ["", "Checked after every kill: `Strovik --status --json` loads the plans and every plain JSON "
                "store of the configuration directory parses, nothing was set aside as corrupt, the next "
                "`StrovikService --once` runs every plan to success, Drive holds no duplicate name in any "
                "folder and the folder plan's files match the source by MD5, and the sentinel files beside "
                "the plan's folders are unchanged in content and modification time."]
        if self.failures:
            out += ["", "Failed rounds:"] + ["- %s: %s" % (label, "; ".join(p)) for label, p in self.failures]
        return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of StrovikService, Strovik and drive-emulator")
    parser.add_argument("--kills", type=int, default=int(os.environ.get("KILL_COUNT", "50")))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("KILL_SEED", "1")))
    parser.add_argument("--files", type=int, default=6)
    parser.add_argument("--file-mib", type=int, default=3)
    parser.add_argument("--firebird-rows", type=int, default=20000)
    parser.add_argument("--no-firebird", action="store_true")
    parser.add_argument("--work", help="work folder (kept); default: a temporary folder, removed on success")
    parser.add_argument("--markdown", action="store_true", help="print the result as a Markdown section")
    parser.add_argument("--source-root", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    args = parser.parse_args()
    keep = args.work is not None
    if not keep:
        args.work = tempfile.mkdtemp(prefix="strovik-kill.")
    os.makedirs(args.work, exist_ok=True)
    harness = Harness(args)
    try:
        harness.setup()
        harness.measure()
        log("temiz calistirma: %.2f s" % harness.run_seconds)
        for index in range(args.kills):
            harness.kill_round(index)
    except HarnessError as e:
        log("Calistirilamadi: %s (klasor: %s)" % (e, args.work))
        return 2
    finally:
        if harness.emulator:
            harness.emulator.stop()
    if args.markdown:
        print(harness.markdown())
    else:
        print("Oldurme: %d / %d atlatildi; asamalar: %s" % (harness.survived, args.kills, dict(harness.stages)))
    if harness.failures:
        log("Klasor birakildi: " + args.work)
        return 1
    if not keep:
        shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
