#include "drive/uGoogleAuth.h"

#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "platform/HttpClient.h"
#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

namespace strovik {
namespace {

constexpr double kOneSecond = 1.0 / 86400.0;

TTokenData Tokens(const std::string& access, const std::string& refresh, TDateTime expiresAt) {
    TTokenData data;
    data.AccessToken = access;
    data.RefreshToken = refresh;
    data.ExpiresAt = expiresAt;
    return data;
}

TEST(GoogleAuth, TokenExpiresFiveMinutesEarly) {
    const TDateTime now = platform::Now();
    EXPECT_FALSE(IsTokenExpiring(Tokens("a", "r", platform::IncSecond(now, 6 * 60))));
    EXPECT_TRUE(IsTokenExpiring(Tokens("a", "r", platform::IncSecond(now, 4 * 60))));
    EXPECT_TRUE(IsTokenExpiring(Tokens("a", "r", 0)));
}

TEST(GoogleAuth, ExtractsTheCodeFromWhatWasPasted) {
    const struct {
        const char* Pasted;
        const char* Code;
    } cases[] = {
        {"http://localhost:8080/callback?code=4%2F0AbC-d_e&scope=x&state=s", "4/0AbC-d_e"},
        {"http://localhost:8080/callback?state=s&code=4%2F0AbC", "4/0AbC"},
        {"   4/0AbC-bare  \r\n", "4/0AbC-bare"},
        {"http://localhost:8080/callback?code=4/0Ab+c%2Bd&scope=x", "4/0Ab+c+d"},  // "+" is no blank here
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractAuthCode(c.Pasted), c.Code) << c.Pasted;
}

TEST(GoogleAuth, TryGetTokenDataCountsARefreshTokenAlone) {
    TGoogleAuth auth("id", "secret", 8080, false);
    TTokenData out;
    EXPECT_FALSE(auth.TryGetTokenData(out));
    auth.SetTokenData(Tokens("  ", "refresh-only", 0));
    EXPECT_TRUE(auth.TryGetTokenData(out));
    EXPECT_EQ(out.RefreshToken, "refresh-only");
    auth.SetTokenData(Tokens(" ", "\t", 0));
    EXPECT_FALSE(auth.TryGetTokenData(out));
}

class GoogleAuthCache : public ::testing::Test {
protected:
    test::TTempDir FDir;
    test::TLogToDir FLog{FDir.Path()};
    std::string FPath = FDir.File("syc.dat");
};

TEST_F(GoogleAuthCache, SavesProtectedPrivateAtomicFileAndLoadsItBack) {
    const TDateTime expires = platform::IncSecond(platform::Now(), 3000);
    TGoogleAuth writer("id", "secret", 8080, false);
    writer.SetTokenData(Tokens("ya29.access-AAA", "1//refresh-BBB", expires));
    writer.SaveTokens(FPath);

    const std::string raw = test::ReadText(FPath);
    ASSERT_TRUE(StartsWith(raw, kUtf8Bom));
    const std::string stored(StripUtf8Bom(raw));
    EXPECT_TRUE(IsProtectedString(stored));
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(raw.find("access-AAA"), std::string::npos);
    std::string plain;
    ASSERT_TRUE(TryUnprotectString(stored, plain));
    EXPECT_TRUE(
        StartsWith(plain, "AccessToken=ya29.access-AAA\r\nRefreshToken=1//refresh-BBB\r\nExpiresAt="));
    EXPECT_TRUE(EndsWith(plain, "\r\n"));

    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(platform::ListDirectory(FDir.Path(), "*syc*", platform::TListKind::All).size(), 1u)
        << "no temporary file may stay behind";

    TGoogleAuth reader("id", "secret", 8080, false);
    reader.LoadTokens(FPath);
    EXPECT_EQ(reader.TokenData().AccessToken, "ya29.access-AAA");
    EXPECT_EQ(reader.TokenData().RefreshToken, "1//refresh-BBB");
    EXPECT_LT(std::fabs(reader.TokenData().ExpiresAt - expires), 1.5 * kOneSecond);
}

TEST_F(GoogleAuthCache, PlainFileOfAnEarlierReleaseIsProtectedOnLoad) {
    const std::string expires = platform::FormatLocaleDateTime(platform::IncSecond(platform::Now(), 3000));
    test::WriteText(FPath, std::string(kUtf8Bom) +
                               "accesstoken=old-access\r\nRefreshToken=old-refresh\r\n"
                               "AccessToken=second-wins-not\r\nExpiresAt=" +
                               expires + "\r\n");
    TGoogleAuth auth("id", "secret", 8080, false);
    auth.LoadTokens(FPath);
    EXPECT_EQ(auth.TokenData().AccessToken, "old-access");  // names ignore case, the first line wins
    EXPECT_EQ(auth.TokenData().RefreshToken, "old-refresh");
    EXPECT_FALSE(IsTokenExpiring(auth.TokenData()));
    const std::string stored(StripUtf8Bom(test::ReadText(FPath)));
    EXPECT_TRUE(IsProtectedString(stored));
    EXPECT_NE(UnprotectString(stored).find("RefreshToken=old-refresh"), std::string::npos);
}

TEST_F(GoogleAuthCache, ExpiryInAnotherFormatReadsAsNow) {
    TGoogleAuth writer("id", "secret", 8080, false);
    test::WriteText(FPath, ProtectString("AccessToken=a\r\nRefreshToken=r\r\nExpiresAt=2026-31-12T99\r\n"));
    const TDateTime before = platform::Now();
    writer.LoadTokens(FPath);
    EXPECT_EQ(writer.TokenData().AccessToken, "a");
    EXPECT_GE(writer.TokenData().ExpiresAt, before - kOneSecond);
    EXPECT_LE(writer.TokenData().ExpiresAt, platform::Now() + kOneSecond);
    EXPECT_TRUE(IsTokenExpiring(writer.TokenData()));
}

TEST_F(GoogleAuthCache, FileOfAnotherMachineLoadsEmptyAndStaysAsItIs) {
    test::UseMachineIdentity("another-machine");
    TGoogleAuth writer("id", "secret", 8080, false);
    writer.SetTokenData(Tokens("foreign-access", "foreign-refresh", platform::Now()));
    writer.SaveTokens(FPath);
    const std::string before = test::ReadText(FPath);
    test::UseMachineIdentity("this-machine");

    TGoogleAuth reader("id", "secret", 8080, false);
    reader.LoadTokens(FPath);
    EXPECT_TRUE(reader.TokenData().AccessToken.empty());
    EXPECT_TRUE(reader.TokenData().RefreshToken.empty());
    EXPECT_EQ(test::ReadText(FPath), before);
    EXPECT_NE(FLog.Text().find("Token dosyasi okunamadi veya bozuk: " + FPath), std::string::npos);
}

TEST_F(GoogleAuthCache, MissingFileLeavesNoTokensAndTriesNoRefresh) {
    TGoogleAuth auth("id", "secret", 8080, false, {"http://127.0.0.1:1/token", "http://127.0.0.1:1/auth"});
    auth.LoadTokens(FPath);
    EXPECT_FALSE(platform::PathExists(FPath));
    EXPECT_EQ(auth.GetValidToken(), "");
    EXPECT_EQ(FLog.Text().find("refresh deneniyor"), std::string::npos) << FLog.Text();
    EXPECT_FALSE(platform::PathExists(FPath));
}

class GoogleAuthRefresh : public test::TDriveEmulatorTest {
protected:
    void SetExpiry(int secondsAhead) {
        TTokenData data = FAuth->TokenData();
        data.ExpiresAt = platform::IncSecond(platform::Now(), secondsAhead);
        FAuth->SetTokenData(data);
    }
    TTokenData Reloaded() const {
        TGoogleAuth other("test-client", "test-secret", 0, false);
        other.LoadTokens(FTokenPath);
        return other.TokenData();
    }
};

TEST_F(GoogleAuthRefresh, RenewsOnlyWithinFiveMinutesOfExpiry) {
    SetExpiry(6 * 60);
    EXPECT_EQ(FAuth->GetValidToken(), FTokens.AccessToken);
    EXPECT_EQ(FEmulator.RequestCount(), 0);

    SetExpiry(4 * 60);
    const std::string renewed = FAuth->GetValidToken();
    EXPECT_EQ(FEmulator.RequestCount(), 1);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, FTokens.AccessToken);
    EXPECT_NEAR(FAuth->TokenData().ExpiresAt, platform::IncSecond(platform::Now(), FTokens.ExpiresIn),
                3 * kOneSecond);
    // The answer had no refresh token: the old one stays, in memory and in the file.
    EXPECT_EQ(FAuth->TokenData().RefreshToken, FTokens.RefreshToken);
    EXPECT_EQ(Reloaded().AccessToken, renewed);
    EXPECT_EQ(Reloaded().RefreshToken, FTokens.RefreshToken);
    EXPECT_TRUE(LogHas("Access token yenilendi, yeni expires="));
}

TEST_F(GoogleAuthRefresh, AnswerDecidesExpiryAndRefreshToken) {
    FSecrets = {"A2-new-access", "R2-new-refresh"};
    FEmulator.AddFault(test::StatusFault(
        "POST", "/token", 1, 200,
        R"({"access_token":"A2-new-access","expires_in":"abc","refresh_token":"R2-new-refresh"})"));
    SetExpiry(0);
    EXPECT_EQ(FAuth->GetValidToken(), "A2-new-access");
    EXPECT_NEAR(FAuth->TokenData().ExpiresAt, platform::IncSecond(platform::Now(), 3600), 3 * kOneSecond);
    EXPECT_EQ(Reloaded().RefreshToken, "R2-new-refresh");

    // Without an access token the answer is no renewal.
    FEmulator.AddFault(test::StatusFault("POST", "/token", 1, 200, R"({"token_type":"Bearer"})"));
    SetExpiry(0);
    EXPECT_EQ(FAuth->GetValidToken(), "");
    EXPECT_EQ(FAuth->TokenData().AccessToken, "A2-new-access");
}

TEST_F(GoogleAuthRefresh, InvalidRefreshTokenKeepsTheOldTokens) {
    FEmulator.RevokeRefreshToken(FTokens.RefreshToken);
    SetExpiry(60);
    const std::string fileBefore = test::ReadText(FTokenPath);
    EXPECT_EQ(FAuth->GetValidToken(), "");
    EXPECT_EQ(FAuth->TokenData().AccessToken, FTokens.AccessToken);
    EXPECT_EQ(FAuth->TokenData().RefreshToken, FTokens.RefreshToken);
    EXPECT_EQ(test::ReadText(FTokenPath), fileBefore);
    EXPECT_TRUE(LogHas("Refresh hata: "));
    EXPECT_TRUE(LogHas("invalid_grant"));
    EXPECT_TRUE(LogHas("Refresh basarisiz, yeniden yetkilendirme gerekli"));
}

TEST_F(GoogleAuthRefresh, RefreshTokenAloneYieldsAnAccessToken) {
    FAuth->SetTokenData(Tokens("", FTokens.RefreshToken, 0));
    const std::string token = FAuth->GetValidToken();
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(FAuth->TokenData().AccessToken, token);
}

TEST_F(GoogleAuthRefresh, GrantedTokenIsKeptWhenTheCacheCannotBeWritten) {
    TGoogleAuth auth("test-client", "test-secret", 0, false, {FEmulator.TokenUrl(), FEmulator.AuthUrl()});
    auth.LoadTokens(FDir.File("yok/syc.dat"));  // a folder that does not exist
    auth.SetTokenData(Tokens(FTokens.AccessToken, FTokens.RefreshToken, 0));
    const std::string token = auth.GetValidToken();
    EXPECT_FALSE(token.empty());
    EXPECT_NE(token, FTokens.AccessToken);
    EXPECT_TRUE(LogHas("Token dosyasi yazilamadi"));
    FSecrets.push_back(token);
}

// Stands in for the browser, the message box and the clipboard.
class TScriptedPrompt : public IAuthPrompt {
public:
    bool FollowRedirects = true;  // the browser reaches the loopback listener
    std::string Clipboard;
    std::vector<std::string> Messages;
    int BrowserStatus = 0;

