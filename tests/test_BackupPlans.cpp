/*
 * Exercises the backup plan store and its helper functions, from the file on disk up to the plan
 * objects and back. The fixture tests write raw or protected JSON into a temporary directory, let
 * a store load it, and check both the resulting plans and what the file holds afterwards. Saving
 * is tested in the other direction by decoding the file and parsing its JSON. Protection depends
 * on the current machine identity, so a test that needs foreign text must protect it under another
 * identity and switch back before loading. The helper tests at the end build plans in memory and
 * compare the names, prefixes, schedule texts and file lists derived from them.
 */
#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"
#include "plans/uBackupPlans.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

namespace strovik {
namespace {

// Gives each test its own temporary directory and a known machine identity, plus shortcuts for
// writing, decoding and loading the plan file in that directory.
class PlanStoreTest : public ::testing::Test {
protected:
    // Needed before each test because some tests switch the identity or the protector. Text
    // protected under one identity does not decode under another, so a leftover switch would make
    // later loads set their file aside.
    void SetUp() override { test::UseMachineIdentity("machine-A"); }
    std::string PlanFile() const { return dir.File("backupplans.json"); }
    // Writes the form the store itself saves: a UTF-8 byte order mark followed by the protected
    // text. The protection uses the identity current at the call, so select the identity first.
    void WriteProtected(const std::string& json) const {
        test::WriteText(PlanFile(), std::string(kUtf8Bom) + ProtectString(json));
    }
    // The JSON text inside the plan file.
    std::string DecodedFile() const {
        // The prefix is checked with EXPECT because ASSERT macros return without a value and so
        // cannot be used in a function that returns one. The byte order mark has to come off
        // before decoding, since it stands outside the protected text.
        const std::string raw = test::ReadText(PlanFile());
        EXPECT_TRUE(StartsWith(raw, std::string(kUtf8Bom) + "dpapi:"));
        return UnprotectString(std::string(StripUtf8Bom(raw)));
    }
    // Builds a new store for each call, so the result has to come from the file and not from
    // anything an earlier store object might hold.
    TBackupPlanList Load() const { return TBackupPlanStore(dir.Path()).LoadPlans(); }
    test::TTempDir dir;
};

// Uses values that mostly differ from the load defaults, such as 90 minutes against 60 and
// compression off against on, so a member lost in saving shows up as a difference. The Turkish
// letters, line break, tab and quotes force JSON escaping. Each call generates a new ID, so two
// calls do not give equal plans.
TBackupPlan FullPlan() {
    TBackupPlan p;
    p.ID = TBackupPlanStore::GeneratePlanID();
    p.Name = "Muhasebe Günlük";
    p.Description = "line1\nline2\t\"quoted\"";
    p.Enabled = true;
    p.BackupType = "sql";
    p.DatabaseName = "DB1;DB2";
    p.TempDirectory = "/var/backups/sql";
    p.DriveSubFolder = "Muhasebe";
    p.AutoRun = true;
    p.ScheduleType = "weekly";
    p.ScheduleTime = "03:30";
    p.WeeklyDays = "2,4,6";
    p.IntervalMinutes = 90;
    p.RunOnServiceStart = true;
    p.UseCompression = false;
    p.UseRarEncryption = true;
    p.RarPassword = "p\"w d";
    p.ReportEmailAddresses = "a@x.com;b@y.com";
    p.DeleteLocalAfterUpload = true;
    p.LocalBackupRetentionDays = 7;
    p.UploadRetryCount = 4;
    p.CleanupFailedFiles = false;
    p.FailedFileRetentionHours = 12;
    p.EnableDifferential = true;
    p.FullBackupIntervalMinutes = 1440;
    p.LastFullBackupAt = platform::EncodeDateTime({2026, 12, 1, 2, 0, 5, 0});
    p.LastRunAt = platform::EncodeDateTime({2026, 12, 14, 23, 59, 59, 0});
    p.LastStatus = "Basarili";
    p.LastMessage = "Tamam";
    p.LastBackupFile = "/var/backups/sql/DB1_.bak";
    return p;
}

// Every field of a plan, in a form that compares as a whole.
nlohmann::json Fields(const TBackupPlan& p) {
    // The braces build a JSON array, so the position of a mismatch tells which field differs.
    // Dates go in as formatted text, which compares them at the precision the file stores. A new
    // plan field has to be added here too, or the round trip will not check it.
    return {p.ID,
            p.Name,
            p.Description,
            p.Enabled,
            p.BackupType,
            p.DatabaseName,
            p.SourceFolder,
            p.TempDirectory,
            p.DriveSubFolder,
            p.AutoRun,
            p.ScheduleType,
            p.ScheduleTime,
            p.WeeklyDays,
            p.IntervalMinutes,
            p.RunOnServiceStart,
            p.UseCompression,
            p.UseRarEncryption,
            p.RarPassword,
            p.RarPasswordStored,
            p.ReportEmailAddresses,
            p.DeleteLocalAfterUpload,
            p.LocalBackupRetentionDays,
            p.UploadRetryCount,
            p.CleanupFailedFiles,
            p.FailedFileRetentionHours,
            p.EnableDifferential,
            p.FullBackupIntervalMinutes,
            FormatPlanDateTime(p.LastFullBackupAt),
            FormatPlanDateTime(p.LastRunAt),
            p.LastStatus,
            p.LastMessage,
            p.LastBackupFile};
}

// Pins the file format as well as the values: single-line text, ASCII-only JSON, a fixed member
// order and the file permissions. Changing any of these in the store makes this test fail even if
// plans still load.
TEST_F(PlanStoreTest, SavesAndLoadsEveryFieldInTheFileForm) {
    TBackupPlan folder;
    folder.ID = "{F}";
    folder.BackupType = "folder";
    folder.SourceFolder = "/srv/data/";
    const TBackupPlanList plans = {FullPlan(), folder};
    TBackupPlanStore(dir.Path()).SavePlans(plans);

    const std::string raw = test::ReadText(PlanFile());
    EXPECT_EQ(raw.find('\n'), std::string::npos);
    const std::string json = DecodedFile();
    // The unsigned type matters: where plain char is signed, bytes from 128 up would be negative
    // and pass this check.
    for (unsigned char c : json) ASSERT_LT(c, 128) << "the JSON text must be ASCII";
    EXPECT_NE(json.find("G\\u00fcnl\\u00fck"), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(json);
    ASSERT_EQ(parsed.size(), 2u);
    const std::vector<std::string> order = {"ID",
                                            "Name",
                                            "Description",
                                            "Enabled",
                                            "BackupType",
                                            "DatabaseName",
                                            "SourceFolder",
                                            "TempDirectory",
                                            "DriveSubFolder",
                                            "AutoRun",
                                            "ScheduleType",
                                            "ScheduleTime",
                                            "WeeklyDays",
                                            "IntervalMinutes",
                                            "RunOnServiceStart",
                                            "UseCompression",
                                            "UseRarEncryption",
                                            "RarPasswordProtected",
                                            "ReportEmailAddresses",
                                            "DeleteLocalAfterUpload",
                                            "LocalBackupRetentionDays",
                                            "UploadRetryCount",
                                            "CleanupFailedFiles",
                                            "FailedFileRetentionHours",
                                            "EnableDifferential",
                                            "FullBackupIntervalMinutes",
                                            "LastFullBackupAt",
                                            "LastRunAt",
                                            "LastStatus",
                                            "LastMessage",
                                            "LastBackupFile"};
    // Parsed a second time as ordered_json because the ordinary json type sorts object keys and
    // would hide the order in which they were written.
    const auto ordered = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& item : ordered[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, order);
    EXPECT_TRUE(IsProtectedString(parsed[0]["RarPasswordProtected"].get<std::string>()));
    EXPECT_EQ(parsed[0]["LastRunAt"], "2026-12-14 23:59:59");
    // An unset date, held as 0, is written as empty text, and an empty password is written as
    // empty text too instead of being protected.
    EXPECT_EQ(parsed[1]["LastRunAt"], "");
    EXPECT_EQ(parsed[1]["RarPasswordProtected"], "");

    const TBackupPlanList loaded = Load();
    ASSERT_EQ(loaded.size(), 2u);
    // The whole-plan comparison fits the first plan only. The second had no name when saved and
    // gains one on loading: "/srv/data/" gives "data", its last path part despite the trailing
    // slash.
    EXPECT_EQ(Fields(loaded[0]), Fields(plans[0]));
    EXPECT_EQ(loaded[1].Name, "data");  // empty names come from the source

    struct stat st {};
    ASSERT_EQ(::stat(PlanFile().c_str(), &st), 0);
    // The mask drops the file type bits. 0660 lets owner and group read and write and gives others
    // no access.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(PlanStoreTest, AbsentMembersTakeTheirDefaults) {
    WriteProtected(R"([{"ID":"x"}])");
    const TBackupPlan p = Load().at(0);
    EXPECT_EQ(p.BackupType, "sql");
    EXPECT_EQ(p.ScheduleType, "periodic");
    EXPECT_EQ(p.IntervalMinutes, 60);
    EXPECT_EQ(p.ScheduleTime, "02:00");
    EXPECT_TRUE(p.UseCompression);
    EXPECT_TRUE(p.CleanupFailedFiles);
    EXPECT_EQ(p.UploadRetryCount, 2);
    EXPECT_EQ(p.FailedFileRetentionHours, 24);
    EXPECT_EQ(p.FullBackupIntervalMinutes, 43200);
    EXPECT_FALSE(p.Enabled);
    EXPECT_FALSE(p.AutoRun);
    EXPECT_EQ(p.Name, "");  // no source, no name
    EXPECT_EQ(p.LastRunAt, 0);

    // With no AutoRun member the value follows Enabled: the first file has neither and gets false,
    // while this one is enabled and gets true. The missing name is taken from the database.
    WriteProtected(R"([{"ID":"y","Enabled":true,"DatabaseName":"Sales"}])");
    EXPECT_TRUE(Load().at(0).AutoRun);
    EXPECT_EQ(Load().at(0).Name, "Sales");
}

TEST_F(PlanStoreTest, ValuesAreCorrectedOnReading) {
    // Each row is one member with a raw JSON value and the text expected after loading.
    // Out-of-range numbers are treated in two ways: where 0 is meaningful, a negative becomes 0 (a
    // retry count of -3 gives 0), and elsewhere the default is used (an interval of 0 gives 60).
    // Numbers in quotes are accepted, so "15" gives 15, but for Enabled the text "TRUE" counts as
    // true and the number 1 does not.
    const struct {
        const char* Member;
        const char* Json;
        // Turns the member under test into text, so strings, numbers, flags and dates can share
        // one table.
        std::function<std::string(const TBackupPlan&)> Field;
        const char* Expected;
    } cases[] = {
        {"BackupType", R"("Folder ")", [](const TBackupPlan& p) { return p.BackupType; }, "folder"},
        {"BackupType", R"("mysql")", [](const TBackupPlan& p) { return p.BackupType; }, "sql"},
        {"BackupType", R"("FIREBIRD")", [](const TBackupPlan& p) { return p.BackupType; }, "firebird"},
        {"IntervalMinutes", "0", [](const TBackupPlan& p) { return std::to_string(p.IntervalMinutes); },
         "60"},
        {"IntervalMinutes", R"("abc")",
         [](const TBackupPlan& p) { return std::to_string(p.IntervalMinutes); }, "60"},
        {"IntervalMinutes", R"("15")", [](const TBackupPlan& p) { return std::to_string(p.IntervalMinutes); },
         "15"},
        {"UploadRetryCount", "-3", [](const TBackupPlan& p) { return std::to_string(p.UploadRetryCount); },
         "0"},
        {"LocalBackupRetentionDays", "-1",
         [](const TBackupPlan& p) { return std::to_string(p.LocalBackupRetentionDays); }, "0"},
        {"FailedFileRetentionHours", "0",
         [](const TBackupPlan& p) { return std::to_string(p.FailedFileRetentionHours); }, "24"},
        {"FullBackupIntervalMinutes", "-5",
         [](const TBackupPlan& p) { return std::to_string(p.FullBackupIntervalMinutes); }, "43200"},
        {"ScheduleType", R"("")", [](const TBackupPlan& p) { return p.ScheduleType; }, "periodic"},
        {"ScheduleTime", R"("")", [](const TBackupPlan& p) { return p.ScheduleTime; }, "02:00"},
        {"Enabled", R"("TRUE")", [](const TBackupPlan& p) { return std::string(p.Enabled ? "1" : "0"); },
         "1"},
        {"Enabled", "1", [](const TBackupPlan& p) { return std::string(p.Enabled ? "1" : "0"); }, "0"},
        {"LastRunAt", R"("2026-03-04 05:06:07")",
         [](const TBackupPlan& p) { return FormatPlanDateTime(p.LastRunAt); }, "2026-03-04 05:06:07"},
        {"LastRunAt", R"("2026-03-04T05:06:07")",
         [](const TBackupPlan& p) { return FormatPlanDateTime(p.LastRunAt); }, "2026-03-04 05:06:07"},
        {"LastRunAt", R"("")", [](const TBackupPlan& p) { return FormatPlanDateTime(p.LastRunAt); }, ""},
        {"LastRunAt", R"("yesterday")", [](const TBackupPlan& p) { return FormatPlanDateTime(p.LastRunAt); },
         ""},
    };
    for (const auto& c : cases) {
        // The value is spliced in unquoted, so string rows must carry their own quotes. The row
        // with "15" becomes [{"ID":"x","IntervalMinutes":"15"}].
        WriteProtected(std::string(R"([{"ID":"x",")") + c.Member + "\":" + c.Json + "}]");
        EXPECT_EQ(c.Field(Load().at(0)), c.Expected) << c.Member << " " << c.Json;
    }
    // The system's own date and time format is read too.
    const TDateTime when = platform::EncodeDateTime({2026, 5, 6, 7, 8, 9, 0});
    WriteProtected(R"([{"ID":"x","LastFullBackupAt":")" + platform::FormatLocaleDateTime(when) + "\"}]");
    EXPECT_EQ(FormatPlanDateTime(Load().at(0).LastFullBackupAt), "2026-05-06 07:08:09");
}

TEST_F(PlanStoreTest, LegacyMembersAreReadAndWrittenInTheCurrentForm) {
    // The setting is protected and followed by spaces and a carriage return, so the reader must
    // trim the value before decoding it.
    test::WriteText(dir.File("config.ini"),
                    "[MSSQLBackup]\r\nDatabase = " + ProtectString("LegacyDB") + "  \r\n");
    // Plan a uses the older member names, plan b has no database member at all, and plan c has an
    // empty one. The last two must fall back to the database in config.ini, while plan a keeps its
    // own.
    WriteProtected(R"([{"ID":"a","Database":"OldDB","RarPassword":"plainpw","ReportEmail":"r@x.com",)"
                   R"("FullBackupIntervalDays":7},)"
                   R"({"ID":"b","FullBackupIntervalDays":"x"},)"
                   R"({"ID":"c","DatabaseName":"","BackupType":"firebird"}])");
    TBackupPlanList plans = Load();
    EXPECT_EQ(plans[0].DatabaseName, "OldDB");
    EXPECT_EQ(plans[0].RarPassword, "plainpw");
    EXPECT_EQ(plans[0].ReportEmailAddresses, "r@x.com");
    // Days are converted to minutes: 7 * 1440 = 10080.
    EXPECT_EQ(plans[0].FullBackupIntervalMinutes, 10080);
    EXPECT_EQ(plans[1].FullBackupIntervalMinutes, 43200);  // unparsable days: 30 days
    EXPECT_EQ(plans[1].DatabaseName, "LegacyDB");          // from config.ini
    EXPECT_EQ(plans[2].DatabaseName, "LegacyDB");          // of any kind of plan
    // Saving completes the conversion: the interval is written in minutes, the old members
    // disappear, and the password that was read as plain text is written protected.
    TBackupPlanStore(dir.Path()).SavePlans(plans);
    const nlohmann::json saved = nlohmann::json::parse(DecodedFile());
    EXPECT_EQ(saved[0]["FullBackupIntervalMinutes"], 10080);
    EXPECT_FALSE(saved[0].contains("FullBackupIntervalDays"));
    EXPECT_FALSE(saved[0].contains("RarPassword"));
    EXPECT_EQ(UnprotectString(saved[0]["RarPasswordProtected"].get<std::string>()), "plainpw");
}

TEST_F(PlanStoreTest, PlainJsonFileIsReadAndProtectedInPlace) {
    test::WriteText(PlanFile(), R"([{"ID":"p1","Name":"Plain"}])");
    EXPECT_EQ(Load().at(0).Name, "Plain");
    // Loading alone rewrote the file, with no save call. The second load then proves that the
    // protected copy holds the same plan.
    EXPECT_TRUE(StartsWith(test::ReadText(PlanFile()), std::string(kUtf8Bom) + "dpapi:"));
    EXPECT_EQ(Load().at(0).Name, "Plain");
}

// When the content as a whole cannot be used, loading returns an empty list and moves the file to
// a side name with its bytes unchanged. Moving it is what keeps a later save from replacing data
// that might still be recovered.
TEST_F(PlanStoreTest, UnreadableFilesAreSetAsideAndNeverOverwritten) {
    // The foreign text must be protected while machine-B is current, and the identity must be back
    // on machine-A before any load.
    test::UseMachineIdentity("machine-B");
    const std::string foreign = std::string(kUtf8Bom) + ProtectString(R"([{"ID":"other"}])");
    test::UseMachineIdentity("machine-A");
    // 200,000 opening brackets and as many closing ones: well-formed JSON, so it is refused for
    // its depth and not for its syntax.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const struct {
        const char* Name;
        std::string Content;
    } cases[] = {
        {"another machine", foreign},
        {"broken protection", std::string(kUtf8Bom) + "dpapi:@@@@"},
        {"plain garbage", "{not json"},
        {"protected object", std::string(kUtf8Bom) + ProtectString(R"({"ID":"x"})")},
        {"plain object", R"({"plans":[]})"},
        // Nested far deeper than any store writes: reading must not exhaust the stack.
        {"protected, nested too deep",
         std::string(kUtf8Bom) + ProtectString(R"([{"ID":"x","Name":)" + deep + "}]")},
        {"plain, nested too deep", "[" + deep + "]"},
    };
    int copies = 0;
    for (const auto& c : cases) {
        test::WriteText(PlanFile(), c.Content);
        EXPECT_TRUE(Load().empty()) << c.Name;
        EXPECT_FALSE(platform::FileExists(PlanFile())) << c.Name;
        ++copies;
        // The cases share one directory, so the side names accumulate: the first copy ends in
        // ".corrupt", the second in ".corrupt.2", and so on up to ".corrupt.7". Inserting a case
        // shifts the later numbers, which the counter follows.
        const std::string aside =
            copies == 1 ? PlanFile() + ".corrupt" : PlanFile() + ".corrupt." + std::to_string(copies);
        ASSERT_TRUE(platform::FileExists(aside)) << c.Name;
        EXPECT_EQ(test::ReadText(aside), c.Content) << c.Name;
    }
    // With the unusable file out of the way, a save creates a new plan file that loads normally.
    TBackupPlanStore(dir.Path()).SavePlans({FullPlan()});
    EXPECT_EQ(Load().size(), 1u);
}

// Unlike a file that is unusable as a whole, a readable array with one element that is not an
// object raises an error and stays where it is. Returning the good plans alone would let the next
// save drop the bad entry.
TEST_F(PlanStoreTest, BadElementsFailTheLoadAndLeaveTheFile) {
    const struct {
        std::string Json;
        std::string Message;
    } cases[] = {
        {R"([{"ID":"a"}, 5])", "Plan dosyasi okunamadi: plan kaydi nesne degil"},
    };
    for (const auto& c : cases) {
        WriteProtected(c.Json);
        const std::string before = test::ReadText(PlanFile());
        try {
            Load();
            // Without this line a load that returned normally would pass the test, since the
            // message is checked only in the handler.
            ADD_FAILURE() << "no error for " << c.Json;
        } catch (const EStrovikError& e) {
            EXPECT_EQ(e.what(), c.Message);
        }
        EXPECT_EQ(test::ReadText(PlanFile()), before);
    }
}

// Covers a readable plan file in which one RAR password was protected on another machine. The
// other plans must load with their passwords, and the undecodable text must survive saving.
TEST_F(PlanStoreTest, ARarPasswordOfAnotherMachineFailsOnlyItsPlanAndIsKept) {
    test::UseMachineIdentity("machine-B");
    const std::string foreign = ProtectString("pw of B");
    test::UseMachineIdentity("machine-A");
    WriteProtected(R"([{"ID":"a","Name":"A","UseRarEncryption":true,"RarPasswordProtected":")" +
                   ProtectString("pw of A") +
                   R"("},)"
                   R"({"ID":"b","Name":"B","UseRarEncryption":true,"RarPasswordProtected":")" +
                   foreign +
                   R"("},)"
                   R"({"ID":"c","Name":"C","RarPasswordProtected":""}])");
    TBackupPlanStore store(dir.Path());
    const test::TTempDir logDir;
    // The log is opened before the load, which writes the warning, and closed before the file is
    // read.
    InitLog(logDir.Path());

    TBackupPlanList plans = store.LoadPlans();
    CloseLog();
    const std::string log = test::ReadText(platform::JoinPath(logDir.Path(), "log.txt"));
    const std::string warning = "\"B\" planinin RAR parolasi cozulemedi";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The first and last positions are equal when there is one occurrence. The check before it is
    // needed because both searches also return the same value when nothing is found.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "logged once";
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].RarPassword, "pw of A");
    EXPECT_EQ(plans[1].Name, "B");
    EXPECT_EQ(plans[1].RarPassword, "");  // never the undecodable text itself
    // RarPasswordStored carries the original protected text through the plan object, which is how
    // a save can write it back although RarPassword is empty.
    EXPECT_EQ(plans[1].RarPasswordStored, foreign);
    EXPECT_TRUE(plans[1].UseRarEncryption);
    EXPECT_EQ(plans[2].Name, "C");
    EXPECT_EQ(plans[2].RarPassword, "");

    // Saved unchanged by every save, until the user gives the plan a new password.
    plans[0].Description = "edited";
    store.SavePlans(plans);
    // An update that changes nothing still loads and saves the list, so the foreign text has to
    // survive this path as well as the direct save.
    store.UpdatePlans([](TBackupPlanList&) {});
    nlohmann::json saved = nlohmann::json::parse(DecodedFile());
    EXPECT_EQ(UnprotectString(saved[0]["RarPasswordProtected"].get<std::string>()), "pw of A");
    EXPECT_EQ(saved[1]["RarPasswordProtected"], foreign);
    EXPECT_EQ(saved[2]["RarPasswordProtected"], "");

    plans = store.LoadPlans();
    // RarPasswordStored still holds the foreign text here, so the save must prefer a password that
    // is not empty over the stored one.
    plans[1].RarPassword = "new";
    store.SavePlans(plans);
    saved = nlohmann::json::parse(DecodedFile());
    EXPECT_EQ(UnprotectString(saved[1]["RarPasswordProtected"].get<std::string>()), "new");
    EXPECT_EQ(store.LoadPlans()[1].RarPassword, "new");
}

