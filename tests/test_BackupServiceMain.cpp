#include "service/uBackupServiceMain.h"

#include "platform/Errors.h"
#include "support/DriveTestSupport.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strovik {
namespace {

// The service loop on a clock that stands still; each sweep records when it
// ran, and a stop request arrives after a chosen number of looks.
class BackupServiceLoopTest : public ::testing::Test {
protected:
    TStrovikBackupService MakeService(int stopAfterLooks) {
        return TStrovikBackupService(
            FClock,
            [this](TDateTime startedAt) {
                FSweepStartTimes.push_back(startedAt);
                FSweepTimes.push_back(platform::ToMilliseconds(FClock.Now()) - FStartMs);
                if (FFailSweeps) throw EStrovikError("Plan dosyasi okunamadi");
            },
            [this, stopAfterLooks] { return ++FLooks > stopAfterLooks; });
    }
    int Count(const std::string& text) const {
        const std::string log = FLog.Text();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    test::TTempDir FTemp;
    test::TLogToDir FLog{FTemp.Path()};
    test::TFakeClock FClock{platform::EncodeDateTime({2026, 12, 16, 10, 0, 0, 0})};
    int64_t FStartMs = platform::ToMilliseconds(FClock.Now());
    std::vector<TDateTime> FSweepStartTimes;
    std::vector<int64_t> FSweepTimes;
    bool FFailSweeps = false;
    int FLooks = 0;
};

TEST_F(BackupServiceLoopTest, SweepsAtOnceThenEveryThirtySecondsAndStopsAfterOneMoreCycle) {
    TStrovikBackupService service = MakeService(2);
    service.ServiceStart();
    EXPECT_EQ(service.StartedAt(), FClock.Now());
    service.ServiceExecute();

    // The first sweep comes before the first sleep; the request seen at the
    // third look still gets its sweep and its sleep.
    EXPECT_EQ(FSweepTimes, (std::vector<int64_t>{0, 30'000, 60'000}));
    EXPECT_EQ(FClock.Sleeps(), (std::vector<int64_t>{30'000, 30'000, 30'000}));
    EXPECT_EQ(FSweepStartTimes, std::vector<TDateTime>(3, service.StartedAt()));
    EXPECT_TRUE(service.Stopped());
    EXPECT_EQ(Count("systemd service basladi"), 1);
    EXPECT_EQ(Count("systemd service durduruluyor"), 1);
}

TEST_F(BackupServiceLoopTest, AFailingSweepIsLoggedOnceACycleAndTheLoopGoesOn) {
    FFailSweeps = true;
    TStrovikBackupService service = MakeService(3);
    service.ServiceStart();
    service.ServiceExecute();

    EXPECT_EQ(FSweepTimes.size(), 4u);
    EXPECT_EQ(Count("Service scheduler hatasi"), 4) << FLog.Text();
    EXPECT_EQ(Count("Plan dosyasi okunamadi"), 4);
}

TEST_F(BackupServiceLoopTest, RestartTimesNeverRunPlansFromTheNewStartAndOnceSweepsWithoutSleeping) {
    TStrovikBackupService service = MakeService(0);
    service.ServiceStart();
    FClock.Advance(5 * 60'000);
    service.ServiceStart();
    service.RunOnce();

    EXPECT_EQ(FSweepStartTimes, std::vector<TDateTime>{FClock.Now()});
    EXPECT_TRUE(FClock.Sleeps().empty());
    EXPECT_FALSE(service.Stopped());
}

}  // namespace
}  // namespace strovik
