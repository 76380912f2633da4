#include "drive/uGoogleAuth.h"

#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

namespace strovik {
namespace {

constexpr double kOneSecond = 1.0 / 86400.0;

// Points the process log at a folder of the test.
class TLogToDir {
public:
    explicit TLogToDir(const std::string& dir) {
        CloseLog();
        InitLog(dir);
    }
    ~TLogToDir() { CloseLog(); }
    std::string Text() const { return platform::FileExists(GetLogFilePath()) ? test::ReadText(GetLogFilePath()) : ""; }
};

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
    TLogToDir FLog{FDir.Path()};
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
    EXPECT_TRUE(StartsWith(plain, "AccessToken=ya29.access-AAA\r\nRefreshToken=1//refresh-BBB\r\nExpiresAt="));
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
    test::WriteText(FPath, std::string(kUtf8Bom) + "accesstoken=old-access\r\nRefreshToken=old-refresh\r\n"
                                                   "AccessToken=second-wins-not\r\nExpiresAt=" + expires + "\r\n");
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

}  // namespace
}  // namespace strovik
