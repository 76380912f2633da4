/*
 * Adds a running emulator, tokens and an account context to the base fixture. The constructor
 * passes the same URLs and tokens along two paths: directly into FAuth, FDrive and FContext, and
 * through the configuration and its token cache for engines made by Engine(). TearDown unsets the
 * plan activity directory and searches the log for the issued tokens.
 */
#include "support/EngineStageFixture.h"

#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"

#include <cstdlib>
#include <iostream>

namespace strovik::test {

TEngineStageFixture::TEngineStageFixture() {
    FEmulator.Start();
    FTokens = FEmulator.IssueTokens();
    FAppConfig->SetAccountName("Test Hesabi");
    FAuth = SignedInAuth(FEmulator, FTokens);
    // Engines made by Engine() read the same emulator and tokens from the configuration.
    FAppConfig->SetDriveApiUrl(FEmulator.BaseUrl());
    FAppConfig->SetOAuthTokenUrl(FEmulator.TokenUrl());
    FAppConfig->SetOAuthAuthUrl(FEmulator.AuthUrl());
    FAuth->SaveTokens(FAppConfig->GetGoogleTokenCachePath());
    SetPlanActivityDirectory(FAppConfig->GetConfigDir());
    // FDrive works on FAuth, and FContext on both; the members are declared in that order, so each
    // is destroyed before what it uses.
    FDrive = std::make_unique<TGoogleDrive>(FAuth.get(), FEmulator.BaseUrl(), FClock);
    FContext = std::make_unique<TAccountDriveContext>(*FAppConfig, *FAuth, *FDrive);
}

void TEngineStageFixture::TearDown() {
    // The activity directory is a setting of the process, so it is cleared before the fixture's
    // folder goes away.
    SetPlanActivityDirectory({});
    const std::string log = LogText();
    if (HasFailure() || std::getenv("STROVIK_SHOW_LOG"))
        std::cerr << "--- log of the failed test ---\n" << log << "---\n";
    for (const std::string& secret : {FTokens.AccessToken, FTokens.RefreshToken}) {
        if (!secret.empty()) {
            EXPECT_EQ(log.find(secret), std::string::npos) << "a token reached the log";
        }
    }
}

std::string TEngineStageFixture::AccountFolder() {
    return FContext->GetAccountFolderID();
}

std::string TEngineStageFixture::WriteLocal(const std::string& relativePath, const std::string& content) {
    const std::string path = FTemp.File(relativePath);
    // relativePath may name subfolders: for "a/b.txt" the folder "a" is made first.
    platform::ForceDirectories(platform::ExtractFileDir(path));
    WriteText(path, content);
    return path;
}

std::vector<std::string> TEngineStageFixture::StageTitles(const std::string& planID) {
    TPlanActivitySnapshot snapshot;
    std::vector<std::string> titles;
    // A plan without recorded activity gives an empty list.
    if (TryGetPlanActivity(planID, snapshot))
        for (const auto& event : snapshot.RecentEvents) titles.push_back(event.Title);
    return titles;
}

void TEngineStageFixture::SignOut() {
    FAuth->SetTokenData({});
}

}  // namespace strovik::test
