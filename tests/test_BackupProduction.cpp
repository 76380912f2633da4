// Backup production: the names and folders of backup files, decided by the
// clock handed in, and the check that a produced file is this run's own,
// against the stand-in task program of tests/fakes.

#include "engine/uBackupProduction.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace strovik {
namespace {

using nlohmann::json;

using test::ErrorOf;

// Sets just the three fields that every plan here needs. The rest keep the defaults of
// TBackupPlan, so a test that wants differential backups has to switch them on itself. An empty
// directory is allowed and makes the production take the folder from the settings.
TBackupPlan DatabasePlan(const char* backupType, const std::string& database, const std::string& directory) {
    TBackupPlan plan;
    plan.BackupType = backupType;
    plan.DatabaseName = database;
    plan.TempDirectory = directory;
    return plan;
}

TBackupPlan SqlPlan(const std::string& database, const std::string& directory) {
    return DatabasePlan("sql", database, directory);
}

// For Firebird the DatabaseName field carries the full path of the database file. The backup's
// name is cut out of that path.
TBackupPlan FirebirdPlan(const std::string& databaseFile, const std::string& directory) {
    return DatabasePlan("firebird", databaseFile, directory);
}

// Adds nothing to the shared fixture and serves to give these tests a suite name of their own.
// They only build names and payloads, so none of them sets up a script answer.
class BackupProductionNaming : public test::TCloudBackupFixture {};

TEST_F(BackupProductionNaming, DifferentialPlansAlternateFullAndDiffByTheInterval) {
    // Read once, so that all rows are offsets from one instant. The boundary rows depend on the
    // production seeing that same instant: one second more would turn the row of 57 minutes and 59
    // seconds into a full backup.
    const TDateTime now = FClock.Now();
    const struct {
        const char* Name;
        bool Differential;
        // Time of the last full backup; 0 stands for never, which forces a full one. A time later
        // than the clock does the same, so a clock that was set back cannot hold up full backups.
        TDateTime LastFull;
        // A plan that is not differential gets a single underscore and no suffix, while a
        // differential one gets _FULL or _DIFF after that underscore.
        const char* FileName;
        const char* Kind;
    } cases[] = {
        {"not differential", false, platform::IncMinute(now, -5), "Sales_.bak", "Full"},
        {"never a full backup", true, 0, "Sales__FULL.bak", "Full"},
        // A 60-minute period has two minutes of slack for the sweep's timing.
        {"57 minutes after the full one", true, platform::IncMinute(now, -57), "Sales__DIFF.bak", "Diff"},
        {"58 minutes after the full one", true, platform::IncMinute(now, -58), "Sales__FULL.bak", "Full"},
        {"57 minutes and 59 seconds", true, platform::IncSecond(now, -(57 * 60 + 59)), "Sales__DIFF.bak",
         "Diff"},
        {"a full backup in the future", true, platform::IncMinute(now, 60), "Sales__FULL.bak", "Full"},
    };
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackupPlan plan = SqlPlan("Sales", "");
        plan.EnableDifferential = c.Differential;
        // With the two minutes of slack a full backup is due from 58 minutes on. The row one
        // second short of that shows that elapsed time is not rounded up to the next minute.
        plan.FullBackupIntervalMinutes = 60;
        plan.LastFullBackupAt = c.LastFull;
        const auto payload = production.BuildSqlPayloadJson(plan);
        EXPECT_EQ(payload["backupFileName"], c.FileName);
        EXPECT_EQ(payload["backupType"], c.Kind);
        // The payload and the file name come from separate calls that each work out the kind. They
        // have to agree, or a differential backup could land in a file named as a full one.
        EXPECT_EQ(production.BuildBackupFileName(plan), c.FileName);
        // The local folder falls back to the SQL Server settings, trimmed.
        EXPECT_EQ(payload["backupDirectory"], "/srv/backups");
    }
}

TEST_F(BackupProductionNaming, TheKindFollowsTheClockAsItMoves) {
    TBackupPlan plan = SqlPlan("Sales", "");
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 60;
    // Zero minutes have passed since the full backup, so the first name asked for is a
    // differential one.
    plan.LastFullBackupAt = FClock.Now();
    TScriptRunner runner = Runner();
    const TBackupProduction production = Production(runner);

    EXPECT_EQ(production.BuildBackupFileName(plan), "Sales__DIFF.bak");
    // Advance takes milliseconds: 57 * 60 * 1000 is 57 minutes, still one short of the 58 at which
    // a full backup is due.
    FClock.Advance(57 * 60 * 1000);
    EXPECT_EQ(production.BuildSqlPayloadJson(plan)["backupType"], "Diff");
    // One more minute makes 58, and the same plan and the same production now answer Full. The
    // kind is therefore worked out at each call and not kept from construction or from an earlier
    // call.
    FClock.Advance(60 * 1000);
    EXPECT_EQ(production.BuildBackupFileName(plan), "Sales__FULL.bak");
    EXPECT_EQ(production.BuildSqlPayloadJson(plan)["backupType"], "Full");
}

