/*
 * Checks Google sign-in from the inside out: pure helpers that judge expiry and pick a code out of
 * pasted text, then the token cache file, then renewal, then a whole sign-in. The cache tests save
 * and reload one file in a temporary folder and look at its raw bytes as well as the parsed
 * result. The renewal tests age the tokens of the emulator fixture and compare what memory, file,
 * log and request count say afterwards. The sign-in tests put a scripted prompt in place of
 * browser, message box and clipboard, so Authenticate runs without a user. Tokens that a test
 * gains on the way are added to FSecrets for the log check.
 */
#include "drive/uGoogleAuth.h"

#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "platform/HttpClient.h"
#include "support/DriveTestSupport.h"
#include "support/SignInBrowser.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace strovik {
namespace {

// TDateTime counts in days, so a second is 1/86400 of its unit. Expiry checks use multiples of
// this as tolerance, because the clock moves on between the call and the comparison.
constexpr double kOneSecond = 1.0 / 86400.0;

// Account keeps its default here; a test that needs one sets it on the result. An expiresAt of 0
// counts as expiring, which makes it the short way to force a renewal.
TTokenData Tokens(const std::string& access, const std::string& refresh, TDateTime expiresAt) {
    TTokenData data;
    data.AccessToken = access;
    data.RefreshToken = refresh;
    data.ExpiresAt = expiresAt;
    return data;
}

// Six minutes left is still good and four is not, so the margin of five is pinned from both sides
// with a minute to spare for the run time of the test. An expiry of 0 counts as expiring too.
TEST(GoogleAuth, TokenExpiresFiveMinutesEarly) {
    const TDateTime now = platform::Now();
    EXPECT_FALSE(IsTokenExpiring(Tokens("a", "r", platform::IncSecond(now, 6 * 60))));
    EXPECT_TRUE(IsTokenExpiring(Tokens("a", "r", platform::IncSecond(now, 4 * 60))));
    EXPECT_TRUE(IsTokenExpiring(Tokens("a", "r", 0)));
}

// An address is searched for its code parameter wherever it stands in the query, and only percent
// escapes are decoded: %2F becomes a slash and %2B a plus. Text without such a parameter is taken
// as the code itself after trimming, and blank text gives an empty code.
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
    // The pasted text is streamed into the failure message, since the line number is the same for
    // each row of the table.
    for (const auto& c : cases) EXPECT_EQ(ExtractAuthCode(c.Pasted), c.Code) << c.Pasted;
}

// The state of this sign-in is "bizim". An address without a state is refused just like one with a
// wrong state, while a bare code or a "code=" fragment has no state to compare and passes. A
// fragment that does carry a state is held to it. An error answer with the right state is Empty,
// not ForeignState, because the address is ours but brings no code.
TEST(GoogleAuth, UsesOnlyCodesThatCameBackToThisSignIn) {
    const struct {
        const char* Pasted;
        TPastedKind Kind;
        const char* Code;
    } cases[] = {
        {" http://127.0.0.1:8080/callback?state=bizim&code=4%2F0AbC&scope=x ", TPastedKind::Code, "4/0AbC"},
        {"http://127.0.0.1:8080/callback?code=4%2F0AbC&state=baska", TPastedKind::ForeignState, ""},
        {"http://127.0.0.1:8080/callback?code=4%2F0AbC&scope=x", TPastedKind::ForeignState, ""},
        {"http://127.0.0.1:8080/callback?error=access_denied&state=bizim", TPastedKind::Empty, ""},
        {"  4/0AbC-bare  ", TPastedKind::Code, "4/0AbC-bare"},
        {"code=4%2F0AbC&scope=x", TPastedKind::Code, "4/0AbC"},
        {"code=4%2F0AbC&state=baska", TPastedKind::ForeignState, ""},
        {" \t ", TPastedKind::Empty, ""},
    };
    for (const auto& c : cases) {
        const TPastedCode pasted = ReadPastedCode(c.Pasted, "bizim");
        EXPECT_EQ(pasted.Kind, c.Kind) << c.Pasted;
        EXPECT_EQ(pasted.Code, c.Code) << c.Pasted;
    }
}

