/*
 * Tests how an account's folder on Drive is named and found, and the token and capacity checks.
 * The first test is a plain table; the others run FContext against the fixture's Drive emulator
 * and compare its answers with the folders, tokens and limits set up there.
 */
#include "engine/uAccountDriveContext.h"

#include "support/EngineStageFixture.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

// Outer blanks go and each forbidden character becomes one dash. A name with nothing left becomes
// Hesap, and letters outside ASCII stay.
TEST(AccountDriveContext, AccountFolderNameIsSafeForDrive) {
    const struct {
        const char* Account;
        const char* Folder;
    } cases[] = {
        {"ACME: Istanbul/Merkez", "ACME- Istanbul-Merkez"},
        {"  a\\b*c?d\"e<f>g|h  ", "a-b-c-d-e-f-g-h"},
        {"   ", "Hesap"},
        {"", "Hesap"},
        {"Şirket", "Şirket"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeAccountFolderName(c.Account), c.Folder) << c.Account;
}

class AccountDriveContextTest : public test::TEngineStageFixture {};

TEST_F(AccountDriveContextTest, PlanFolderLiesUnderTheAccountFolder) {
    const std::string account = AccountFolder();
    EXPECT_EQ(FEmulator.FindByName("Test Hesabi", FEmulator.RootFolderId()),
              std::vector<std::string>{account});
    EXPECT_EQ(AccountFolder(), account) << "found again, not made twice";

    // A blank subfolder means the account folder itself. Both kinds of slash split the path, so
    // A\B and A/B must give the same folder B, made once.
    TBackupPlan plan;
    plan.DriveSubFolder = "  ";
    EXPECT_EQ(FContext->GetPlanTargetFolderID(plan), account);
    plan.DriveSubFolder = "A\\B";
    const std::string nested = FContext->GetPlanTargetFolderID(plan);
    plan.DriveSubFolder = "A/B";
    EXPECT_EQ(FContext->GetPlanTargetFolderID(plan), nested);
    EXPECT_EQ(FEmulator.FindByName("B", FEmulator.FindByName("A", account).at(0)),
              std::vector<std::string>{nested});
}

TEST_F(AccountDriveContextTest, TokenCheckNamesWhatIsMissing) {
    EXPECT_NO_THROW(FContext->EnsureGoogleToken());
    SignOut();
    EXPECT_EQ(test::ErrorOf([&] { FContext->EnsureGoogleToken(); }),
              "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.");

    // Here a token is present but cannot be renewed, which has to give another message than no
    // token at all.
    TTokenData expired;
    expired.AccessToken = "ya29.eski";
    expired.RefreshToken = "1//iptal";
    FAuth->SetTokenData(expired);
    EXPECT_EQ(test::ErrorOf([&] { FContext->EnsureGoogleToken(); }), "Google erisim tokeni yenilenemedi.");
}

TEST_F(AccountDriveContextTest, CapacityCheckAsksDriveOnlyForGrowth) {
    FEmulator.SetStorageLimit(100);
    // Requests made so far would spoil the count of 0 below.
    FEmulator.ResetCounters();
    std::string message;
    EXPECT_TRUE(FContext->CheckDriveCapacity(0, message));
    EXPECT_TRUE(FContext->CheckDriveCapacity(-5, message));
    EXPECT_EQ(FEmulator.RequestCount(), 0) << "no growth needs no question";
    // Growth of exactly the limit still fits; one more does not.
    EXPECT_TRUE(FContext->CheckDriveCapacity(100, message));
    EXPECT_FALSE(FContext->CheckDriveCapacity(101, message));
    EXPECT_NE(message.find("Disk alani yetersiz."), std::string::npos) << message;
}

}  // namespace
}  // namespace strovik