TEST_F(BackupProductionNaming, ADailyFullPeriodGivesAFullBackupEveryDay) {
    // Started a little earlier than yesterday: the sweep found it sooner, or
    // the plan before it in the sweep was quicker.
    const struct {
        // The slack is larger for a longer period: a daily one of 1440 minutes allows 60, against
        // 2 for an hourly one. So 1380 minutes (23 hours) already gives a full backup and 1379
        // still gives a differential one.
        int MinutesSinceFull;
        const char* FileName;
    } cases[] = {
        {24 * 60, "Sales__FULL.bak"},     {24 * 60 - 7, "Sales__FULL.bak"}, {23 * 60, "Sales__FULL.bak"},
        {23 * 60 - 1, "Sales__DIFF.bak"}, {12 * 60, "Sales__DIFF.bak"},
    };
    TScriptRunner runner = Runner();
    const TBackupProduction production = Production(runner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MinutesSinceFull);
        TBackupPlan plan = SqlPlan("Sales", "");
        plan.EnableDifferential = true;
        plan.FullBackupIntervalMinutes = 24 * 60;
        plan.LastFullBackupAt = platform::IncMinute(FClock.Now(), -c.MinutesSinceFull);
        EXPECT_EQ(production.BuildBackupFileName(plan), c.FileName);
    }
}

TEST_F(BackupProductionNaming, FirebirdBackupsAreNeverSuffixed) {
    TBackupPlan plan = FirebirdPlan("/data/Muhasebe 2024.fdb", "  /var/fb  ");
    // Differential is on and the last full backup is one minute old, which would give a SQL plan
    // the _DIFF suffix. The Firebird name must ignore all of it.
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 60;
    plan.LastFullBackupAt = platform::IncMinute(FClock.Now(), -1);
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    // The folder and the .fdb extension are dropped, the space becomes an underscore, and the
    // closing underscore and .fbk are added. The payload below still carries the database path
    // unchanged, but the backup folder without its surrounding blanks.
    EXPECT_EQ(production.BuildBackupFileName(plan), "Muhasebe_2024_.fbk");
    EXPECT_EQ(production.BuildFirebirdPayloadJson(plan),
              nlohmann::ordered_json({{"databasePath", "/data/Muhasebe 2024.fdb"},
                                      {"backupDirectory", "/var/fb"},
                                      {"backupFileName", "Muhasebe_2024_.fbk"}}));
}

class BackupProduction : public test::TCloudBackupFixture {};

TEST_F(BackupProduction, AcceptsOnlyAFileWrittenByThisRun) {
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const std::string old = platform::JoinPath(dir, "Old_.bak");
    test::WriteText(old, "from yesterday");
    ASSERT_TRUE(platform::SetFileLastWriteTime(old, platform::IncMinute(platform::Now(), -24 * 60)));
    // The file this run should replace, left a moment ago by an earlier run.
    const std::string recent = platform::JoinPath(dir, "Sales_.bak");
    // This file's time is practically now and its name is the very one the plan produces, so
    // neither a fresh time nor the right name can be enough. Only a change during the run tells a
    // new file from this one.
    test::WriteText(recent, "from the run before");
    const std::string missing = platform::JoinPath(dir, "Missing_.bak");
    // Advice added to both SQL errors: with a remote SQL Server, use a UNC share that the SQL
    // Server service and the application can both reach.
    const std::string uncHint =
        ". Uzak SQL Server kullaniyorsaniz SQL Server servisi ile uygulamanin birlikte erisebildigi UNC "
        "paylasim "
        "yolu kullanin.";
    // Raised when the script reports success but the application cannot find the file.
    const std::string unreachable = "SQL backup olustu ancak uygulama backup dosyasina erisemedi: ";
    // Raised when the file is there but was not written during this run.
    const std::string notWritten =
        "SQL backup olustu ancak uygulamanin gordugu backup dosyasi bu calismada yazilmamis: ";

    const struct {
        const char* Name;
        json Scenario;
        std::string Error;
    } cases[] = {
        {"left by an earlier run",
         {{"result", {{"success", true}, {"backupFilePath", recent}}}},
         notWritten + recent + uncHint},
        {"another file of an earlier run",
         {{"result", {{"success", true}, {"backupFilePath", old}}}},
         notWritten + old + uncHint},
        {"not reachable",
         {{"result", {{"success", true}, {"backupFilePath", missing}}}},
         unreachable + missing + uncHint},
        {"no path", {{"result", {{"success", true}}}}, unreachable + uncHint},
    };
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // In all four rows the script claims success and writes nothing. In the last it names no
        // path either, so the error has nothing between its colon and the hint, although
        // Sales_.bak does lie in the folder.
        Script(c.Scenario);
        std::string path, message;
        // A file that fails the check raises an exception, which ErrorOf turns into text. A
        // failure reported by the script itself is different: it comes back as false with a
        // message.
        EXPECT_EQ(ErrorOf([&] { production.ProduceSqlBackup(SqlPlan("Sales", dir), path, message); }),
                  c.Error);
    }
}