// Blank strings count as no token: a blank access token beside a real refresh token still yields
// true, and blanks in both yield false. Callers must therefore not take true to mean that
// AccessToken can be used.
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

// FDir has to stay the first member. FLog and FPath are initialised from it, and members are
// destroyed in reverse order, so the log is let go before its folder.
class GoogleAuthCache : public ::testing::Test {
protected:
    test::TTempDir FDir;
    test::TLogToDir FLog{FDir.Path()};
    std::string FPath = FDir.File("syc.dat");
};

// Follows one set of tokens out to disk and back. Writer and reader are separate objects, so
// whatever the reader knows must have come through the file.
TEST_F(GoogleAuthCache, SavesProtectedPrivateAtomicFileAndLoadsItBack) {
    const TDateTime expires = platform::IncSecond(platform::Now(), 3000);
    TGoogleAuth writer("id", "secret", 8080, false);
    TTokenData tokens = Tokens("ya29.access-AAA", "1//refresh-BBB", expires);
    tokens.Account = "ayse@example.org";
    writer.SetTokenData(tokens);
    writer.SaveTokens(FPath);

    const std::string raw = test::ReadText(FPath);
    ASSERT_TRUE(StartsWith(raw, kUtf8Bom));
    const std::string stored(StripUtf8Bom(raw));
    // After the BOM the whole file is one protected string without a line break, and the access
    // token cannot be found in its bytes.
    EXPECT_TRUE(IsProtectedString(stored));
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(raw.find("access-AAA"), std::string::npos);
    std::string plain;
    ASSERT_TRUE(TryUnprotectString(stored, plain));
    // Pins the order of the lines as well as their names. The expiry in the middle is left out of
    // the comparison because its text depends on the current time.
    EXPECT_TRUE(
        StartsWith(plain, "AccessToken=ya29.access-AAA\r\nRefreshToken=1//refresh-BBB\r\nExpiresAt="));
    EXPECT_TRUE(EndsWith(plain, "\r\nAccount=ayse@example.org\r\n")) << plain;

    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    // Owner and group may read and write, others get nothing. The mask drops the file type bits
    // that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The pattern matches any name with "syc" in it, so a leftover named after the cache file
    // would raise the count to two.
    EXPECT_EQ(platform::ListDirectory(FDir.Path(), "*syc*", platform::TListKind::All).size(), 1u)
        << "no temporary file may stay behind";

    TGoogleAuth reader("id", "secret", 8080, false);
    reader.LoadTokens(FPath);
    EXPECT_EQ(reader.TokenData().AccessToken, "ya29.access-AAA");
    EXPECT_EQ(reader.TokenData().RefreshToken, "1//refresh-BBB");
    // A second and a half leaves room for the fraction of a second that the stored text may lose.
    EXPECT_LT(std::fabs(reader.TokenData().ExpiresAt - expires), 1.5 * kOneSecond);
    EXPECT_EQ(reader.TokenData().Account, "ayse@example.org");
    // The account can be read from the file alone, without a TGoogleAuth that has loaded it.
    EXPECT_EQ(ReadTokenCacheAccount(FPath), "ayse@example.org");
}

// LoadTokens writes here as well as reads: an unprotected file is parsed and then replaced by its
// protected form, which the last checks read back from disk.
TEST_F(GoogleAuthCache, PlainFileOfAnEarlierReleaseIsProtectedOnLoad) {
    // The expiry is written in the locale's own date format, which the loader can parse; the next
    // test covers text that it cannot.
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
    EXPECT_EQ(auth.TokenData().Account, "");  // it kept no account
    const std::string stored(StripUtf8Bom(test::ReadText(FPath)));
    EXPECT_TRUE(IsProtectedString(stored));
    EXPECT_NE(UnprotectString(stored).find("RefreshToken=old-refresh"), std::string::npos);
}

