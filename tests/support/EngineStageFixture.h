#pragma once

// The engine's Drive stages against the local Drive emulator: the stand-in
// task program, configuration directory and fake clock of TCloudBackupFixture,
// plus a signed-in Drive client on the same clock and the account context
// over it. The configuration names the emulator and holds the tokens, so an
// Engine() works against it too; plan activity goes to the configuration
// directory. The log goes to the test's own folder.

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "support/CloudBackupFixture.h"
#include "support/DriveTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace strovik::test {

class TEngineStageFixture : public TCloudBackupFixture {
protected:
    TEngineStageFixture();
    void TearDown() override;

    // The account folder of the configured account ("Test Hesabi"), made on first use.
    std::string AccountFolder();
    // Writes a local file under the test's temporary folder and gives its path.
    std::string WriteLocal(const std::string& relativePath, const std::string& content);
    // Forgets the tokens, as a machine that was never signed in.
    void SignOut();
    // The titles of the plan's recorded stages, oldest first.
    static std::vector<std::string> StageTitles(const std::string& planID);
    std::string LogText() const { return FLog.Text(); }
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    TLogToDir FLog{FTemp.Path()};
    emulator::TDriveEmulator FEmulator;
    emulator::TTokenPair FTokens;
    std::unique_ptr<TGoogleAuth> FAuth;
    std::unique_ptr<TGoogleDrive> FDrive;
    std::unique_ptr<TAccountDriveContext> FContext;
};

}  // namespace strovik::test