TEST_F(BackupProduction, AcceptsANewFileWhateverTheFileServersClockSays) {
    // The file server sets the file's time by its own clock, which may lag
    // behind this machine's by hours.
    constexpr int kHoursBehind = 3;
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const TBackupPlan firebirdPlan = FirebirdPlan("/data/Stok.fdb", dir);

    const struct {
        const char* Name;
        TBackupPlan Plan;
        bool EarlierFile;
    } cases[] = {
        {"SQL Server, first run", SqlPlan("Sales", dir), false},
        {"SQL Server, replacing the earlier file", SqlPlan("Sales", dir), true},
        {"Firebird, first run", firebirdPlan, false},
        {"Firebird, replacing the earlier file", firebirdPlan, true},
    };
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = platform::JoinPath(dir, production.BuildBackupFileName(c.Plan));
        // Both rows of a database type share one target name, so the file written by the row
        // before has to go first. Otherwise a row meant as a first run could start with a file in
        // place.
        platform::DeleteFile(target);
        if (c.EarlierFile) {
            test::WriteText(target, "from yesterday");
            ASSERT_TRUE(
                platform::SetFileLastWriteTime(target, platform::IncMinute(platform::Now(), -24 * 60)));
        }
        Script({{"writeBackupFile", true},
                {"backupFileAgeSeconds", kHoursBehind * 3600},
                {"result", {{"success", true}}}});
        std::string path, message;
        bool produced = false;
        const std::string error = ErrorOf([&] {
            // Each type has its own method, but both must pass the same check on the file.
            produced = IsFirebirdPlan(c.Plan) ? production.ProduceFirebirdBackup(c.Plan, path, message)
                                              : production.ProduceSqlBackup(c.Plan, path, message);
        });
        EXPECT_EQ(error, "(no error)");
        EXPECT_TRUE(produced);
        EXPECT_EQ(path, target);
    }
}

TEST_F(BackupProduction, SqlBackupReturnsTheNewFileAndKeepsTheTdeAnswer) {
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const std::string expected = platform::JoinPath(dir, "Sales__FULL.bak");
    test::WriteText(expected, "older content");
    ASSERT_TRUE(platform::SetFileLastWriteTime(expected, platform::IncMinute(platform::Now(), -90)));
    // LastFullBackupAt is left at its default, which counts as never, so the first run is a full
    // backup and aims at the file prepared above.
    TBackupPlan plan = SqlPlan("Sales", dir);
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 60;
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);

    Script({{"writeBackupFile", true}, {"result", {{"success", true}, {"bakTdeThumbprint", "0xAB"}}}});
    std::string path, message;
    ASSERT_TRUE(production.ProduceSqlBackup(plan, path, message));
    EXPECT_EQ(path, expected);
    // The older content is gone, so the path returned leads to the file of this run and not to the
    // one left there before.
    EXPECT_EQ(test::ReadText(path), "backup of Sales");
    // ProduceSqlBackup has no output for this value. It stays with the runner as part of the last
    // script result, and callers must read it before another script run replaces that result.
    EXPECT_EQ(runner.GetLastScriptValue("bakTdeThumbprint"), "0xAB");
    EXPECT_EQ(Record()["argv"][2], "backup");
    EXPECT_EQ(Record()["payload"]["value"]["backupType"], "Full");

    // Half an hour after that full backup, by the clock handed in, comes a
    // differential one.
    plan.LastFullBackupAt = platform::IncMinute(FClock.Now(), -30);
    Script({{"writeBackupFile", true}, {"result", {{"success", true}}}});
    ASSERT_TRUE(production.ProduceSqlBackup(plan, path, message));
    EXPECT_EQ(path, platform::JoinPath(dir, "Sales__DIFF.bak"));
    EXPECT_EQ(Record()["payload"]["value"]["backupType"], "Diff");

    // Here the script itself fails. The method returns false and passes the script's message on
    // unchanged, without raising the errors of the file check.
    Script({{"result", {{"success", false}, {"message", "BACKUP DATABASE is terminating abnormally."}}}});
    EXPECT_FALSE(production.ProduceSqlBackup(plan, path, message));
    EXPECT_EQ(message, "BACKUP DATABASE is terminating abnormally.");
}

