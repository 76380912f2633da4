// The service's own loop for many sweeps on a moved clock, against a Drive
// emulator whose clock moves with it, so that months pass in minutes:
//   soak --work DIR --program-dir DIR [--sweeps N] [--step-minutes M]
//        [--rotate-kib K] [--memory-slack-kib S] [--check-memory 1|0]
//        [--url URL --access-token T --refresh-token R]
// Without --url the emulator runs inside this process; with it, the soak talks
// to the emulator program there (started with --clock-control), so that the
// resident memory measured is the service's alone.
// The program folder holds the stand-in task program (tests/fakes). Plans are due on
// every schedule kind: a periodic folder plan that also runs at the service's
// start, a periodic one that does not, a daily SQL Server plan and a weekly
// folder plan; folder files change as the weeks pass and the revision keeping
// is on. Figures are printed as name=value lines, then the checks; the exit
// code is 1 when a check failed, 2 when the soak could not run. The work
// folder is emptied first.

#include "drive/uGoogleAuth.h"
#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Process.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "service/uBackupServiceMain.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace strovik;

using TOptions = std::map<std::string, std::string>;

constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerDay = 24 * 60 * kMsPerMinute;

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

int64_t Number(const TOptions& options, const char* name, int64_t fallback) {
    const auto found = options.find(name);
    return found == options.end() ? fallback : ParseInt64(found->second).value_or(-1);
}

// The Drive the soak runs against and the way its clock is moved.
class TSoakDrive {
public:
    virtual ~TSoakDrive() = default;
    virtual std::string BaseUrl() const = 0;
    virtual emulator::TTokenPair Tokens() = 0;
    virtual void AdvanceClock(int64_t milliseconds) = 0;
    virtual void AfterSweep() {}
};

class TInProcessDrive final : public TSoakDrive {
public:
    TInProcessDrive() { FEmulator.Start(); }
    std::string BaseUrl() const override { return FEmulator.BaseUrl(); }
    emulator::TTokenPair Tokens() override { return FEmulator.IssueTokens(); }
    void AdvanceClock(int64_t milliseconds) override {
        FEmulator.AdvanceClock(std::chrono::milliseconds(milliseconds));
    }
    // The emulator remembers every connection it saw for its counters,
    // which would count as the service's memory here.
    void AfterSweep() override { FEmulator.ResetCounters(); }

private:
    emulator::TDriveEmulator FEmulator;
};

class TRemoteDrive final : public TSoakDrive {
public:
    TRemoteDrive(std::string url, std::string accessToken, std::string refreshToken)
        : FUrl(std::move(url)),
          FAccessToken(std::move(accessToken)),
          FRefreshToken(std::move(refreshToken)) {}
    std::string BaseUrl() const override { return FUrl; }
    // The program does not say how long its access token lives; it is
    // refreshed when the moved clock says it expired anyway.
    emulator::TTokenPair Tokens() override { return {FAccessToken, FRefreshToken, 3000}; }
    void AdvanceClock(int64_t milliseconds) override {
        platform::THttpRequest request;
        request.Method = "POST";
        request.Url = FUrl + "/emulator/advance-clock?ms=" + std::to_string(milliseconds);
        const platform::THttpResponse response = FClient.Execute(request);
        if (response.Status != 204)
            throw std::runtime_error("the emulator did not move its clock (HTTP " +
                                     std::to_string(response.Status) +
                                     "); was it started with --clock-control?");
    }

private:
    std::string FUrl, FAccessToken, FRefreshToken;
    platform::THttpClient FClient;
};

// Time stands still until something waits: the service's pause between
// sweeps and every pause inside a run move it on, and the emulator's clock
// with it, so that tokens and revisions age as they would.
class TSoakClock final : public platform::IClock {
public:
    TSoakClock(TDateTime start, TSoakDrive& drive) : FNow(start), FDrive(drive) {}