    void OpenUrl(const std::string& url) override {
        platform::THttpClient browser;
        platform::THttpRequest request;
        request.Url = url;
        request.FollowRedirects = FollowRedirects;
        const auto response = browser.Execute(request);
        BrowserStatus = response.Status;
        if (!FollowRedirects) Clipboard = response.Header("Location");  // the user copies the address
    }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    std::string GetClipboardText() override { return Clipboard; }
};

class GoogleAuthSignIn : public test::TDriveEmulatorTest {
protected:
    std::unique_ptr<TGoogleAuth> NewAuth(bool interactive) {
        auto auth = std::make_unique<TGoogleAuth>("test-client", "test-secret", 0, interactive,
                                                  TOAuthEndpoints{FEmulator.TokenUrl(), FEmulator.AuthUrl()});
        auth->SetPrompt(&FPrompt);
        auth->SetCallbackWaitMs(10'000);
        return auth;
    }
    // The signed-in tokens work against Drive and stay out of the log.
    void ExpectUsable(TGoogleAuth& auth) {
        ASSERT_FALSE(auth.TokenData().AccessToken.empty());
        ASSERT_FALSE(auth.TokenData().RefreshToken.empty());
        EXPECT_FALSE(IsTokenExpiring(auth.TokenData()));
        FSecrets.push_back(auth.TokenData().AccessToken);
        FSecrets.push_back(auth.TokenData().RefreshToken);
        TGoogleDrive drive(&auth, FEmulator.BaseUrl());
        TDriveStorageQuota quota;
        EXPECT_TRUE(drive.GetStorageQuota(quota));
    }

    TScriptedPrompt FPrompt;
};

TEST_F(GoogleAuthSignIn, BrowserComesBackToTheLoopbackListener) {
    auto auth = NewAuth(false);
    ASSERT_TRUE(auth->Authenticate());
    EXPECT_EQ(FPrompt.BrowserStatus, 200);
    EXPECT_TRUE(FPrompt.Messages.empty());
    ExpectUsable(*auth);
    EXPECT_TRUE(LogHas("Token alindi, access_token uzunlugu="));
    EXPECT_TRUE(LogHas("refresh_token var=True"));
}

TEST_F(GoogleAuthSignIn, PastedAddressWorksWhenTheListenerGotNothing) {
    FPrompt.FollowRedirects = false;
    auto auth = NewAuth(true);
    ASSERT_TRUE(auth->Authenticate());
    ExpectUsable(*auth);
    ASSERT_EQ(FPrompt.Messages.size(), 2u);
    EXPECT_EQ(FPrompt.Messages[0],
              "Tarayıcı sizi localhost callback adresine yönlendirdikten sonra adres çubuğundaki tam URL'yi "
              "kopyalayın.\r\nSadece \"code=\" değerini de yapıştırabilirsiniz.\r\nSonra OK'ye basın.");
    EXPECT_EQ(FPrompt.Messages[1], "Yetkilendirme başarılı! Token alındı.");
}

TEST_F(GoogleAuthSignIn, NothingPastedOrAWrongCodeFails) {
    auto auth = NewAuth(true);
    // The browser never comes back and nothing is copied.
    struct TNoCopy : TScriptedPrompt {
        void OpenUrl(const std::string&) override {}
    } noCopy;
    auth->SetPrompt(&noCopy);
    EXPECT_FALSE(auth->Authenticate());
    ASSERT_FALSE(noCopy.Messages.empty());
    EXPECT_EQ(noCopy.Messages.back(), "Code bulunamadı!");

    noCopy.Messages.clear();
    noCopy.Clipboard = "http://localhost:1/callback?code=4%2F0Auydurma&state=x";
    EXPECT_FALSE(auth->Authenticate());
    ASSERT_FALSE(noCopy.Messages.empty());
    EXPECT_TRUE(StartsWith(noCopy.Messages.back(),
                           "Google Hata: invalid_grant\r\nToken has been expired or revoked."))
        << noCopy.Messages.back();
    EXPECT_TRUE(auth->TokenData().AccessToken.empty());
}

}  // namespace
}  // namespace strovik