TEST_F(PlanStoreTest, MissingFileIsAnEmptyListAndFailedSaveKeepsTheOldFile) {
    EXPECT_TRUE(Load().empty());
    EXPECT_FALSE(platform::FileExists(PlanFile()));
    TBackupPlanStore store(dir.Path());
    store.SavePlans({FullPlan()});
    const std::string before = test::ReadText(PlanFile());
    // This protector is built from a machine ID path that does not exist, so protecting fails.
    // Even an empty list has to be protected, which is why the save below throws.
    platform::SetMachineProtector(platform::TSecretProtector::FromMachine({"/nonexistent/machine-id"}));
    EXPECT_THROW(store.SavePlans({}), EStrovikError);
    // Raw bytes are compared, because decoding the file would need a working protector.
    EXPECT_EQ(test::ReadText(PlanFile()), before);
}

TEST_F(PlanStoreTest, TextThatIsNotUtf8IsRefusedAndTheFileKept) {
    const struct {
        // Each row breaks UTF-8 differently: a legacy byte followed by a letter, a lead byte cut
        // off at the end, an overlong form (C0 AF), an encoded surrogate (ED A0 80) and the byte
        // FF, which UTF-8 does not use. The first literal is split in two because a hex escape
        // takes in all hex digits after it, so "\xE7" directly followed by "a" would be read as
        // one larger number.
        const char* Bytes;
        std::function<void(TBackupPlan&, const std::string&)> Set;
        const char* Message;
    } cases[] = {
        {"/srv/Muhasebe \xE7"
         "al\xFD\xFEma",  // a legacy 8-bit folder name
         [](TBackupPlan& p, const std::string& t) { p.SourceFolder = t; },
         R"(Plan kaydedilemedi: "Muhasebe Günlük" planinin SourceFolder alani gecerli UTF-8 metin degil.)"},
        {"DB\xC3", [](TBackupPlan& p, const std::string& t) { p.DatabaseName = t; },
         R"(Plan kaydedilemedi: "Muhasebe Günlük" planinin DatabaseName alani gecerli UTF-8 metin degil.)"},
        {"\xC0\xAF", [](TBackupPlan& p, const std::string& t) { p.ReportEmailAddresses = t; },
         R"(Plan kaydedilemedi: "Muhasebe Günlük" planinin ReportEmailAddresses alani gecerli UTF-8 metin degil.)"},
        {"\xED\xA0\x80", [](TBackupPlan& p, const std::string& t) { p.TempDirectory = t; },
         R"(Plan kaydedilemedi: "Muhasebe Günlük" planinin TempDirectory alani gecerli UTF-8 metin degil.)"},
        {"Plan \xFF",  // a name that cannot be shown names the plan by its ID
         [](TBackupPlan& p, const std::string& t) {
             p.ID = "{B}";
             p.Name = t;
         },
         R"(Plan kaydedilemedi: "{B}" planinin Name alani gecerli UTF-8 metin degil.)"},
    };
    TBackupPlanStore store(dir.Path());
    store.SavePlans({FullPlan()});
    const std::string before = test::ReadText(PlanFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // Starts from a fresh plan, so the damage of one case does not carry over to the next.
        TBackupPlan bad = FullPlan();
        c.Set(bad, c.Bytes);
        // Both ways of writing the file must refuse the text, the direct save and the update.
        const std::function<void()> saves[] = {
            [&] {
                // The valid plan comes first, so this also shows that a save is all or nothing:
                // one bad plan keeps the good one from being written too.
                store.SavePlans({FullPlan(), bad});
            },
            [&] { store.UpdatePlans([&](TBackupPlanList& plans) { plans.push_back(bad); }); },
        };
        for (const auto& save : saves) {
            try {
                save();
                ADD_FAILURE() << "saved without an error";
            } catch (const EStrovikError& e) {
                // Converted to std::string so that the texts are compared; two character pointers
                // would be compared by address.
                EXPECT_EQ(e.what(), std::string(c.Message));
            }
            // Comparing inside EXPECT_TRUE keeps both file contents out of the failure output.
            EXPECT_TRUE(test::ReadText(PlanFile()) == before) << "the plan file was changed";
        }
    }
}