TEST_F(BackupProduction, FirebirdBackupMustReachTheNewFile) {
    const std::string dir = FTemp.File("fb");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const TBackupPlan plan = FirebirdPlan("/data/Stok.fdb", dir);
    const std::string target = platform::JoinPath(dir, "Stok_.fbk");
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    std::string path, message;

    Script({{"writeBackupFile", true}, {"result", {{"success", true}}}});
    ASSERT_TRUE(production.ProduceFirebirdBackup(plan, path, message));
    EXPECT_EQ(path, target);
    EXPECT_EQ(Record()["script"], "BackupFirebird");

    // Reported again, but not written again.
    Script({{"result", {{"success", true}, {"backupFilePath", target}}}});
    EXPECT_EQ(ErrorOf([&] { production.ProduceFirebirdBackup(plan, path, message); }),
              "Firebird backup tamamlandi ancak .fbk dosyasi bu calismada yazilmamis: " + target);
    // Without a reported path the method does not fall back to the target, although that file
    // still exists from the first run. The error ends at its colon, and the Firebird texts carry
    // no UNC hint.
    Script({{"result", {{"success", true}}}});
    EXPECT_EQ(ErrorOf([&] { production.ProduceFirebirdBackup(plan, path, message); }),
              "Firebird backup tamamlandi ancak .fbk dosyasina erisemedi: ");

    Script({{"result", {{"success", false}, {"message", "gbak: ERROR:Unable to complete network request"}}}});
    EXPECT_FALSE(production.ProduceFirebirdBackup(plan, path, message));
    EXPECT_EQ(message, "gbak: ERROR:Unable to complete network request");
}

