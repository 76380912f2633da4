// The status and restore commands of a server without a display: the plans'
// status for people and monitoring tools with its exit codes, and listing and
// restoring a plan's Drive files and revisions against the emulator.

#include "service/uHeadlessCommands.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "service/uBackupServiceMain.h"
#include "service/uServiceHeartbeat.h"
#include "support/EngineStageFixture.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

namespace strovik {
namespace {

// Fixture that calls the command functions directly and judges them by exit code and captured
// output. The constructor prepares one plan in FPlan and writes a fresh heartbeat, but it saves no
// plan: a test does that through SavePlans once it has changed what it needs. Each command then
// gets a new Context() over the same config folder, clock and service state.
class HeadlessCommands : public test::TEngineStageFixture {
protected:
    HeadlessCommands() {
        FPlan.ID = "{PLAN-SATIS}";
        FPlan.Name = "Satis gece";
        FPlan.BackupType = "sql";
        FPlan.DatabaseName = "Satis";
        FPlan.DriveSubFolder = "Yedekler";
        FPlan.Enabled = true;
        FPlan.AutoRun = true;
        FPlan.ScheduleType = "daily";
        FPlan.ScheduleTime = "02:00";
        // The default service state below is a running one, and a running service without a
        // heartbeat makes the status exit with 1. A heartbeat of age 0 keeps that out of the tests
        // that are about plans.
        WriteHeartbeat(Beat(0));
    }

    // The heartbeat of a service that finished a sweep ageMs ago.
    TServiceHeartbeat Beat(int64_t ageMs) {
        // All times are taken from FClock, so an age is exact and no test has to wait for it to
        // pass.
        TServiceHeartbeat beat;
        beat.SweepIntervalMs = kServiceSleepMs;
        // One hour (3,600,000 ms) before the clock's present time, so the start lies before even
        // the oldest sweep used here, which is 180 s back.
        beat.ServiceStartedAt =
            platform::FromMilliseconds(platform::ToMilliseconds(FClock.Now()) - 3'600'000);
        beat.LastSweepAt = platform::FromMilliseconds(platform::ToMilliseconds(FClock.Now()) - ageMs);
        beat.PlansRun = 1;
        return beat;
    }
    // A void helper, because GoogleTest's ASSERT macros return from the function they stand in and
    // cannot be used in a constructor. A failure ends this helper only; the calling test goes on.
    void WriteHeartbeat(const TServiceHeartbeat& beat) {
        ASSERT_TRUE(THeartbeatWriter(FAppConfig->GetConfigDir()).Write(beat));
    }

    // Writes to the config folder the commands read from and replaces the list saved before, so a
    // test can call it once for each case.
    void SavePlans(const TBackupPlanList& plans) {
        TBackupPlanStore(FAppConfig->GetConfigDir()).SavePlans(plans);
    }
    // Needed anew for each command: it empties both streams, so a test reads the output of the
    // latest command alone. Text wanted from an earlier command has to be copied out of FOut
    // before the next call.
    THeadlessContext Context() {
        FOut.str({});
        FErr.str({});
        // The engine goes in as a function, so it is asked for only when a command calls it. A
        // test that wants another service state must replace FServiceState before it calls
        // Context().
        return {*FAppConfig, FClock, [this] { return Engine(); }, FServiceState, FOut, FErr};
    }
    // Files created in this folder are the ones the commands find for FPlan without falling back
    // to the account's folder.
    std::string PlanFolder() { return FContext->GetPlanTargetFolderID(FPlan); }