    TDateTime Now() const override {
        std::lock_guard lock(FMutex);
        return FNow;
    }
    void Sleep(int64_t milliseconds) override {
        if (milliseconds <= 0) return;
        std::lock_guard lock(FMutex);
        FNow = platform::FromMilliseconds(platform::ToMilliseconds(FNow) + milliseconds);
        FDrive.AdvanceClock(milliseconds);
    }

private:
    mutable std::mutex FMutex;
    TDateTime FNow;
    TSoakDrive& FDrive;
};

// The next Monday at 10:30 after today: every soak starts on the same
// weekday and time, so its figures repeat.
TDateTime SoakStart() {
    const TDateTime today = platform::DateOf(platform::Now());
    int days = (2 - platform::DayOfWeek(today) + 7) % 7;  // 2 = Monday
    if (days == 0) days = 7;
    return platform::FromMilliseconds(platform::ToMilliseconds(today) + days * kMsPerDay +
                                      (10 * 60 + 30) * kMsPerMinute);
}

TBackupPlan Plan(const char* id, const char* name, const char* type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.Enabled = plan.AutoRun = true;
    plan.BackupType = type;
    plan.DriveSubFolder = std::string("Yedekler/") + name;
    return plan;
}

TBackupPlan Periodic(TBackupPlan plan, int intervalMinutes, bool runOnServiceStart) {
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = intervalMinutes;
    plan.RunOnServiceStart = runOnServiceStart;
    return plan;
}

TBackupPlan Scheduled(TBackupPlan plan, const char* type, const char* time, const char* weeklyDays = "") {
    plan.ScheduleType = type;
    plan.ScheduleTime = time;
    plan.WeeklyDays = weeklyDays;
    return plan;
}

void WriteFile(const std::string& path, const std::string& content) {
    platform::ForceDirectories(platform::ExtractFileDir(path));
    platform::WriteFilePlain(path, content);
}

// When a plan is due by its schedule, worked out from the sweep times alone,
// to hold the service's own decisions against.
struct TExpectation {
    TBackupPlan Plan;
    TDateTime LastRun = 0;
    int Expected = 0;
    int Runs = 0;
    int Failures = 0;

    bool Due(TDateTime start, TDateTime now) const {
        const int64_t nowMs = platform::ToMilliseconds(now);
        if (Plan.ScheduleType == "periodic") {
            const int64_t intervalMs = Plan.IntervalMinutes * kMsPerMinute;
            if (LastRun > 0) return nowMs - platform::ToMilliseconds(LastRun) >= intervalMs;
            return Plan.RunOnServiceStart || nowMs - platform::ToMilliseconds(start) >= intervalMs;
        }
        // The latest scheduled moment up to now counts once, if it is later
        // than the last run; for a plan that never ran, only today's.
        const int64_t today = platform::ToMilliseconds(platform::DateOf(now));
        const int64_t timeOfDay = platform::ToMilliseconds(ParseScheduleTime(Plan.ScheduleTime));
        for (int back = 0; back <= 7; ++back) {
            const int64_t moment = today - back * kMsPerDay + timeOfDay;
            if (moment > nowMs) continue;
            if (Plan.ScheduleType != "daily" &&
                !IsWeeklyDaySelected(Plan, platform::DayOfWeek(platform::FromMilliseconds(moment))))
                continue;
            return LastRun > 0 ? moment > platform::ToMilliseconds(LastRun) : back == 0;
        }
        return false;
    }
};

// The in-process emulator closes its side of a finished connection on its
// own thread, which a loaded machine may run late: the count is read until it
// is down to `ceiling` or `readings` more readings 20 ms apart have been
// taken, and the least one counts, so only descriptors that are really kept
// show as growth.
int64_t SettledDescriptorCount(int64_t ceiling, int readings) {
    int64_t least = platform::OpenDescriptorCount();
    for (int reading = 0; reading < readings && least > ceiling; ++reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        least = std::min<int64_t>(least, platform::OpenDescriptorCount());
    }
    return least;
}