TEST_F(PlanStoreTest, ResultsOfARunThatAreNotUtf8AreSavedWithReplacementCharacters) {
    // A run's message may quote a system path; it only reports, so it must
    // never keep the run's result from being saved.
    TBackupPlanStore store(dir.Path());
    TBackupPlan plan = FullPlan();
    // Two bytes here are invalid, E7 and FD, and each becomes one U+FFFD while the letters around
    // them stay. The literal is split so that the hex escapes do not swallow the following
    // letters.
    plan.LastMessage =
        "Dosya acilamadi: /srv/\xE7"
        "al\xFD"
        "s";
    plan.LastBackupFile = "/srv/\xFF.bak";
    // No plan file exists yet, so the update starts from an empty list and creates the file.
    store.UpdatePlans([&](TBackupPlanList& plans) { plans = {plan}; });
    const TBackupPlanList loaded = store.LoadPlans();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].LastMessage, "Dosya acilamadi: /srv/\uFFFDal\uFFFDs");
    EXPECT_EQ(loaded[0].LastBackupFile, "/srv/\uFFFD.bak");
    EXPECT_EQ(loaded[0].SourceFolder, plan.SourceFolder);
}

// Each update reads the list, changes it and saves it. If two processes could interleave these
// steps, both might read the same list and the later save would erase the other's plan.
TEST_F(PlanStoreTest, UpdatesOfTwoProcessesAreNeverLost) {
    TBackupPlanStore store(dir.Path());
    // Creates the file before the fork, so both processes start from the same existing list.
    store.SavePlans({});
    // Adds its 40 plans in 40 separate updates, which gives the two processes many chances to
    // collide. The prefix keeps their IDs distinct.
    auto addPlans = [&](const std::string& prefix) {
        for (int i = 0; i < 40; ++i)
            store.UpdatePlans([&](TBackupPlanList& plans) {
                TBackupPlan p;
                p.ID = prefix + std::to_string(i);
                plans.push_back(p);
            });
    };
    pid_t child = ::fork();
    if (child == 0) {
        // The child ends with _exit, which skips destructors, so it does not clean up the
        // temporary directory the parent still uses, nor go on to run the remaining tests. Its
        // failures are recorded in its own memory, so the exit code has to carry them to the
        // parent.
        addPlans("child-");
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    addPlans("parent-");
    int status = 0;
    ::waitpid(child, &status, 0);
    // Waiting comes first, so the count below is taken after the child's last update: 40 + 40 =
    // 80.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(store.LoadPlans().size(), 80u);
}

TEST(PlanHelpers, SplitDatabaseNames) {
    // Semicolons and line breaks separate names, but a comma does not, so "DB1, DB2" stays one
    // name. Pieces are trimmed and empty ones dropped: " DB1 ;\n; DB2\r" splits into five pieces,
    // of which DB1 and DB2 remain.
    const struct {
        const char* Text;
        std::vector<std::string> Names;
    } cases[] = {
        {"DB1;DB2", {"DB1", "DB2"}},
        {"DB1\r\nDB2", {"DB1", "DB2"}},
        {" DB1 ;\n; DB2\r", {"DB1", "DB2"}},
        {"DB1, DB2", {"DB1, DB2"}},
        {"  ", {}},
    };
    for (const auto& c : cases) {
        TBackupPlan p;
        p.DatabaseName = c.Text;
        EXPECT_EQ(SplitDatabaseNames(p), c.Names) << c.Text;
    }
}

TEST(PlanHelpers, SourceNamesAndFilePrefixes) {
    test::TTempDir dir;
    // Makes one Firebird source an existing folder, whose last path part is the expected name.
    platform::ForceDirectories(dir.File("Firma DB"));
    // The prefix is the source name with spaces turned into underscores and one underscore added:
    // "A;B" gives the name "A, B" and the prefix "A,_B_". A Firebird file loses its extension,
    // both slash styles work for folders, and a plan with neither source nor name gets "backup_".
    const struct {
        const char* Type;
        std::string Database;
        std::string Folder;
        const char* Name;
        std::string SourceName;
        std::string Prefix;
    } cases[] = {
        {"folder", "", "/srv/Data/Muhasebe/", "", "Muhasebe", "Muhasebe_"},
        {"folder", "", "C:\\Data\\Muhasebe\\", "", "Muhasebe", "Muhasebe_"},
        {"sql", "A;B", "", "", "A, B", "A,_B_"},
        {"sql", "", "", "", "", "backup_"},
        {"sql", "", "", " Named ", "Named", "Named_"},
        {"firebird", "/data/ERP.FDB", "", "", "ERP", "ERP_"},
        {"firebird", dir.File("Firma DB"), "", "", "Firma DB", "Firma_DB_"},
        {"firebird", "noext", "", "", "noext", "noext_"},
    };
    for (const auto& c : cases) {
        TBackupPlan p;
        p.BackupType = c.Type;
        p.DatabaseName = c.Database;
        p.SourceFolder = c.Folder;
        p.Name = c.Name;
        EXPECT_EQ(GetPlanSourceName(p), c.SourceName) << c.Type << " " << c.Database << c.Folder;
        EXPECT_EQ(GetBackupFilePrefix(p), c.Prefix) << c.Type << " " << c.Database << c.Folder;
    }
}

TEST(PlanHelpers, ScheduleTexts) {
    const struct {
        bool AutoRun;
        const char* Type;
        int Interval;
        const char* Text;
    } cases[] = {
        {false, "daily", 60, "Manuel"},          // manual wins over any schedule
        {true, "DAILY", 60, "Gunluk 03:15"},     // the type ignores letter case
        {true, "weekly", 60, "Haftalik 03:15"},  // the weekdays are not shown
        {true, "periodic", 45, "45 dk"},
        {true, "hourly", 90, "90 dk"},  // an unknown type shows the interval
    };
    for (const auto& c : cases) {
        TBackupPlan plan;
        plan.AutoRun = c.AutoRun;
        plan.ScheduleType = c.Type;
        plan.ScheduleTime = "03:15";
        // The daily and weekly rows also carry an interval of 60, which must not appear in their
        // text.
        plan.IntervalMinutes = c.Interval;
        EXPECT_EQ(GetScheduleText(plan), c.Text) << c.Type;
    }
}

TEST(PlanHelpers, FirebirdFolderSourcesListTheirDatabaseFiles) {
    test::TTempDir dir;
    for (const char* name : {"A.FDB", "b.gdb", "c.ib", "d.txt"}) test::WriteText(dir.File(name), "x");
    // A directory with a matching extension must not be listed as a database file.
    platform::ForceDirectories(dir.File("sub.fdb"));
    TBackupPlan p;
    p.BackupType = "firebird";
    // The trailing space must be trimmed before the path is checked and before the file paths are
    // built from it.
    p.DatabaseName = dir.Path() + " ";
    EXPECT_TRUE(IsFirebirdFolderSource(p));
    // The vectors are compared element by element, so the order counts as well. Extensions match
    // in either letter case.
    EXPECT_EQ(GetFirebirdDatabaseFiles(p),
              (std::vector<std::string>{dir.File("A.FDB"), dir.File("b.gdb"), dir.File("c.ib")}));
    // A source that is not a folder is returned as the single entry.
    p.DatabaseName = "/data/one.fdb";
    EXPECT_FALSE(IsFirebirdFolderSource(p));
    EXPECT_EQ(GetFirebirdDatabaseFiles(p), std::vector<std::string>{"/data/one.fdb"});
    // The database name is left in place, so the empty result comes from the plan type alone.
    p.BackupType = "sql";
    EXPECT_TRUE(GetFirebirdDatabaseFiles(p).empty());
}

TEST(PlanHelpers, PlanIDsAreBracedUpperCaseGuids) {
    const std::string id = TBackupPlanStore::GeneratePlanID();
    // regex_match must match the whole text, so extra characters around the braces would fail too.
    EXPECT_TRUE(std::regex_match(
        id, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << id;
    EXPECT_NE(id, TBackupPlanStore::GeneratePlanID());
}

}  // namespace
}  // namespace strovik
