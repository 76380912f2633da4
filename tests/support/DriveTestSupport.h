#pragma once

// A Drive emulator on a loopback port with a token holder and a Drive client
// pointed at it, for the tests of the drive units.

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strovik::test {

// Points the process log at a folder for the life of the object.
class TLogToDir {
public:
    explicit TLogToDir(const std::string& dir);
    ~TLogToDir();
    std::string Text() const;
};

// Bytes that differ from their neighbours and from a copy shifted by any
// whole chunk unit, so a lost or repeated piece of an upload shows.
std::string PatternBytes(int64_t size, int seed = 0);

// Faults of the emulator for the next count requests of a method under a path.
emulator::TFault StatusFault(const std::string& method, const std::string& pathPrefix, int count, int status,
                             const std::string& body = {},
                             std::vector<std::pair<std::string, std::string>> headers = {});
// The connection is closed after dropAfterBytes bytes of the request (or download) body.
emulator::TFault DropFault(const std::string& method, const std::string& pathPrefix, int count,
                           int64_t dropAfterBytes);

// A token holder signed in with the emulator's tokens, valid by the real clock.
std::unique_ptr<TGoogleAuth> SignedInAuth(emulator::TDriveEmulator& emulator,
                                          const emulator::TTokenPair& tokens);

// A Drive error body with a reason, as Google words it.
std::string DriveErrorBody(int code, const std::string& reason, const std::string& message);

// The fake clock of the Drive tests. OnSleep stands for what happens
// elsewhere while the client waits between two requests.
class TDriveTestClock final : public platform::IClock {
public:
    TDriveTestClock() : FClock(platform::Now()) {}
    TDateTime Now() const override { return FClock.Now(); }
    void Sleep(int64_t milliseconds) override {
        FClock.Sleep(milliseconds);
        if (OnSleep) OnSleep();
    }
    std::vector<int64_t> Sleeps() const { return FClock.Sleeps(); }
    void ClearSleeps() { FClock.ClearSleeps(); }

    std::function<void()> OnSleep;

private:
    TFakeClock FClock;
};

class TDriveEmulatorTest : public ::testing::Test {
protected:
    TDriveEmulatorTest();
    // Every test ends by checking that the log holds none of the tokens it used.
    void TearDown() override;

    std::string WriteLocal(const std::string& name, const std::string& content);
    std::string LogText() const { return FLog.Text(); }
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    // Retry pauses the client asked for, in milliseconds.
    std::vector<int64_t> Pauses() const { return FClock.Sleeps(); }

    TTempDir FDir;
    TLogToDir FLog{FDir.Path()};
    emulator::TDriveEmulator FEmulator;
    emulator::TTokenPair FTokens;
    std::string FTokenPath;
    std::unique_ptr<TGoogleAuth> FAuth;
    TDriveTestClock FClock;
    std::unique_ptr<TGoogleDrive> FDrive;
    std::vector<std::string> FSecrets;  // further tokens the log must not hold
};

}  // namespace strovik::test