TEST_F(BackupProduction, AsRootAConfiguredGbakRunsOnlyWhenNoOtherAccountCanReplaceIt) {
    // Giving files to another account needs root, and the check under test applies only when the
    // service runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "owners and the root service's check need root, as in CI";
    // gbak and its folder: owner and mode; a link to it sits in a folder of root's.
    const struct {
        const char* Name;
        uid_t FolderOwner;
        // In the 01777 row the sticky bit would keep other accounts from removing root's file, yet
        // the folder is refused all the same: any write permission for group or others is enough.
        mode_t FolderMode;
        uid_t FileOwner;
        mode_t FileMode;
        bool ThroughLink;
        const char* Offender;  // "" when gbak is used; "gbak" or "bin" (of the target) otherwise
    } cases[] = {
        {"root's and closed", 0, 0755, 0, 0755, false, ""},
        {"reached through a link", 0, 0755, 0, 0755, true, ""},
        {"file of another account", 0, 0755, test::kOtherAccount, 0755, false, "gbak"},
        {"file writable by the group", 0, 0755, 0, 0775, false, "gbak"},
        {"file writable by others", 0, 0755, 0, 0757, false, "gbak"},
        {"folder of another account", test::kOtherAccount, 0755, 0, 0755, false, "bin"},
        {"folder writable by the group", 0, 0775, 0, 0755, false, "bin"},
        {"folder writable by others, sticky", 0, 01777, 0, 0755, false, "bin"},
        {"link to a file of another account", 0, 0755, test::kOtherAccount, 0755, true, "gbak"},
    };
    const std::string linkDir = FTemp.File("links");
    ASSERT_TRUE(platform::ForceDirectories(linkDir));
    // Set outright, so that the folder's mode does not depend on the umask of the test process.
    ASSERT_EQ(::chmod(linkDir.c_str(), 0755), 0);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row gets a folder of its own, so owners and modes set for one row cannot leak into
        // the next.
        const std::string folder = FTemp.File("case" + std::to_string(++index) + "/bin");
        const std::string gbak = platform::JoinPath(folder, "gbak");
        ASSERT_TRUE(platform::ForceDirectories(folder));
        test::WriteText(gbak, "#!/bin/sh\n");
        // The group is root's in every row. The rows with mode 0775 are still refused, so write
        // permission for the group counts whichever group it is.
        ASSERT_EQ(::chown(gbak.c_str(), c.FileOwner, 0), 0);
        ASSERT_EQ(::chmod(gbak.c_str(), c.FileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        std::string configured = gbak;
        if (c.ThroughLink) {
            configured = platform::JoinPath(linkDir, "gbak" + std::to_string(index));
            // Root makes the link in a closed folder of root's, so the link itself gives no ground
            // for refusal. The verdict rests on the file it leads to, and the message names that
            // file and not the link.
            ASSERT_EQ(::symlink(gbak.c_str(), configured.c_str()), 0);
        }
        TFirebirdBackupConfig settings;
        settings.Enabled = true;
        settings.GBackPath = configured;
        FAppConfig->SetFirebirdBackupConfig(settings);
        TScriptRunner runner = Runner();
        TBackupProduction production = Production(runner);
        Script({{"result", {{"success", true}}}});
        std::string path, message;

        // Calling the script directly with an empty payload leaves out the check on a backup file,
        // so the result depends on the program check alone.
        const bool ran =
            production.RunFirebirdScript("test", TBackupProduction::TJsonObject::object(), path, message);

        if (std::string(c.Offender).empty()) {
            EXPECT_TRUE(ran) << message;
            // The script gets the file the check saw, not a link that could be turned elsewhere.
            EXPECT_EQ(Record()["config"]["value"]["gbackPath"], gbak);
            continue;
        }
        EXPECT_FALSE(ran);
        // The answer prepared above was a success, so the refusal comes from the check, and it
        // comes before the script is started.
        EXPECT_FALSE(ScriptRan());
        const std::string offender = std::string(c.Offender) == "gbak" ? gbak : folder;
        EXPECT_EQ(message, "Ayarlardaki program kullanilmadi: " + offender +
                               ". Servis root olarak calisirken program ve klasoru root kullanicisina ait "
                               "olmali, grup ve diger kullanicilar yazamamali.");
    }

    // A configured program that is not there cannot be checked either.
    TFirebirdBackupConfig settings;
    settings.Enabled = true;
    // The folder "none" is never created. A missing program gets a message of its own, apart from
    // the one about owners and permissions.
    settings.GBackPath = FTemp.File("none/gbak");
    FAppConfig->SetFirebirdBackupConfig(settings);
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    Script({{"result", {{"success", true}}}});
    std::string path, message;
    EXPECT_FALSE(
        production.RunFirebirdScript("test", TBackupProduction::TJsonObject::object(), path, message));
    EXPECT_FALSE(ScriptRan());
    EXPECT_EQ(message, "gbak bulunamadi: " + FTemp.File("none/gbak"));
}

TEST_F(BackupProduction, ListDatabasesRunsApartFromTheLastScriptResult) {
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    Script({{"result", {{"success", true}, {"bakTdeThumbprint", "AB12"}}}});
    std::string path, message;
    // Leaves AB12 in the runner as the value of the last script result, for the listing below to
    // disturb if it can.
    ASSERT_TRUE(production.RunSqlScript("backup", std::nullopt, path, message));

    // This answer has no bakTdeThumbprint. If the listing replaced the runner's last result, AB12
    // would be lost, and a listing between a backup and the reading of its result would cost the
    // caller that value.
    Script({{"result", {{"success", true}, {"databases", {"Sales"}}}}});
    std::vector<std::string> databases;
    ASSERT_TRUE(production.ListDatabases(databases, message));

    const json record = Record();
    EXPECT_EQ(record["argv"][2], "listDatabases");
    EXPECT_EQ(record["payload"]["value"], json::object());
    EXPECT_TRUE(
        StartsWith(platform::ExtractFileName(record["runDir"].get<std::string>()), "StrovikSqlBackup-"));
    // 0600 is octal, so the record holds it as 384. The configuration file handed to the script
    // may be read and written by its owner only.
    EXPECT_EQ(record["config"]["mode"], 0600);
    EXPECT_EQ(runner.GetLastScriptValue("bakTdeThumbprint"), "AB12");
}

}  // namespace
}  // namespace strovik
