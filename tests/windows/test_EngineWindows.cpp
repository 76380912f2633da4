// Where the engine looks for outside programs on Windows, and which program
// named in the settings an administrator's service may run.
#include "engine/uRarPacker.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TrustedProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace strovik {
namespace {

class EngineWindows : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = platform::CreatePrivateTempDir(platform::GetTempDir(), "strovik-ğış-");
    }
    void TearDown() override { platform::RemoveDirectoryTree(FFolder); }
    std::string FFolder;
};

TEST_F(EngineWindows, RarIsLookedForAsAWindowsProgram) {
    const std::string installed = platform::JoinPath(platform::GetEnv("ProgramFiles"), "WinRAR\\rar.exe");
    const TRarPacker packer(FFolder);
    if (platform::FileExists(installed)) {
        EXPECT_EQ(packer.ResolveRarPath(), installed);
    } else {
        EXPECT_EQ(packer.ResolveRarPath(), "rar.exe");
    }
    const std::string bundled = platform::JoinPath(FFolder, "rar.exe");
    platform::WriteFilePlain(bundled, "MZ");
    EXPECT_EQ(packer.ResolveRarPath(), bundled);
}

// Wine keeps no owner or access list of a file: it makes them up from the
// Unix owner and mode, the user's account and full control. So only the
// refusals show here; that an installed program is accepted shows on
// Windows alone.
TEST_F(EngineWindows, AProgramOthersMayChangeIsNotTrusted) {
    const std::string missingPath = platform::JoinPath(FFolder, "yok.exe");
    const platform::TProgramCheck missing = platform::CheckRootOwnedProgram(missingPath);
    EXPECT_EQ(missing.Trust, platform::TProgramTrust::Missing);
    EXPECT_EQ(missing.Offender, missingPath);
    EXPECT_EQ(missing.ResolvedPath, "");

    // A program in the user's own temporary folder, which the user may change.
    const std::string program = platform::JoinPath(FFolder, "gbak ş.exe");
    platform::WriteFilePlain(program, "MZ");
    const platform::TProgramCheck own = platform::CheckRootOwnedProgram(program);
    EXPECT_NE(own.Trust, platform::TProgramTrust::Trusted);
    EXPECT_NE(own.Trust, platform::TProgramTrust::Missing);
    // The path to run is the system's own spelling of it.
    std::string expected = program;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(own.ResolvedPath, expected);
    EXPECT_EQ(own.Offender, expected);
}

}  // namespace
}  // namespace strovik