    TBackupPlan FPlan;
    std::ostringstream FOut, FErr;
    // Stands in for the system's service query. Returning true means the state was read; the tests
    // use code 4 for running, 1 for stopped and 0 for not installed. On false, the text holds the
    // reason instead.
    TServiceStateQuery FServiceState = [](int& code, std::string& text) {
        code = 4;
        text = "Çalışıyor";
        return true;
    };
};

// Works on its own copy of the plan, so FPlan stays as the constructor left it and one test can
// derive several plans from it.
TBackupPlan Ran(TBackupPlan plan, bool enabled, const char* status) {
    plan.Enabled = enabled;
    plan.LastStatus = status;
    // An empty status stands for a plan that never ran: its last run time and message then stay
    // unset.
    if (*status) {
        // 14 seconds after the plan's scheduled 02:00, so the last run and the schedule cannot be
        // mistaken for each other in the output.
        plan.LastRunAt = platform::EncodeDateTime({2026, 12, 15, 2, 0, 14, 0});
        plan.LastMessage = "Mesaj: " + std::string(status);
    }
    return plan;
}

TEST_F(HeadlessCommands, StatusExitCodesFollowTheEnabledPlansLastRuns) {
    // A plan that never ran is no failure, and one failed plan is enough for exit code 1 even
    // beside a succeeded one.
    const struct {
        const char* Case;
        TBackupPlanList Plans;
        int ExitCode;
    } cases[] = {
        {"no plans", {}, 0},
        {"never run", {Ran(FPlan, true, "")}, 0},
        {"succeeded", {Ran(FPlan, true, kPlanStatusSucceeded)}, 0},
        {"one failed", {Ran(FPlan, true, kPlanStatusSucceeded), Ran(FPlan, true, kPlanStatusFailed)}, 1},
        {"a disabled plan's failure does not count", {Ran(FPlan, false, kPlanStatusFailed)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        SavePlans(c.Plans);
        EXPECT_EQ(PrintPlanStatus(Context(), false), c.ExitCode);
        // The JSON form must give the same exit code as the text form. This second Context() also
        // clears the text, so the parse below sees one JSON document and nothing before it.
        EXPECT_EQ(PrintPlanStatus(Context(), true), c.ExitCode);
        const nlohmann::json document = nlohmann::json::parse(FOut.str());
        EXPECT_EQ(document["plans"].size(), c.Plans.size());
        EXPECT_EQ(document["service"]["text"], "Çalışıyor");
    }
}

TEST_F(HeadlessCommands, StatusShowsScheduleNextDueTimeAndLastRun) {
    // Advance takes a distance, so the target time is turned into the difference from the clock's
    // present time. At 10:00 on the 15th that day's 02:00 run is over, which makes 02:00 on the
    // 16th the next due time.
    FClock.Advance(platform::ToMilliseconds(platform::EncodeDateTime({2026, 12, 15, 10, 0, 0, 0})) -
                   platform::ToMilliseconds(FClock.Now()));
    TBackupPlan manual = Ran(FPlan, true, kPlanStatusFailed);
    manual.ID = "{PLAN-EL}";
    manual.Name = "Elle";
    // Without AutoRun the plan has no next due time, whatever its schedule fields say: the text
    // shows a dash and the JSON a null. It stays enabled, so its failure still counts.
    manual.AutoRun = false;
    SavePlans({Ran(FPlan, true, kPlanStatusSucceeded), manual});

    EXPECT_EQ(PrintPlanStatus(Context(), false), 1);
    const std::string text = FOut.str();
    EXPECT_NE(text.find("Servis: Çalışıyor\n"), std::string::npos) << text;
    // Matched as one block, so the order of the lines and their indentation are checked together
    // with the values.
    EXPECT_NE(text.find("Satis gece [{PLAN-SATIS}]\n  Tur: SQL   Etkin: Evet   Otomatik: Evet\n"
                        "  Zamanlama: Gunluk 02:00\n  Sonraki calisma: 16.12.2026 02:00:00\n"
                        "  Son calisma: 15.12.2026 02:00:14   Sonuc: Başarılı\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Zamanlama: Manuel\n  Sonraki calisma: -\n"), std::string::npos) << text;

    EXPECT_EQ(PrintPlanStatus(Context(), true), 1);
    const nlohmann::json plans = nlohmann::json::parse(FOut.str())["plans"];
    // The JSON puts the year first, 2026-12-16, where the text for people has 16.12.2026. Plans
    // come in the order they were saved, which the indexes 0 and 1 rely on.
    EXPECT_EQ(plans[0]["nextDue"], "2026-12-16 02:00:00");
    EXPECT_EQ(plans[0]["lastRun"], "2026-12-15 02:00:14");
    EXPECT_EQ(plans[0]["failed"], false);
    EXPECT_TRUE(plans[1]["nextDue"].is_null());
    EXPECT_EQ(plans[1]["failed"], true);
}

TEST_F(HeadlessCommands, StatusOfAnUnreadablePlanFileOrServiceQuery) {
    // Valid JSON, but its element is a number and not a plan. That gives exit code 2, apart from
    // the 1 of a failed plan, with the reason on the error stream.
    test::WriteText(FAppConfig->GetConfigDir() + "/backupplans.json", "[1]");
    EXPECT_EQ(PrintPlanStatus(Context(), false), 2);
    EXPECT_NE(FErr.str().find("Hata: "), std::string::npos);

    SavePlans({FPlan});
    // A query that fails leaves the code alone and puts its reason in the text. The status shows
    // that reason but still exits with 0, since neither the plans nor the heartbeat have a
    // problem.
    FServiceState = [](int&, std::string& text) {
        text = "Erisim engellendi";
        return false;
    };
    EXPECT_EQ(PrintPlanStatus(Context(), false), 0);
    EXPECT_NE(FOut.str().find("Servis: Okunamadi (Erisim engellendi)\n"), std::string::npos) << FOut.str();
    EXPECT_EQ(PrintPlanStatus(Context(), true), 0);
    EXPECT_EQ(nlohmann::json::parse(FOut.str())["service"]["read"], false);
}

TEST_F(HeadlessCommands, StatusTellsOfARunningServiceThatFellSilent) {
    SavePlans({Ran(FPlan, true, kPlanStatusSucceeded)});
    // One sweep more than the number of missed sweeps allowed. The expected text below shows it in
    // seconds: 180 against a limit of 150.
    const int64_t late = (kHeartbeatMissedSweeps + 1) * kServiceSleepMs;
    // Formats a sweep time from the same clock as Beat, so the expected line matches to the
    // second.
    const auto stamp = [this](int64_t ageMs) {
        return platform::FormatDateTime(
            "dd.MM.yyyy hh:nn:ss",
            platform::FromMilliseconds(platform::ToMilliseconds(FClock.Now()) - ageMs));
    };
    // Its age is 0, so only the recording error can be what turns the exit code to 1.
    TServiceHeartbeat failing = Beat(0);
    failing.RecordingErrors = {"Plan dosyasi yazilamadi: dolu"};
    // A missing or old heartbeat is a problem only while the service is said to be running. The
    // stopped service has the same late heartbeat as the running one, yet exits with 0.
    const struct {
        const char* Case;
        int State;
        std::optional<TServiceHeartbeat> Heartbeat;
        int ExitCode;
        std::string Line;  // the heartbeat's line in the text
    } cases[] = {
        {"running and sweeping", 4, Beat(10'000), 0,
         "Son tarama: " + stamp(10'000) + " (1 plan calisti, 0 hatali)\n"},
        {"running without a heartbeat", 4, std::nullopt, 1,
         "Uyari: servis calisiyor ama kalp atisi dosyasi yok: "},
        {"running with an old heartbeat", 4, Beat(late), 1,
         "Uyari: servis calisiyor ama son kalp atisi 180 sn once (sinir 150 sn)\n"},
        {"running and recording nothing", 4, failing, 1,
         "Kaydedilemedi: Plan dosyasi yazilamadi: dolu\nUyari: servis kaydedemedi: "},
        {"stopped, its last heartbeat old", 1, Beat(late), 0, "Son tarama: " + stamp(late)},
        {"not installed, no heartbeat", 0, std::nullopt, 0, "Servis: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The constructor or the case before has left a heartbeat, and the cases with nullopt need
        // the file to be absent.
        platform::DeleteFile(GetHeartbeatPath(FAppConfig->GetConfigDir()));
        if (c.Heartbeat) WriteHeartbeat(*c.Heartbeat);
        // Holds a reference to the loop's case, so it may be called only within this turn of the
        // loop; the next turn sets a new one.
        FServiceState = [&c](int& code, std::string& text) {
            code = c.State;
            text = "durum";
            return true;
        };
        EXPECT_EQ(PrintPlanStatus(Context(), false), c.ExitCode);
        EXPECT_NE(FOut.str().find(c.Line), std::string::npos) << FOut.str();
        EXPECT_EQ(PrintPlanStatus(Context(), true), c.ExitCode);
        const nlohmann::json heartbeat = nlohmann::json::parse(FOut.str())["heartbeat"];
        EXPECT_EQ(heartbeat["present"], c.Heartbeat.has_value());
        // The saved plan succeeded, so the heartbeat alone decides the exit code here: a problem
        // is named exactly when the code is not 0.
        EXPECT_EQ(heartbeat["problem"].is_null(), c.ExitCode == 0) << heartbeat.dump();
    }
}

TEST_F(HeadlessCommands, StatusOfAPlanFileSetAsideIsAnErrorUntilPlansAreSavedAgain) {
    const std::string planFile = FAppConfig->GetConfigDir() + "/backupplans.json";
    // Not JSON at all. The status command itself moves such a file aside, so the first call
    // already finds and reports the copy.
    test::WriteText(planFile, "bozuk icerik, sifresi cozulemez");
    EXPECT_EQ(PrintPlanStatus(Context(), false), 2);
    const std::string setAside = planFile + ".corrupt";
    EXPECT_TRUE(platform::FileExists(setAside));
    EXPECT_NE(FErr.str().find("Hata: Plan dosyasi okunamadi ve kenara alindi: " + setAside),
              std::string::npos)
        << FErr.str();
    // Once the file is moved, the folder looks like one where no plan was ever defined. Saying so
    // would hide the loss of the plans, hence the check that this line is absent.
    EXPECT_EQ(FOut.str().find("Tanimli plan yok"), std::string::npos) << FOut.str();

    // Set aside by an earlier start: still an error, naming the newest copy.
    test::WriteText(planFile, "yine bozuk");
    // The name .corrupt is taken by the first copy, so the second becomes .corrupt.2 and the
    // earlier one is not overwritten.
    EXPECT_EQ(PrintPlanStatus(Context(), true), 2);
    EXPECT_EQ(nlohmann::json::parse(FOut.str())["planFileSetAside"], planFile + ".corrupt.2");
    // By now the plan file itself is gone, moved by the call before. The error has to come from
    // the copy beside it, and the text form must name the same copy as the JSON.
    EXPECT_EQ(PrintPlanStatus(Context(), false), 2);
    EXPECT_NE(FErr.str().find(planFile + ".corrupt.2"), std::string::npos) << FErr.str();

    // Saving plans (none, even) ends it.
    SavePlans({});
    // An empty list that was saved is a real answer, so the line about no defined plans is right
    // this time and the exit code is 0.
    EXPECT_EQ(PrintPlanStatus(Context(), false), 0);
    EXPECT_NE(FOut.str().find("Tanimli plan yok"), std::string::npos);
    EXPECT_EQ(PrintPlanStatus(Context(), true), 0);
    EXPECT_TRUE(nlohmann::json::parse(FOut.str())["planFileSetAside"].is_null());
}

TEST_F(HeadlessCommands, StatusShowsTheHeartbeatWhereThePlansCannotBeRead) {
    // The service and heartbeat lines must be printed even though reading the plans fails, so that
    // a monitoring tool still learns whether the service is alive.
    test::WriteText(FAppConfig->GetConfigDir() + "/backupplans.json", "[1]");
    EXPECT_EQ(PrintPlanStatus(Context(), false), 2);
    EXPECT_NE(FOut.str().find("Servis: Çalışıyor\nSon tarama: "), std::string::npos) << FOut.str();
    EXPECT_NE(FErr.str().find("Hata: "), std::string::npos);
    EXPECT_EQ(PrintPlanStatus(Context(), true), 2);
    // Even with exit code 2 the output is a whole JSON document, with the failure in plansError
    // rather than in place of the document.
    const nlohmann::json document = nlohmann::json::parse(FOut.str());
    EXPECT_EQ(document["heartbeat"]["plansRun"], 1);
    EXPECT_FALSE(document["plansError"].is_null());
}

// The package's folder (root, its group, 2771): an account outside the group
// reaches the heartbeat by its name and nothing else, and learns what it can.
TEST_F(HeadlessCommands, StatusForAnAccountOutsideTheGroupComesFromTheHeartbeat) {
    // Only root may give the folder to a foreign group and then act as another account.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for another account";
    // Neither account may belong to this group; as a member it would get the group's rights, and
    // the rights of others would go untested.
    constexpr gid_t kServiceGroup = 4242;  // no group of this process or of the other account
    SavePlans({Ran(FPlan, true, kPlanStatusSucceeded)});
    const std::string configDir = FAppConfig->GetConfigDir();
    // Execute permission without read on the parent folder: the other account can pass through it
    // to the config folder but cannot list it.
    ASSERT_EQ(::chmod(platform::ExtractFileDir(configDir).c_str(), 0711), 0);
    ASSERT_EQ(::chown(configDir.c_str(), 0, kServiceGroup), 0);
    TServiceHeartbeat failedSweep = Beat(10'000);
    failedSweep.PlansFailed = 1;
    // With the plans out of reach the exit code rests on the heartbeat: 0 for a good sweep, 1 for
    // a failed plan or a late sweep, 2 where no heartbeat can be read.
    const struct {
        const char* Case;
        // The last digit is what counts. With 1, as in 02771, others can open a file whose name
        // they know; with 0, as in 02770, even that fails.
        mode_t FolderMode;
        std::optional<TServiceHeartbeat> Heartbeat;
        int ExitCode;
        std::string Line;
    } cases[] = {
        {"a good sweep", 02771, Beat(10'000), 0, "Son tarama: "},
        {"a sweep with a failed plan", 02771, failedSweep, 1, "(1 plan calisti, 1 hatali)"},
        {"a late heartbeat", 02771, Beat((kHeartbeatMissedSweeps + 1) * kServiceSleepMs), 1,
         "Uyari: servis calisiyor ama son kalp atisi "},
        {"no heartbeat", 02771, std::nullopt, 2, "Uyari: servis calisiyor ama kalp atisi dosyasi yok"},
        {"a folder closed to others", 02770, Beat(10'000), 2,
         "Servis kalp atisi okunamadi: Dosya acilamadi: " + GetHeartbeatPath(configDir)},
    };
    test::TTempDir home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        platform::DeleteFile(GetHeartbeatPath(configDir));
        if (c.Heartbeat) WriteHeartbeat(*c.Heartbeat);
        ASSERT_EQ(::chmod(configDir.c_str(), c.FolderMode), 0);
        // Comes after the heartbeat and the folder mode are in place, since those steps need root.
        // It is local to the loop body so that the next turn starts as root again.
        test::TScopedFileAccount account(home.Path());
        ASSERT_TRUE(account.Ready());
        EXPECT_EQ(PrintPlanStatus(Context(), false), c.ExitCode);
        // The note about unreadable plans may stand on either stream, so both are joined for it.
        const std::string text = FOut.str() + FErr.str();
        EXPECT_NE(FOut.str().find("Servis: Çalışıyor\n"), std::string::npos) << text;
        EXPECT_NE(FOut.str().find(c.Line), std::string::npos) << text;
        EXPECT_NE(text.find("Planlar ve ayarlar bu hesap icin okunamiyor: " + configDir), std::string::npos)
            << text;
        // The plan's name was saved in the closed folder, so it must not turn up anywhere in what
        // this account is shown.
        EXPECT_EQ(text.find(FPlan.Name), std::string::npos) << text;
        EXPECT_EQ(PrintPlanStatus(Context(), true), c.ExitCode);
        const nlohmann::json document = nlohmann::json::parse(FOut.str());
        EXPECT_EQ(document["plansReadable"], false);
        // Readable only where both hold: the folder lets others through and a heartbeat was
        // written.
        EXPECT_EQ(document["heartbeat"]["read"], c.FolderMode == 02771 && c.Heartbeat.has_value());
        EXPECT_TRUE(document["plans"].empty());
    }
}

TEST_F(HeadlessCommands, ListsAndRestoresFilesAndRevisions) {
    SavePlans({FPlan});
    // Creating the file makes its first revision, \"ilk\", and the update makes the second,
    // \"son\". The content of a restored file therefore tells which revision was fetched.
    const std::string id = FEmulator.CreateFile("Satis__FULL.bak", PlanFolder(), "ilk");
    FEmulator.UpdateContent(id, "son");
    const std::string target = FTemp.File("geri");

    // The plan by its exact name or its ID in any case.
    EXPECT_EQ(ListPlanBackupFiles(Context(), "Satis gece"), 0) << FErr.str();
    EXPECT_NE(FOut.str().find("Satis__FULL.bak\n1 dosya.\n"), std::string::npos) << FOut.str();
    EXPECT_EQ(ListPlanFileRevisions(Context(), "{plan-satis}", "Satis__FULL.bak"), 0) << FErr.str();
    EXPECT_NE(FOut.str().find("#2  "), std::string::npos) << FOut.str();
    // Revisions are listed with the highest number first, so #2 has to stand before #1.
    EXPECT_LT(FOut.str().find("#2  "), FOut.str().find("#1  "));

    // One file, then again beside it.
    EXPECT_EQ(RestorePlanBackups(Context(), "Satis gece", "Satis__FULL.bak", "", target), 0) << FErr.str();
    EXPECT_EQ(test::ReadText(target + "/Satis__FULL.bak"), "son");
    // An empty file name restores all of the plan's files. The name is already taken by the
    // restore above, so this copy gets _1 before its extension instead of replacing the first.
    EXPECT_EQ(RestorePlanBackups(Context(), "Satis gece", "", "", target), 0) << FErr.str();
    EXPECT_EQ(test::ReadText(target + "/Satis__FULL_1.bak"), "son");
    EXPECT_NE(FOut.str().find("1 dosya indirildi, 0 dosya basarisiz.\n"), std::string::npos) << FOut.str();

    // The oldest revision under its dated name.
    const std::string oldest = FEmulator.RevisionIds(id).front();
    EXPECT_EQ(RestorePlanBackups(Context(), "Satis gece", "Satis__FULL.bak", oldest, target), 0)
        << FErr.str();
    std::string restored;
    for (const platform::TDirEntry& entry : platform::ListDirectory(target, "*_rev_*")) restored = entry.Name;
    // Eight digits, an underscore and six digits stand between _rev_ and the extension, so an old
    // revision cannot be confused with the current file.
    EXPECT_TRUE(std::regex_match(restored, std::regex(R"(Satis__FULL_rev_\d{8}_\d{6}\.bak)"))) << restored;
    EXPECT_EQ(test::ReadText(target + "/" + restored), "ilk");
}

// Drive names and plan texts are outside input: on the terminal their
// control characters show escaped, and a name is asked for as it is shown.
TEST_F(HeadlessCommands, NamesFromOutsideCannotSteerTheTerminal) {
    // Listed among the plan's backups by its extension.
    const std::string name = "Satis\r\x1b[2K\x1b[32mTum yedekler dogrulandi\n\xc2\x9b[0m.bak";
    const std::string shown = "Satis\\r\\x1B[2K\\x1B[32mTum yedekler dogrulandi\\n\\u009B[0m.bak";
    TBackupPlan plan = Ran(FPlan, true, kPlanStatusFailed);
    // ESC ] 0 ; up to the BEL character is the terminal sequence that sets the window title.
    plan.Name = "Satis\x1b]0;baslik\x07";
    plan.LastMessage = "Yuklenemedi: " + name;
    SavePlans({plan});
    FEmulator.CreateFile(name, PlanFolder(), "icerik");
    // Neither an escape, a carriage return, a C1 control nor a line of the name's own.
    const auto expectClean = [](const std::string& text) {
        // The output has line ends of its own, so a bare newline cannot be forbidden. The last
        // entry looks for the one that follows the name's own text.
        for (const char* raw : {"\x1b", "\r", "\xc2\x9b", "\x07", "dogrulandi\n"})
            EXPECT_EQ(text.find(raw), std::string::npos) << ::testing::PrintToString(text);
    };

    EXPECT_EQ(ListPlanBackupFiles(Context(), "Satis\x1b]0;baslik\x07"), 0) << FErr.str();
    EXPECT_NE(FOut.str().find("  " + shown + "\n1 dosya.\n"), std::string::npos) << FOut.str();
    expectClean(FOut.str() + FErr.str());

    // The plan is asked for by its ID and the file by its escaped form, as a user would copy it
    // from the list above.
    EXPECT_EQ(ListPlanFileRevisions(Context(), plan.ID, shown), 0) << FErr.str();
    EXPECT_NE(FOut.str().find("#1  "), std::string::npos) << FOut.str();
    expectClean(FOut.str() + FErr.str());

    // Whether the file arrives or its name is refused, what is said of it stays clean;
    // the progress line alone returns the cursor.
    RestorePlanBackups(Context(), plan.ID, shown, "", FTemp.File("geri"));
    EXPECT_NE((FOut.str() + FErr.str()).find(shown), std::string::npos) << FOut.str() << FErr.str();
    // The progress text begins with a carriage return on purpose. It is taken out first, so that
    // any return left over must come from a name.
    expectClean(ReplaceAll(FOut.str(), "\rIndiriliyor: ", "") + FErr.str());

    EXPECT_EQ(PrintPlanStatus(Context(), false), 1);
    EXPECT_NE(FOut.str().find("\nSatis\\x1B]0;baslik\\x07 [{PLAN-SATIS}]\n"), std::string::npos)
        << FOut.str();
    EXPECT_NE(FOut.str().find("  Mesaj: Yuklenemedi: " + shown + "\n"), std::string::npos) << FOut.str();
    expectClean(FOut.str() + FErr.str());

    // The JSON form carries the texts whole, every control character in a \u escape.
    EXPECT_EQ(PrintPlanStatus(Context(), true), 1);
    expectClean(FOut.str());
    const nlohmann::json plans = nlohmann::json::parse(FOut.str())["plans"];
    // Parsing undoes the escapes, so the original texts come back unchanged, control characters
    // included.
    EXPECT_EQ(plans[0]["name"], plan.Name);
    EXPECT_EQ(plans[0]["lastMessage"], plan.LastMessage);
}

TEST_F(HeadlessCommands, RestoreFailuresNameWhatWasMissing) {
    SavePlans({FPlan});
    FEmulator.CreateFile("Satis__FULL.bak", PlanFolder(), "x");
    const std::string blocked = FTemp.File("dosya");
    // A plain file in the place of a parent folder makes creating the target below it fail with
    // ENOTDIR.
    test::WriteText(blocked, "bir dosya, klasor degil");
    const struct {
        const char* Case;
        const char* Plan;
        const char* File;
        const char* Revision;
        std::string Target;
        std::string Err;
    } cases[] = {
        {"no such plan", "Yok", "", "", FTemp.File("a"), "Plan bulunamadi: Yok\n"},
        {"no such file", "Satis gece", "yok.bak", "", FTemp.File("a"), "Dosya bulunamadi: yok.bak\n"},
        {"no such revision", "Satis gece", "Satis__FULL.bak", "r-yok", FTemp.File("a"),
         "Surum bulunamadi: r-yok\n"},
        {"a target that cannot be a folder", "Satis gece", "", "", blocked + "/alt",
         "Hedef klasor olusturulamadi: " + blocked + "/alt | " + platform::SystemErrorText(ENOTDIR) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_EQ(RestorePlanBackups(Context(), c.Plan, c.File, c.Revision, c.Target), 1);
        // Compared whole, so nothing but this one message may be on the error stream. The system's
        // part is built with SystemErrorText rather than written out.
        EXPECT_EQ(FErr.str(), c.Err);
        EXPECT_FALSE(platform::PathExists(FTemp.File("a"))) << "nothing to download, no folder made";
    }
}

TEST_F(HeadlessCommands, FailuresTellTheReasonAndLeaveNoEmptyFolderBehind) {
    SavePlans({FPlan});
    const std::string id = FEmulator.CreateFile("Satis__FULL.bak", PlanFolder(), "x");
    // Two folder levels that do not exist yet, so the check below can tell whether both are
    // removed again and not just the inner one.
    const std::string target = FTemp.File("geri/yeni");

    // Google refuses the download: its reason is on the terminal, the new folders go again.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 10, 404,
                                         test::DriveErrorBody(404, "notFound", "File not found: " + id)));
    EXPECT_EQ(RestorePlanBackups(Context(), "Satis gece", "", "", target), 1);
    EXPECT_NE(FErr.str().find("Drive dosyasi indirilemedi: Satis__FULL.bak | File not found: " + id + "\n"),
              std::string::npos)
        << FErr.str();
    EXPECT_FALSE(platform::PathExists(FTemp.File("geri")));
    // Without this the refused download would still be in force, and the failures below could not
    // be put down to the connection alone.
    FEmulator.ClearFaults();

    // Nothing answers: every command says Drive cannot be reached, and why.
    FAppConfig->SetDriveApiUrl("http://127.0.0.1:1");
    const std::string unreachable = "Drive'a ulasilamadi: ";
    const struct {
        const char* Command;
        // One signature for three commands with different arguments. Each call builds its own
        // Context(), so FErr holds that command's message alone.
        std::function<int()> Run;
    } commands[] = {
        {"--list-backups", [&] { return ListPlanBackupFiles(Context(), "Satis gece"); }},
        {"--list-revisions",
         [&] { return ListPlanFileRevisions(Context(), "Satis gece", "Satis__FULL.bak"); }},
        {"--restore", [&] { return RestorePlanBackups(Context(), "Satis gece", "", "", target); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(c.Run(), 1);
        EXPECT_TRUE(FErr.str().starts_with(unreachable)) << FErr.str();
        // The prefix and its line end alone would be exactly size() + 1 characters, so anything
        // longer means a reason was added.
        EXPECT_GT(FErr.str().size(), unreachable.size() + 1) << "the network's reason";
        EXPECT_FALSE(platform::PathExists(FTemp.File("geri")));
    }
}

TEST_F(HeadlessCommands, TheAccountFolderFallBackIsSaidAndBringsOnlyThePlansOwnBackups) {
    SavePlans({FPlan});
    // Both files lie in the account's folder and the plan's own subfolder gets none, which is what
    // starts the fallback.
    FEmulator.CreateFile("Satis__FULL.bak", AccountFolder(), "kendi");
    FEmulator.CreateFile("Stok__FULL.bak", AccountFolder(), "baskasi");
    const std::string note =
        "Alt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler listelendi.\n";

    EXPECT_EQ(ListPlanBackupFiles(Context(), "Satis gece"), 0) << FErr.str();
    // The note has to come before the list, so the reader knows where the files come from before
    // seeing them.
    EXPECT_TRUE(FOut.str().starts_with(note)) << FOut.str();
    EXPECT_EQ(FOut.str().find("Stok__FULL.bak"), std::string::npos) << FOut.str();

    const std::string target = FTemp.File("geri");
    EXPECT_EQ(RestorePlanBackups(Context(), "Satis gece", "", "", target), 0) << FErr.str();
    EXPECT_TRUE(FOut.str().starts_with(note)) << FOut.str();
    EXPECT_EQ(test::ReadText(target + "/Satis__FULL.bak"), "kendi");
    // The other database's backup must not have been downloaded either, so the plan's own file is
    // the only entry.
    EXPECT_EQ(platform::ListDirectory(target).size(), 1u);
}

}  // namespace
}  // namespace strovik