// An expiry that cannot be parsed does not cost the tokens. They load as usual with the current
// time as expiry, which lies within the five minute margin, so the next use asks for a renewal.
TEST_F(GoogleAuthCache, ExpiryInAnotherFormatReadsAsNow) {
    TGoogleAuth writer("id", "secret", 8080, false);
    test::WriteText(FPath, ProtectString("AccessToken=a\r\nRefreshToken=r\r\nExpiresAt=2026-31-12T99\r\n"));
    // Taken before the load so that the expiry can be bracketed: no earlier than this and no later
    // than the time after it, with a second of slack at both ends.
    const TDateTime before = platform::Now();
    writer.LoadTokens(FPath);
    EXPECT_EQ(writer.TokenData().AccessToken, "a");
    EXPECT_GE(writer.TokenData().ExpiresAt, before - kOneSecond);
    EXPECT_LE(writer.TokenData().ExpiresAt, platform::Now() + kOneSecond);
    EXPECT_TRUE(IsTokenExpiring(writer.TokenData()));
}

// A protected string opens only under the machine identity it was made with. When it does not
// open, the load leaves the tokens empty and logs the path, and the file keeps its content, unlike
// a plain file, which is rewritten on load.
TEST_F(GoogleAuthCache, FileOfAnotherMachineLoadsEmptyAndStaysAsItIs) {
    test::UseMachineIdentity("another-machine");
    TGoogleAuth writer("id", "secret", 8080, false);
    writer.SetTokenData(Tokens("foreign-access", "foreign-refresh", platform::Now()));
    writer.SaveTokens(FPath);
    const std::string before = test::ReadText(FPath);
    // The identity has to change between saving and loading; with the same one on both sides the
    // file would simply open.
    test::UseMachineIdentity("this-machine");

    TGoogleAuth reader("id", "secret", 8080, false);
    reader.LoadTokens(FPath);
    EXPECT_TRUE(reader.TokenData().AccessToken.empty());
    EXPECT_TRUE(reader.TokenData().RefreshToken.empty());
    EXPECT_EQ(test::ReadText(FPath), before);
    EXPECT_NE(FLog.Text().find("Token dosyasi okunamadi veya bozuk: " + FPath), std::string::npos);
}

// Without a refresh token GetValidToken gives up at once, and the missing log line shows that no
// renewal was begun. Both endpoints point at the loopback address, so a request sent by mistake
// would not leave this machine. Neither the load nor the account lookup may create the file.
TEST_F(GoogleAuthCache, MissingFileLeavesNoTokensAndTriesNoRefresh) {
    TGoogleAuth auth("id", "secret", 8080, false, {"http://127.0.0.1:1/token", "http://127.0.0.1:1/auth"});
    auth.LoadTokens(FPath);
    EXPECT_FALSE(platform::PathExists(FPath));
    EXPECT_EQ(auth.GetValidToken(), "");
    EXPECT_EQ(FLog.Text().find("refresh deneniyor"), std::string::npos) << FLog.Text();
    EXPECT_EQ(ReadTokenCacheAccount(FPath), "");
    EXPECT_FALSE(platform::PathExists(FPath));
}

class GoogleAuthRefresh : public test::TDriveEmulatorTest {
protected:
    // Changes the expiry alone and only in memory. Tokens and account are copied over from what
    // FAuth holds at that moment, so anything set earlier in a test survives.
    void SetExpiry(int secondsAhead) {
        TTokenData data = FAuth->TokenData();
        data.ExpiresAt = platform::IncSecond(platform::Now(), secondsAhead);
        FAuth->SetTokenData(data);
    }
    // Reads the cache through a fresh object, so the result is what reached the disk and not what
    // FAuth remembers.
    TTokenData Reloaded() const {
        TGoogleAuth other("test-client", "test-secret", 0, false);
        other.LoadTokens(FTokenPath);
        return other.TokenData();
    }
};

