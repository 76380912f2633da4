// The service's heartbeat: its file (atomic, readable by every account),
// writes that fail on a full or read-only configuration folder without
// reaching the loop, and how a reader judges a running service by it.

#include "service/uServiceHeartbeat.h"

#include "platform/FileSystem.h"
#include "service/uBackupServiceMain.h"
#include "support/DriveTestSupport.h"
#include "support/FakeClock.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace strovik {
namespace {

const TDateTime kNow = platform::EncodeDateTime({2026, 12, 16, 10, 0, 0, 0});

TDateTime MsBefore(TDateTime when, int64_t ms) {
    return platform::FromMilliseconds(platform::ToMilliseconds(when) - ms);
}

// A beat whose last sweep took one second and ended ageMs before kNow: 5'000 gives a start 6 s ago
// and an end 5 s ago. One of its two plans failed, yet rows built on it expect no problem, because
// a failed plan does not count against the service.
TServiceHeartbeat FinishedBeat(int64_t ageMs) {
    TServiceHeartbeat beat;
    beat.ServiceStartedAt = MsBefore(kNow, 3'600'000);
    beat.ProcessID = 77;
    beat.SweepIntervalMs = kServiceSleepMs;
    beat.SweepStartedAt = MsBefore(kNow, ageMs + 1'000);
    beat.LastSweepAt = MsBefore(kNow, ageMs);
    beat.PlansRun = 2;
    beat.PlansFailed = 1;
    return beat;
}

TEST(ServiceHeartbeat, TheFileIsReadableByEveryAccountAndReadsBackWhatWasWritten) {
    test::TTempDir dir;
    // This umask would cut a newly created file down to 0600, so the expected 0644 shows that the
    // writer sets the mode itself.
    test::TScopedUmask umask(077);
    TServiceHeartbeat beat = FinishedBeat(0);
    // Fills the fields that FinishedBeat leaves alone, so the round trip covers them too.
    beat.Stopped = true;
    beat.SweepError = "Plan dosyasi okunamadi: ç";
    beat.RecordingErrors = {"Plan dosyasi yazilamadi", "Aktivite yazilamadi"};
    THeartbeatWriter writer(dir.Path());
    ASSERT_TRUE(writer.Write(beat)) << writer.LastError();

    const std::string path = GetHeartbeatPath(dir.Path());
    EXPECT_EQ(test::FileMode(path), 0644);
    const std::string text = test::ReadText(path);
    // The time stands in the file twice, as UTC and as local time. The beat's age is 0, so the
    // local text is kNow itself.
    EXPECT_NE(text.find("\"lastSweep\":{\"utc\":\"" + platform::FormatRfc3339Utc(beat.LastSweepAt) +
                        "\",\"local\":\"2026-12-16 10:00:00\"}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"pid\":77"), std::string::npos) << text;

    TServiceHeartbeat read;
    ASSERT_TRUE(HeartbeatFromJson(text, read));
    EXPECT_EQ(HeartbeatToJson(read), HeartbeatToJson(beat));
    // No temporary file is left beside it.
    EXPECT_EQ(platform::ListDirectory(dir.Path()).size(), 1u);

    // Being valid JSON is not enough: an empty object, an array and an object with a lone field
    // are refused like text that does not parse.
    for (const char* broken : {"", "{}", "[1]", "{\"sweepRunning\":1}", "nicht json"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(HeartbeatFromJson(broken, read));
    }
}

TEST(ServiceHeartbeat, AReaderJudgesARunningServiceByItsHeartbeat) {
    test::TTempDir dir;
    // A sweep still running since sinceMs, with the previous one finished a minute before it
    // began. For five hours the last finish is 5 h 1 min old, far past the usual limit, so the
    // reader has to go by the running sweep.
    const auto running = [](int64_t sinceMs) {
        TServiceHeartbeat beat = FinishedBeat(sinceMs + 60'000);
        beat.SweepRunning = true;
        beat.SweepStartedAt = MsBefore(kNow, sinceMs);
        return beat;
    };
    const auto with = [](TServiceHeartbeat beat, const char* sweepError, std::vector<std::string> recording) {
        beat.SweepError = sweepError;
        beat.RecordingErrors = std::move(recording);
        return beat;
    };
    // The limit follows the beat's own pause: with 200 ms between sweeps an age of 1'001 ms is
    // late, while under kServiceSleepMs even 5 s counts as fresh.
    TServiceHeartbeat quick = FinishedBeat(1'001);
    quick.SweepIntervalMs = 200;
    // Comes to 150 s, as the row one second over it reads 151 sn. An age of exactly this much is
    // still in time.
    const int64_t late = kHeartbeatMissedSweeps * kServiceSleepMs;
    const struct {
        const char* Case;
        const char* File;  // nullptr: the beat below; "": no file
        TServiceHeartbeat Beat;
        // Handed to the reader as the service's state. With false there is no problem to report,
        // however old the beat and whatever errors it holds.
        bool Active;
        std::string Problem;  // its start; empty: none
    } cases[] = {
        {"fresh", nullptr, FinishedBeat(5'000), true, ""},
        {"a failed plan is the plan's own result", nullptr, FinishedBeat(0), true, ""},
        {"just in time", nullptr, FinishedBeat(late), true, ""},
        {"late", nullptr, FinishedBeat(late + 1'000), true,
         "servis calisiyor ama son kalp atisi 151 sn once"},
        {"late by its own pause", nullptr, quick, true,
         "servis calisiyor ama son kalp atisi 1 sn once (sinir 1 sn)"},
        {"a long sweep is alive", nullptr, running(5 * 3'600'000), true, ""},
        {"a sweep longer than any run", nullptr, running(kHeartbeatLongestSweepMs + 1'000), true,
         "servis calisiyor ama son kalp atisi 21601 sn once"},
        {"a raising sweep", nullptr, with(FinishedBeat(0), "Plan dosyasi okunamadi", {}), true,
         "son tarama hata verdi: Plan dosyasi okunamadi"},
        {"nothing recorded", nullptr, with(FinishedBeat(0), "", {"Plan dosyasi yazilamadi"}), true,
         "servis kaydedemedi: Plan dosyasi yazilamadi"},
        {"missing", "", {}, true, "servis calisiyor ama kalp atisi dosyasi yok: "},
        {"damaged", "{\"yarim", {}, true, "kalp atisi okunamadi: dosya bicimi taninmiyor"},
        {"a stopped service is not judged", nullptr, with(FinishedBeat(late * 10), "x", {"y"}), false, ""},
        {"a stopped service needs none", "", {}, false, ""},
    };
    const std::string path = GetHeartbeatPath(dir.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Removes what the previous row wrote; otherwise the rows without a file would read the
        // old beat.
        platform::DeleteFile(path);
        if (!c.File)
            test::WriteText(path, HeartbeatToJson(c.Beat));
        else if (*c.File)
            test::WriteText(path, c.File);
        const THeartbeatReading reading = ReadServiceHeartbeat(dir.Path(), kNow, c.Active);
        EXPECT_EQ(reading.Readable, c.File == nullptr);
        // An empty expectation needs its own comparison, because as a prefix it would match every
        // text.
        if (c.Problem.empty())
            EXPECT_EQ(reading.Problem, "");
        else
            EXPECT_EQ(reading.Problem.substr(0, c.Problem.size()), c.Problem);
    }
}

// A tmpfs of the test, as a configuration folder that fills up or turns
// read-only. Mounting needs root and a system that allows it.
class TScratchFileSystem {
public:
    // A refused mount is remembered and not raised, so that the test can skip itself. The small
    // size lets Fill reach the end after a few blocks.
    explicit TScratchFileSystem(std::string path) : FPath(std::move(path)) {
        platform::ForceDirectories(FPath);
        if (::mount("tmpfs", FPath.c_str(), "tmpfs", 0, "size=64k,mode=2770") == 0)
            FMounted = true;
        else
            FError = std::strerror(errno);
    }
    // Declared after the temporary folder in the test, so it is destroyed first and the mount is
    // gone before that folder is removed. MNT_DETACH unmounts even if something in it is still in
    // use.
    ~TScratchFileSystem() {
        if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }
    // Fills it up to the last byte.
    void Fill() {
        // The loop has no bound of its own and ends when a write raises. Call it only when
        // Mounted() is true, or it would fill the disk below.
        const std::string block(4096, 'x');
        try {
            for (int i = 0;; ++i) platform::WriteFilePlain(FPath + "/dolgu" + std::to_string(i), block);
        } catch (const std::exception&) {
        }
    }
    // Deletes only the filler files, so the last heartbeat stays in place.
    void Empty() {
        for (const platform::TDirEntry& entry : platform::ListDirectory(FPath, "dolgu*"))
            platform::DeleteFile(FPath + "/" + entry.Name);
    }
    // Remounting changes the existing mount and keeps its files, so the last heartbeat can still
    // be read while the folder is read-only.
    bool SetReadOnly(bool readOnly) {
        return ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                       "size=64k") == 0;
    }

private:
    std::string FPath;
    bool FMounted = false;
    std::string FError;
};

// The service loop on a full and on a read-only configuration folder: the
// heartbeat cannot be written, the loop goes on, the reader sees the
// service fall silent, and the first beat after the folder recovers tells
// that beats were lost.
TEST(ServiceHeartbeat, AFullOrReadOnlyFolderSilencesTheHeartbeatWithoutStoppingTheService) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        test::TTempDir temp;
        test::TLogToDir log(temp.File("log"));
        TScratchFileSystem folder(temp.File("config"));
        // Leaves the whole test, not just this round.
        if (!folder.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << folder.Error();
        // The service's pauses pass on this clock, so beats grow old without real waiting.
        test::TFakeClock clock(kNow);
        THeartbeatWriter writer(temp.File("config"));
        int sweeps = 0;
        // Compared with the running total of sweeps, so it has to be raised before each further
        // run: 1, 8, 9 and 10 give runs of 1, 7, 1 and 1 sweeps.
        int stopAfterSweeps = 1;
        TStrovikBackupService service(
            clock,
            [&sweeps](TDateTime, const TSweepOptions&) {
                ++sweeps;
                return TSweepOutcome{};
            },
            [&] { return sweeps >= stopAfterSweeps; }, kServiceSleepMs,
            [&writer](const TServiceHeartbeat& beat) { writer.Write(beat); });
        // This run writes a good beat first; it is the one the reader finds while later writes
        // fail.
        service.ServiceStart();
        service.ServiceExecute();
        EXPECT_EQ(writer.LastError(), "");
        EXPECT_EQ(ReadServiceHeartbeat(temp.File("config"), clock.Now(), true).Problem, "");

        if (full)
            folder.Fill();
        else
            ASSERT_TRUE(folder.SetReadOnly(true));
        // Seven more sweeps bring enough pauses for the first beat to pass the limit.
        stopAfterSweeps = 8;
        service.ServiceStart();
        service.ServiceExecute();
        EXPECT_EQ(sweeps, 8) << "the loop goes on";
        // The system's text shows that the write failed for the intended reason, a full or a
        // read-only folder.
        EXPECT_NE(writer.LastError().find(std::strerror(full ? ENOSPC : EROFS)), std::string::npos)
            << writer.LastError();
        // Still readable: a failed write must leave the earlier file whole, so that the reader
        // reports an old beat and not a damaged one.
        const THeartbeatReading silent = ReadServiceHeartbeat(temp.File("config"), clock.Now(), true);
        EXPECT_TRUE(silent.Readable);
        EXPECT_EQ(silent.Problem.rfind("servis calisiyor ama son kalp atisi ", 0), 0u) << silent.Problem;
        EXPECT_NE(log.Text().find("Servis kalp atisi yazilamadi"), std::string::npos);

        if (full)
            folder.Empty();
        else
            ASSERT_TRUE(folder.SetReadOnly(false));
        stopAfterSweeps = 9;
        service.ServiceStart();
        service.ServiceExecute();
        EXPECT_EQ(writer.LastError(), "");
        const THeartbeatReading recovered = ReadServiceHeartbeat(temp.File("config"), clock.Now(), true);
        // One entry stands for the whole silent stretch, not one for each lost beat. The test
        // stops here on another count because the first entry is read next.
        ASSERT_EQ(recovered.Beat.RecordingErrors.size(), 1u);
        EXPECT_EQ(recovered.Beat.RecordingErrors[0].rfind("Servis kalp atisi yazilamadi: ", 0), 0u);
        EXPECT_EQ(recovered.Problem.rfind("servis kaydedemedi: Servis kalp atisi yazilamadi", 0), 0u);
        // Told for a few pauses, then the beats are clean again.
        clock.Advance((kHeartbeatMissedSweeps + 1) * kServiceSleepMs);
        // The clock has already passed the time for telling, so a single sweep is enough to write
        // a beat without the entry.
        stopAfterSweeps = 10;
        service.ServiceStart();
        service.ServiceExecute();
        EXPECT_EQ(ReadServiceHeartbeat(temp.File("config"), clock.Now(), true).Problem, "");
    }
}

}  // namespace
}  // namespace strovik