// What the descriptors lead to, for the report of a count that grew.
std::string DescribeDescriptors() {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        text += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), linkError).string() + "\n";
    }
    return text;
}

int64_t FileSize(const std::string& path) {
    return platform::GetFileSize(path).value_or(0);
}

int LogRotations(const std::string& logDir) {
    // With the replaced generations kept, every rotation leaves one file.
    const std::string old = platform::JoinPath(logDir, "log.old.txt");
    if (!platform::FileExists(old)) return 0;
    int rotations = 1;
    while (platform::PathExists(old + "." + std::to_string(rotations))) ++rotations;
    return rotations;
}

int Soak(const TOptions& options) {
    const std::string work = options.count("--work") ? options.at("--work") : "";
    const std::string programDir = options.count("--program-dir") ? options.at("--program-dir") : "";
    const int64_t sweeps = Number(options, "--sweeps", 2000);
    const int64_t stepMinutes = Number(options, "--step-minutes", 60);
    const int64_t rotateKiB = Number(options, "--rotate-kib", 16);
    const int64_t memorySlackKiB = Number(options, "--memory-slack-kib", 4096);
    const bool checkMemory = Number(options, "--check-memory", 1) != 0;
    const std::string url = options.count("--url") ? options.at("--url") : "";
    if (work.empty() || programDir.empty() || sweeps < 101 || stepMinutes <= 0 || rotateKiB <= 0 ||
        memorySlackKiB < 0 ||
        (!url.empty() && (!options.count("--access-token") || !options.count("--refresh-token")))) {
        std::cerr
            << "soak: needs --work and --program-dir, --sweeps over 100 and positive sizes; --url needs "
               "--access-token and --refresh-token\n";
        return 2;
    }

    const std::string configDir = platform::JoinPath(work, "config");
    // The stand-in task program takes what it does from the environment, which
    // the caller sets: STROVIK_FAKE_SCRIPT (bench/soak-sql-scenario.json),
    // STROVIK_FAKE_RECORD and TMPDIR, both inside the work folder.
    for (const char* name : {"STROVIK_FAKE_SCRIPT", "STROVIK_FAKE_RECORD", "TMPDIR"}) {
        if (platform::GetEnv(name).empty()) {
            std::cerr << "soak: " << name << " is not set\n";
            return 2;
        }
    }
    platform::RemoveDirectoryTree(work);
    platform::ForceDirectories(configDir);
    platform::ForceDirectories(platform::GetEnv("TMPDIR"));

    platform::SetMachineProtector(platform::TSecretProtector::FromIdentity("strovik-soak"));
    InitLog(configDir);
    SetLogRotationForTesting(rotateKiB * 1024, true);
    SetPlanActivityDirectory(configDir);

    std::unique_ptr<TSoakDrive> drive;
    if (url.empty())
        drive = std::make_unique<TInProcessDrive>();
    else
        drive =
            std::make_unique<TRemoteDrive>(url, options.at("--access-token"), options.at("--refresh-token"));
    const std::string tokenUrl = drive->BaseUrl() + "/token";
    const std::string authUrl = drive->BaseUrl() + "/o/oauth2/v2/auth";
    const TDateTime start = SoakStart();
    drive->AdvanceClock(platform::ToMilliseconds(start) - platform::ToMilliseconds(platform::Now()));
    TSoakClock clock(start, *drive);

    const auto config = TAppConfig::CreateForDirectory(configDir);
    config->SetAccountName("Soak Hesabi");
    config->SetDriveApiUrl(drive->BaseUrl());
    config->SetOAuthTokenUrl(tokenUrl);
    config->SetOAuthAuthUrl(authUrl);
    config->SetKeepWeeklyRevisions(4);
    config->SetKeepMonthlyRevisions(3);
    TMSSQLBackupConfig sql;
    sql.Enabled = true;
    sql.Server = "sql.example";
    sql.UserName = "backup";
    sql.Password = "soak-parola";
    sql.BackupOutputDir = platform::JoinPath(work, "sql-out");
    config->SetMSSQLBackupConfig(sql);
    {
        const emulator::TTokenPair tokens = drive->Tokens();
        TGoogleAuth auth("test-client", "test-secret", 0, false, {tokenUrl, authUrl});
        TTokenData data;
        data.AccessToken = tokens.AccessToken;
        data.RefreshToken = tokens.RefreshToken;
        data.ExpiresAt = platform::IncSecond(platform::Now(), tokens.ExpiresIn);
        auth.SetTokenData(data);
        auth.SaveTokens(config->GetGoogleTokenCachePath());
    }

    // The folders the plans back up: a few small files, some of which change.
    const std::string documents = platform::JoinPath(work, "belgeler");
    const std::string archive = platform::JoinPath(work, "arsiv");
    const std::string weekly = platform::JoinPath(work, "haftalik");
    for (const std::string& dir : {documents, archive, weekly})
        for (int i = 0; i < 3; ++i)
            WriteFile(platform::JoinPath(dir, "sabit" + std::to_string(i) + ".txt"),
                      "degismeyen dosya " + std::to_string(i) + "\n");

    TBackupPlan documentsPlan = Periodic(Plan("soak-belgeler", "Belgeler", "folder"), 180, true);
    documentsPlan.SourceFolder = documents;
    TBackupPlan archivePlan = Periodic(Plan("soak-arsiv", "Arsiv", "folder"), 1440, false);
    archivePlan.SourceFolder = archive;
    TBackupPlan sqlPlan = Scheduled(Plan("soak-muhasebe", "Muhasebe", "sql"), "daily", "02:00");
    sqlPlan.DatabaseName = "MUHASEBE";
    sqlPlan.TempDirectory = platform::JoinPath(work, "sql-temp");
    TBackupPlan weeklyPlan = Scheduled(Plan("soak-haftalik", "Haftalik", "folder"), "weekly", "23:30", "2,5");
    weeklyPlan.SourceFolder = weekly;
    const TBackupPlanList plans = {documentsPlan, archivePlan, sqlPlan, weeklyPlan};
    const TBackupPlanStore store(configDir);
    store.SavePlans(plans);
    std::vector<TExpectation> expectations;
    for (const TBackupPlan& plan : plans) expectations.push_back({plan});

    TBackupPlanRunner runner(*config, clock, programDir);
    int64_t sweep = 0;
    int64_t rssAt100 = -1, fdsAt100 = -1;
    std::string descriptorsAt100;
    int64_t logMax = 0;
    std::vector<std::string> failureMessages;
    const std::string logPath = platform::JoinPath(configDir, "log.txt");

    const auto sweepOnce = [&](TDateTime serviceStartedAt, const TSweepOptions& options) {
        const TDateTime now = clock.Now();
        // Files change every few hours and once a day, so that runs upload
        // new content and Drive keeps revisions.
        if (sweep % 5 == 0)
            WriteFile(platform::JoinPath(documents, "degisen.txt"), "surum " + std::to_string(sweep) + "\n");
        if (sweep % 24 == 0)
            WriteFile(platform::JoinPath(archive, "gunluk.txt"), "gun " + std::to_string(sweep / 24) + "\n");
        if (sweep % 48 == 0)
            WriteFile(platform::JoinPath(weekly, "rapor.txt"), "rapor " + std::to_string(sweep) + "\n");
        for (TExpectation& expectation : expectations)
            if (expectation.Due(serviceStartedAt, now)) ++expectation.Expected;

        const TSweepOutcome outcome = runner.RunDuePlans(serviceStartedAt, options);
        drive->AfterSweep();

        for (const TBackupPlan& stored : store.LoadPlans()) {
            for (TExpectation& expectation : expectations) {
                if (stored.ID != expectation.Plan.ID || stored.LastRunAt == expectation.LastRun) continue;
                expectation.LastRun = stored.LastRunAt;
                ++expectation.Runs;
                if (stored.LastStatus != kPlanStatusSucceeded) {
                    ++expectation.Failures;
                    if (failureMessages.size() < 10)
                        failureMessages.push_back(stored.Name + ": " + stored.LastMessage);
                }
            }
        }
        logMax = std::max(logMax, FileSize(logPath));
        ++sweep;
        if (sweep == 100) {
            rssAt100 = platform::ResidentMemoryKiB();
            fdsAt100 = SettledDescriptorCount(0, 10);
            descriptorsAt100 = DescribeDescriptors();
        }
        return outcome;
    };
    // A stop ends the loop before the next sweep; the pause is one wait (each
    // wait moves the emulator's clock too).
    const int64_t pauseMs = stepMinutes * kMsPerMinute;
    TStrovikBackupService service(
        clock, sweepOnce, [&] { return sweep >= sweeps; }, pauseMs, {}, 0, pauseMs);
    service.ServiceStart();
    service.ServiceExecute();
    const int64_t rssEnd = platform::ResidentMemoryKiB();
    const int64_t fdsEnd = SettledDescriptorCount(fdsAt100, 150);
    if (fdsEnd != fdsAt100)
        std::fprintf(stderr, "Descriptors after sweep 100:\n%sand at the end:\n%s", descriptorsAt100.c_str(),
                     DescribeDescriptors().c_str());
    const int rotations = LogRotations(configDir);
    CloseLog();

    const double days =
        static_cast<double>(platform::ToMilliseconds(clock.Now()) - platform::ToMilliseconds(start)) /
        static_cast<double>(kMsPerDay);
    std::printf("sweeps=%lld\nstep_minutes=%lld\ndays=%.1f\n", static_cast<long long>(sweep),
                static_cast<long long>(stepMinutes), days);
    int failures = 0;
    bool runsAsDue = true;
    for (const TExpectation& e : expectations) {
        std::printf("runs_%s=%d\nexpected_%s=%d\nfailures_%s=%d\n", e.Plan.Name.c_str(), e.Runs,
                    e.Plan.Name.c_str(), e.Expected, e.Plan.Name.c_str(), e.Failures);
        failures += e.Failures;
        runsAsDue = runsAsDue && e.Runs == e.Expected && e.Runs > 0;
    }
    std::printf("failures=%d\nrss_kib_100=%lld\nrss_kib_end=%lld\nfds_100=%lld\nfds_end=%lld\n", failures,
                static_cast<long long>(rssAt100), static_cast<long long>(rssEnd),
                static_cast<long long>(fdsAt100), static_cast<long long>(fdsEnd));
    std::printf("log_rotations=%d\nlog_max_kib=%lld\nrotate_kib=%lld\n", rotations,
                static_cast<long long>(logMax / 1024), static_cast<long long>(rotateKiB));
    for (const std::string& message : failureMessages)
        std::fprintf(stderr, "soak: failed run: %s\n", message.c_str());

    // One log entry may go past the rotate size: the size is looked at
    // before an entry is appended.
    constexpr int64_t kEntrySlack = 4096;
    const bool memoryOk = !checkMemory || (rssAt100 > 0 && rssEnd - rssAt100 <= memorySlackKiB);
    const struct {
        const char* Name;
        bool Passed;
    } checks[] = {
        {"sweeps", sweep == sweeps},
        {"runs_as_due", runsAsDue},
        {"no_failures", failures == 0},
        {"fds_stable", fdsAt100 > 0 && fdsEnd == fdsAt100},
        {"log_rotated", rotations > 0 && platform::FileExists(platform::JoinPath(configDir, "log.old.txt"))},
        {"log_under_limit", logMax < rotateKiB * 1024 + kEntrySlack},
        {"memory_stable", memoryOk},
    };
    bool passed = true;
    for (const auto& check : checks) {
        const bool skipped = std::string(check.Name) == "memory_stable" && !checkMemory;
        std::printf("check_%s=%s\n", check.Name, skipped ? "skipped" : check.Passed ? "pass" : "FAIL");
        passed = passed && check.Passed;
    }
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Soak(ParseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 2;
    }
}