// Outside the margin the current token comes back without any request; inside it exactly one
// request is made and the new token goes to memory and file.
TEST_F(GoogleAuthRefresh, RenewsOnlyWithinFiveMinutesOfExpiry) {
    // The account is put into memory only. That it turns up in Reloaded() further down shows that
    // the renewal saved it together with the new tokens.
    TTokenData signedIn = FAuth->TokenData();
    signedIn.Account = "yedek@example.com";
    FAuth->SetTokenData(signedIn);
    SetExpiry(6 * 60);
    EXPECT_EQ(FAuth->GetValidToken(), FTokens.AccessToken);
    EXPECT_EQ(FEmulator.RequestCount(), 0);

    SetExpiry(4 * 60);
    const std::string renewed = FAuth->GetValidToken();
    EXPECT_EQ(FEmulator.RequestCount(), 1);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, FTokens.AccessToken);
    // The expiry is counted from now plus the lifetime the emulator hands out, with three seconds
    // allowed for the round trip.
    EXPECT_NEAR(FAuth->TokenData().ExpiresAt, platform::IncSecond(platform::Now(), FTokens.ExpiresIn),
                3 * kOneSecond);
    // The answer had no refresh token: the old one stays, in memory and in the file.
    EXPECT_EQ(FAuth->TokenData().RefreshToken, FTokens.RefreshToken);
    EXPECT_EQ(Reloaded().AccessToken, renewed);
    EXPECT_EQ(Reloaded().RefreshToken, FTokens.RefreshToken);
    EXPECT_EQ(Reloaded().Account, "yedek@example.com");  // a refresh keeps the account
    EXPECT_TRUE(LogHas("Access token yenilendi, yeni expires="));
}

TEST_F(GoogleAuthRefresh, AnswerDecidesExpiryAndRefreshToken) {
    FSecrets = {"A2-new-access", "R2-new-refresh"};
    // The fault takes the place of one answer from the token endpoint. Its expires_in is no
    // number, so the lifetime falls back to 3600 seconds, and its refresh token replaces the old
    // one in the file as well.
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
    // The previous token is still in memory although the call returned an empty string, so callers
    // must go by the return value and not by TokenData().
    EXPECT_EQ(FAuth->TokenData().AccessToken, "A2-new-access");
}

// With 60 seconds left the old access token has not run out yet, but it is inside the margin, so a
// failed renewal returns an empty string instead of handing it out. Memory and file keep their old
// content.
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

// An empty access token with expiry 0 is no obstacle: the refresh token is exchanged and the
// result is stored as the current access token.
TEST_F(GoogleAuthRefresh, RefreshTokenAloneYieldsAnAccessToken) {
    FAuth->SetTokenData(Tokens("", FTokens.RefreshToken, 0));
    const std::string token = FAuth->GetValidToken();
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(FAuth->TokenData().AccessToken, token);
}

// A failed write is logged but does not fail the renewal; the caller still gets the token that was
// granted.
TEST_F(GoogleAuthRefresh, GrantedTokenIsKeptWhenTheCacheCannotBeWritten) {
    TGoogleAuth auth("test-client", "test-secret", 0, false, {FEmulator.TokenUrl(), FEmulator.AuthUrl()});
    // No SaveTokens call follows, so the path given to this load is where the renewal later tries
    // to write.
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
    std::string OpenedUrl;  // what went on the browser's command line
    int BrowserStatus = 0;

    // Execute blocks until the last redirect has been answered, so the loopback listener must be
    // able to serve requests while this call is still running. A sign-in that waited for OpenUrl
    // to return before listening would hang here.
    void OpenUrl(const std::string& url) override {
        OpenedUrl = url;
        if (!FollowRedirects) {
            Clipboard = test::CallbackAddressOf(url);  // the user copies it
            return;
        }
        platform::THttpClient browser;
        platform::THttpRequest request;
        request.Url = url;
        BrowserStatus = browser.Execute(request).Status;
    }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    std::string GetClipboardText() override { return Clipboard; }
};

// A program that holds a loopback port first and notes whatever reaches it.
class TPortSquatter {
public:
    TPortSquatter() {
        // Held alone, as a program of another account would hold it.
        FServer.set_socket_options([](socket_t sock) {
            // Own socket options replace the defaults of httplib, which can include SO_REUSEPORT.
            // With that set, a second listener might share the port and it would no longer count
            // as taken.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        // The pattern matches every GET path. The handler runs on the server's worker threads, so
        // FSeen is touched only under FLock.
        FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FLock);
            // The target includes the query string, so a code or state that strayed here would be
            // seen.
            FSeen.push_back(req.target);
            res.set_content("ok", "text/plain");
        });
        // The port is held from this call on and is known before the thread starts, so Port()
        // needs no lock.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        // The constructor waits until the server runs, because a stop() that comes before that
        // could be lost and the join in the destructor would then never end.
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind return, which is what lets the join finish. Destroying a
    // thread that has not been joined would end the program.
    ~TPortSquatter() {
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }
    // Returns a copy made under the lock, so the caller can read it while the server goes on.
    std::vector<std::string> Seen() {
        std::lock_guard lock(FLock);
        return FSeen;
    }

private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::mutex FLock;
    std::vector<std::string> FSeen;
};

class GoogleAuthSignIn : public test::TDriveEmulatorTest {
protected:
    // All three endpoints lead to the emulator, so the account lookup stays local too. The prompt
    // is handed over as a bare pointer; FPrompt outlives the result because tests hold that in a
    // local variable.
    std::unique_ptr<TGoogleAuth> NewAuth(bool interactive, int32_t port = 0) {
        auto auth = std::make_unique<TGoogleAuth>(
            "test-client", "test-secret", port, interactive,
            TOAuthEndpoints{FEmulator.TokenUrl(), FEmulator.AuthUrl(), FEmulator.BaseUrl()});
        auth->SetPrompt(&FPrompt);
        // Ten seconds limit the wait for a callback that never arrives, which the clipboard tests
        // depend on.
        auth->SetCallbackWaitMs(10'000);
        return auth;
    }
    // The signed-in tokens work against Drive and stay out of the log.
    void ExpectUsable(TGoogleAuth& auth) {
        // A failed ASSERT leaves only this helper, and the calling test goes on after it.
        ASSERT_FALSE(auth.TokenData().AccessToken.empty());
        ASSERT_FALSE(auth.TokenData().RefreshToken.empty());
        EXPECT_FALSE(IsTokenExpiring(auth.TokenData()));
        FSecrets.push_back(auth.TokenData().AccessToken);
        FSecrets.push_back(auth.TokenData().RefreshToken);
        // A quota request is a small way to prove that the emulator accepts the access token.
        TGoogleDrive drive(&auth, FEmulator.BaseUrl());
        TDriveStorageQuota quota;
        EXPECT_TRUE(drive.GetStorageQuota(quota));
    }
    TScriptedPrompt FPrompt;
};

// Without interaction the browser is still opened, but no message is shown. Status 200 is the page
// at the end of the redirects.
TEST_F(GoogleAuthSignIn, BrowserComesBackToTheLoopbackListener) {
    auto auth = NewAuth(false);
    ASSERT_TRUE(auth->Authenticate());
    EXPECT_EQ(FPrompt.BrowserStatus, 200);
    EXPECT_TRUE(FPrompt.Messages.empty());
    ExpectUsable(*auth);
    EXPECT_TRUE(LogHas("Token alindi, access_token uzunlugu="));
    EXPECT_TRUE(LogHas("refresh_token var=True"));
}

// When no callback arrives, an interactive sign-in falls back to the clipboard, which here holds
// the callback address. The messages come in a fixed order: instructions, success, account.
TEST_F(GoogleAuthSignIn, PastedAddressWorksWhenTheListenerGotNothing) {
    FPrompt.FollowRedirects = false;
    auto auth = NewAuth(true);
    ASSERT_TRUE(auth->Authenticate());
    ExpectUsable(*auth);
    ASSERT_EQ(FPrompt.Messages.size(), 3u);
    EXPECT_EQ(FPrompt.Messages[0],
              "Tarayıcı sizi localhost callback adresine yönlendirdikten sonra adres çubuğundaki tam URL'yi "
              "kopyalayın.\r\nSadece \"code=\" değerini de yapıştırabilirsiniz.\r\nSonra OK'ye basın.");
    EXPECT_EQ(FPrompt.Messages[1], "Yetkilendirme başarılı! Token alındı.");
    // The account is Drive's answer, and it is kept with the tokens.
    EXPECT_EQ(FPrompt.Messages[2], "Bağlanan Google hesabı: Yedek Hesabi <yedek@example.com>");
    EXPECT_EQ(auth->TokenData().Account, "yedek@example.com");
    EXPECT_EQ(auth->AccountDisplayName(), "Yedek Hesabi");
    const std::string path = FDir.File("syc.dat");
    auth->SaveTokens(path);
    EXPECT_EQ(ReadTokenCacheAccount(path), "yedek@example.com");
}

// The browser gets the bare address of a start page on the listener. State and challenge appear
// only in the redirect that page answers with, which the next test reads from its Location header.
TEST_F(GoogleAuthSignIn, BrowserCommandLineCarriesNeitherStateNorChallenge) {
    auto auth = NewAuth(false);
    ASSERT_TRUE(auth->Authenticate());
    EXPECT_TRUE(StartsWith(FPrompt.OpenedUrl, "http://127.0.0.1:")) << FPrompt.OpenedUrl;
    EXPECT_EQ(FPrompt.OpenedUrl.find('?'), std::string::npos) << FPrompt.OpenedUrl;
    EXPECT_EQ(FPrompt.OpenedUrl.find("state"), std::string::npos) << FPrompt.OpenedUrl;
    EXPECT_EQ(FPrompt.OpenedUrl.find("challenge"), std::string::npos) << FPrompt.OpenedUrl;
    // Nor does the log.
    EXPECT_FALSE(LogHas("code_challenge=")) << LogText();
}

// The start page is good for one visit. The second visit gets 410 and ends the sign-in, so even a
// callback with the right state is then turned away with 409 and no token is stored.
TEST_F(GoogleAuthSignIn, StartPageReadByAnotherEndsTheSignIn) {
    // Someone else reads the browser's address first and gets the sign-in
    // behind it; the browser's own visit then comes second.
    struct TRacedPrompt : TScriptedPrompt {
        // A local struct cannot reach the members of the fixture, so the emulator is passed in.
        emulator::TDriveEmulator* Drive = nullptr;
        int DeliveredStatus = 0;
        void OpenUrl(const std::string& url) override {
            platform::THttpClient other;
            platform::THttpRequest peek;
            peek.Url = url;
            // Redirects stay off so that the Location header can be read instead of followed.
            peek.FollowRedirects = false;
            const std::string signIn = other.Execute(peek).Header("Location");
            TScriptedPrompt::OpenUrl(url);
            // A code of their own account for the challenge they read, with the right state.
            const std::string redirect = test::QueryValue(signIn, "redirect_uri");
            platform::THttpRequest deliver;
            deliver.Url = redirect + "?state=" + platform::UrlEncode(test::QueryValue(signIn, "state")) +
                          "&code=" +
                          platform::UrlEncode(test::CodeFor(Drive->AuthUrl(), redirect,
                                                            test::QueryValue(signIn, "code_challenge")));
            DeliveredStatus = other.Execute(deliver).Status;
        }
    } raced;
    raced.Drive = &FEmulator;
    auto auth = NewAuth(false);
    // Replaces the prompt that NewAuth set. raced is declared before auth and so outlives it.
    auth->SetPrompt(&raced);
    EXPECT_FALSE(auth->Authenticate());
    EXPECT_EQ(raced.BrowserStatus, 410);
    EXPECT_EQ(raced.DeliveredStatus, 409);
    EXPECT_TRUE(auth->TokenData().AccessToken.empty());
    EXPECT_TRUE(LogHas("OAuth giris sayfasi ikinci kez istendi")) << LogText();
}

// When the wanted port is taken, the sign-in says so first, moves to another one and still
// succeeds, without sending a single GET to the program that holds the port.
TEST_F(GoogleAuthSignIn, TakenPortIsNeverTheRedirect) {
    TPortSquatter squatter;
    auto auth = NewAuth(true, squatter.Port());
    ASSERT_TRUE(auth->Authenticate());
    ExpectUsable(*auth);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(squatter.Seen().empty()) << squatter.Seen().front();
    ASSERT_FALSE(FPrompt.Messages.empty());
    const std::string said = FPrompt.Messages.front();
    EXPECT_TRUE(StartsWith(said, "Yetki portu " + std::to_string(squatter.Port()) +
                                     " başka bir program tarafından kullanılıyor; geri dönüş için "))
        << said;
    // The slash ends the port number. Without it a squatter on 4000 would also match a redirect on
    // 40001.
    EXPECT_FALSE(StartsWith(FPrompt.OpenedUrl, "http://127.0.0.1:" + std::to_string(squatter.Port()) + "/"));
}

TEST_F(GoogleAuthSignIn, NothingPastedForeignAddressOrAWrongCodeFails) {
    auto auth = NewAuth(true);
    // The browser never comes back; what the clipboard holds decides.
    struct TNoBrowser : TScriptedPrompt {
        // Doing nothing leaves the clipboard as the test set it, and it starts out empty for the
        // first attempt.
        void OpenUrl(const std::string&) override {}
    } noBrowser;
    auth->SetPrompt(&noBrowser);
    EXPECT_FALSE(auth->Authenticate());
    ASSERT_FALSE(noBrowser.Messages.empty());
    EXPECT_EQ(noBrowser.Messages.back(), "Code bulunamadı!");

    // An address that went out with another sign-in: its code is not even exchanged.
    const std::string redirect = "http://127.0.0.1:1/callback";
    // The emulator issues a real code, so only the foreign state in the address can be the reason
    // for the refusal.
    const std::string code = test::CodeFor(FEmulator.AuthUrl(), redirect, "");
    noBrowser.Messages.clear();
    noBrowser.Clipboard = redirect + "?code=" + platform::UrlEncode(code) + "&state=baskasinin";
    EXPECT_FALSE(auth->Authenticate());
    ASSERT_FALSE(noBrowser.Messages.empty());
    EXPECT_TRUE(StartsWith(noBrowser.Messages.back(), "Yapıştırılan adres bu yetkilendirmeye ait değil"))
        << noBrowser.Messages.back();
    // The test now redeems the code itself. An authorization code works once, so status 200 proves
    // that Authenticate did not send it. The redirect address must be the one the code was issued
    // for.
    platform::THttpClient client;
    platform::THttpRequest exchange;
    exchange.Method = "POST";
    exchange.Url = FEmulator.TokenUrl();
    exchange.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string form =
        "grant_type=authorization_code&client_id=test-client&client_secret=test-secret"
        "&code=" +
        platform::UrlEncode(code) + "&redirect_uri=" + platform::UrlEncode(redirect);
    exchange.Body = form;
    const platform::THttpResponse unused = client.Execute(exchange);
    EXPECT_EQ(unused.Status, 200) << "the code was spent: " << unused.Body;

    // A bare code is still taken, and Google has the last word on it.
    noBrowser.Messages.clear();
    noBrowser.Clipboard = "4/0Auydurma";
    EXPECT_FALSE(auth->Authenticate());
    ASSERT_FALSE(noBrowser.Messages.empty());
    // The message carries the error name and, on the next line, the description from the token
    // endpoint's answer.
    EXPECT_TRUE(StartsWith(noBrowser.Messages.back(),
                           "Google Hata: invalid_grant\r\nToken has been expired or revoked."))
        << noBrowser.Messages.back();
    EXPECT_TRUE(auth->TokenData().AccessToken.empty());
}

}  // namespace
}  // namespace strovik
