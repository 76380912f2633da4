/*
 * Tests the manager's command line in two stages: ParseManagerCommandLine turns arguments into one
 * command, and HandleManagerCommandLine carries it out and returns an exit code, or nothing when
 * no operation was asked for. TTerminal stands in for the terminal with string streams and
 * replaceable callbacks for the plan run, the browser and the service message. One fixture puts it
 * on a configuration with saved plans, the other on a Drive emulator for the whole sign-in. The
 * sign-in tests act as the user from inside the browser callback, which the program calls after
 * printing the address and before it has a code.
 */
#include "service/uManagerCommandLine.h"

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "plans/uBackupPlans.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/TextUtils.h"
#include "support/DriveTestSupport.h"
#include "support/SignInBrowser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <TestPaths.h>

#include <sstream>
#include <stdexcept>

namespace strovik {
namespace {

using Kind = TManagerCommandKind;

// For an invalid command, Argument carries the message for the user instead of a value. Options
// match in any letter case and values are trimmed. A missing value is an error for --run-plan,
// while --service-op without one counts as no operation at all.
TEST(ManagerCommandLine, ParsesOneOperationAndRejectsTheRest) {
    const struct {
        std::vector<std::string> Arguments;
        Kind ExpectedKind;
        const char* Argument;
    } cases[] = {
        {{}, Kind::None, ""},
        {{"--help"}, Kind::Help, ""},
        {{"-h"}, Kind::Help, ""},
        {{"--service-op", "install"}, Kind::ServiceOperation, "install"},
        {{"--Service-Op", " Stop "}, Kind::ServiceOperation, "Stop"},
        {{"--service-op"}, Kind::None, ""},
        {{"--service-op", "  "}, Kind::None, ""},
        {{"--AUTHORIZE"}, Kind::Authorize, ""},
        {{"--run-plan", "b6a1-42"}, Kind::RunPlan, "b6a1-42"},
        {{"--run-plan"}, Kind::Invalid, "--run-plan bir plan (ID ya da ad) bekler."},
        {{"--run-plan", " "}, Kind::Invalid, "--run-plan bir plan (ID ya da ad) bekler."},
        {{"--bogus"}, Kind::Invalid, "Bilinmeyen arguman: --bogus"},
        {{"--authorize", "extra"}, Kind::Invalid, "Bilinmeyen arguman: extra"},
        {{"--authorize", "--run-plan", "x"}, Kind::Invalid, "Yalnizca bir islem verilebilir."},
        {{"--service-op", "start", "--help"}, Kind::Invalid, "Yalnizca bir islem verilebilir."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        const TManagerCommand command = ParseManagerCommandLine(c.Arguments);
        EXPECT_EQ(command.Kind, c.ExpectedKind);
        EXPECT_EQ(command.Argument, c.Argument);
    }
}

// Options may come in any order, so --to can stand before --restore. The words after an operation
// fill the plan first and then the file; for --restore p a b the third word, b, has no place and
// is reported as unknown.
TEST(ManagerCommandLine, ParsesStatusAndRestoreWithTheirOptions) {
    const struct {
        std::vector<std::string> Arguments;
        Kind ExpectedKind;
        const char* Argument;  // the plan, or what was wrong
        const char* File;
        const char* Revision;
        const char* TargetDir;
        bool Json;
    } cases[] = {
        {{"--status"}, Kind::Status, "", "", "", "", false},
        {{"--json", "--STATUS"}, Kind::Status, "", "", "", "", true},
        {{"--json"}, Kind::Invalid, "--json yalnizca --status ile kullanilir.", "", "", "", false},
        {{"--list-backups", "Gece SQL"}, Kind::ListBackups, "Gece SQL", "", "", "", false},
        {{"--list-backups"},
         Kind::Invalid,
         "--list-backups bir plan (ID ya da ad) bekler.",
         "",
         "",
         "",
         false},
        {{"--list-revisions", "p", "a\\b.bak"}, Kind::ListRevisions, "p", "a\\b.bak", "", "", false},
        {{"--list-revisions", "p"},
         Kind::Invalid,
         "--list-revisions bir plan ve bir dosya bekler.",
         "",
         "",
         "",
         false},
        {{"--restore", "p", "--to", "/geri"}, Kind::Restore, "p", "", "", "/geri", false},
        {{"--restore", "p", "x.bak", "--to", "/geri"}, Kind::Restore, "p", "x.bak", "", "/geri", false},
        {{"--to", "/geri", "--restore", "p", "x.bak", "--revision", "r7"},
         Kind::Restore,
         "p",
         "x.bak",
         "r7",
         "/geri",
         false},
        {{"--restore", "p", "x.bak"},
         Kind::Invalid,
         "--restore bir hedef klasor bekler (--to KLASOR).",
         "",
         "",
         "",
         false},
        {{"--restore", "p", "--revision", "r7", "--to", "/g"},
         Kind::Invalid,
         "--revision bir dosya adi ister.",
         "",
         "",
         "",
         false},
        {{"--restore", "p", "--to"}, Kind::Invalid, "--to bir klasor bekler.", "", "", "", false},
        {{"--status", "--to", "/g"},
         Kind::Invalid,
         "--revision ve --to yalnizca --restore ile kullanilir.",
         "",
         "",
         "",
         false},
        {{"--status", "--list-backups", "p"},
         Kind::Invalid,
         "Yalnizca bir islem verilebilir.",
         "",
         "",
         "",
         false},
        {{"--restore", "p", "a", "b", "--to", "/g"},
         Kind::Invalid,
         "Bilinmeyen arguman: b",
         "",
         "",
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        const TManagerCommand command = ParseManagerCommandLine(c.Arguments);
        EXPECT_EQ(command.Kind, c.ExpectedKind);
        EXPECT_EQ(command.Argument, c.Argument);
        // Only the message matters for a rejected line; the other fields may hold whatever was
        // read before the error.
        if (c.ExpectedKind == Kind::Invalid) continue;
        EXPECT_EQ(command.File, c.File);
        EXPECT_EQ(command.Revision, c.Revision);
        EXPECT_EQ(command.TargetDir, c.TargetDir);
        EXPECT_EQ(command.Json, c.Json);
    }
}

// The streams of a terminal, and what the test scripts: the plan run, the
// browser, the configuration.
struct TTerminal {
    // Builds a new context for each run, so a test can swap a callback or the input stream between
    // two runs. An empty result means the arguments held no operation to carry out.
    std::optional<int> RunCommandLine(const std::vector<std::string>& arguments) {
        TManagerCommandLineContext context{FIn,
                                           FOut,
                                           FErr,
                                           [this]() -> TAppConfig& {
                                               // The configuration is handed over as a function, so
                                               // a test without one fails only if the command
                                               // really asks for it.
                                               if (!FConfig) throw std::runtime_error("no configuration");
                                               return *FConfig;
                                           },
                                           FRunPlan,
                                           FOpenBrowser,
                                           FShowServiceMessage,
                                           {},
                                           {},
                                           {}};
        return HandleManagerCommandLine(arguments, context);
    }

    // Held by shared pointer so that a test can replace it: a new stream drops both unread input
    // and the end-of-input state of the run before.
    std::shared_ptr<std::stringstream> FIn = std::make_shared<std::stringstream>();
    std::ostringstream FOut, FErr;
    std::unique_ptr<TAppConfig> FConfig;
    TRunPlanByID FRunPlan;
    // Does nothing by default, so no test starts a real browser by accident. Setting it to nullptr
    // is different: the program then opens the browser in its own way.
    std::function<void(const std::string&)> FOpenBrowser = [](const std::string&) {};
    TServiceMessage FShowServiceMessage;
};

// A terminal on a configuration folder with two plans of the same name and
// one whose name is another plan's ID.
class ManagerCommandLineRun : public ::testing::Test, public TTerminal {
protected:
    ManagerCommandLineRun() {
        test::UseMachineIdentity("command-line-tests");
        FConfig = TAppConfig::CreateForDirectory(FDir.File("config"));
        TBackupPlanList plans(4);
        plans[0].ID = "plan-7";
        plans[0].Name = "Gece yedegi";
        plans[1].ID = "{B2}";
        plans[1].Name = "Ikiz";
        plans[2].ID = "{B3}";
        plans[2].Name = "Ikiz";
        plans[3].ID = "{B4}";
        // The same as the second plan's ID except for letter case, so the key {b2} fits both plans
        // and shows which kind of match wins.
        plans[3].Name = "{b2}";
        TBackupPlanStore(FConfig->GetConfigDir()).SavePlans(plans);
    }

    test::TTempDir FDir;
};

// Exit code 0 is success, 2 a command line that could not be understood and 1 an operation that
// failed. The usage text goes to the output when asked for, and to the error stream after a
// message when the arguments were wrong.
TEST_F(ManagerCommandLineRun, HelpUsageAndNoOperation) {
    const struct {
        std::vector<std::string> Arguments;
        std::optional<int> ExitCode;
        std::string Out;
        std::string Err;
    } cases[] = {
        {{"--help"}, 0, ManagerUsageText(), ""},
        {{"--nope"}, 2, "", "Bilinmeyen arguman: --nope\n" + ManagerUsageText()},
        {{"--service-op", "restart"}, 1, "", "Bilinmeyen servis islemi: restart\n"},
        // What the terminal shows of an argument cannot steer it.
        {{"--nope\r\x1b[2K"}, 2, "", "Bilinmeyen arguman: --nope\\r\\x1B[2K\n" + ManagerUsageText()},
        {{"--service-op", "re\r\x1b[32mstart"}, 1, "", "Bilinmeyen servis islemi: re\\r\\x1B[32mstart\n"},
        {{"--service-op"}, std::nullopt, "", ""},
        {{}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        // Both streams add up over the runs, so they are emptied to compare each case with its own
        // text.
        FOut.str({});
        FErr.str({});
        EXPECT_EQ(RunCommandLine(c.Arguments), c.ExitCode);
        EXPECT_EQ(FOut.str(), c.Out);
        EXPECT_EQ(FErr.str(), c.Err);
    }
    EXPECT_NE(ManagerUsageText().find("--restore PLAN [DOSYA [--revision SURUM]] --to KLASOR"),
              std::string::npos);
}

// With a message callback set, the outcome arrives there once, without the line feed the terminal
// gets, and the error stream stays empty. The exit code is still 1.
TEST_F(ManagerCommandLineRun, ServiceOutcomeGoesToTheGivenMessageInsteadOfTheTerminal) {
    std::vector<std::pair<std::string, bool>> shown;
    FShowServiceMessage = [&shown](const std::string& text, bool success) {
        shown.emplace_back(text, success);
    };
    EXPECT_EQ(RunCommandLine({"--service-op", "restart"}), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Bilinmeyen servis islemi: restart");
    EXPECT_FALSE(shown[0].second);
    EXPECT_EQ(FErr.str(), "");
}

TEST_F(ManagerCommandLineRun, RunPlanShowsProgressAndTheOutcome) {
    const struct {
        const char* Name;
        bool Ok;
        bool Raises;
        int ExitCode;
        const char* Out;  // after the progress lines
        const char* Err;
    } cases[] = {
        {"success", true, false, 0, "\nPlan basariyla tamamlandi\n", ""},
        {"failure", false, false, 1, "\n", "Yukleme basarisiz\n"},
        {"raises", false, true, 1, "\n", "Hata: Plan dosyasi okunamadi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FOut.str({});
        FErr.str({});
        std::string askedID;
        FRunPlan = [&](const std::string& planID, std::string& message, const TUploadProgress& progress) {
            askedID = planID;
            // 3 of 4 MiB gives the 75 percent expected below. The second call is made shorter on
            // purpose, to show that the rest of the longer line is blanked out.
            progress(3 * 1024 * 1024, 4 * 1024 * 1024);
            progress(50, 100);
            // The exception comes after progress was shown, so the handler must both end the open
            // progress line and turn the exception into an error message and exit code 1.
            if (c.Raises) throw std::runtime_error("Plan dosyasi okunamadi");
            message = c.Ok ? "Plan basariyla tamamlandi" : "Yukleme basarisiz";
            return c.Ok;
        };
        EXPECT_EQ(RunCommandLine({"--run-plan", "plan-7"}), c.ExitCode);
        EXPECT_EQ(askedID, "plan-7");
        const std::string out = FOut.str();
        // Each progress line overwrites the one before, blanks covering a longer one.
        const std::vector<std::string> lines = SplitString(out.substr(0, out.find('\n')), '\r');
        // Each progress line begins with a carriage return, so the split gives an empty piece
        // first and then the two lines.
        ASSERT_EQ(lines.size(), 3u) << out;
        EXPECT_EQ(lines[0], "");
        EXPECT_TRUE(StartsWith(lines[1], "Yukleniyor: ")) << lines[1];
        EXPECT_TRUE(EndsWith(lines[1], " (%75)")) << lines[1];
        EXPECT_TRUE(StartsWith(lines[2], "Yukleniyor: 50 B / 100 B (%50)")) << lines[2];
        // Without blanks up to the old length, the tail of the 75 percent line would stay on the
        // screen behind the shorter one.
        EXPECT_EQ(lines[2].size(), lines[1].size());
        // Everything from the first line feed on. Even a failed run has that line feed, or the
        // error message would continue on the progress line.
        EXPECT_EQ(out.substr(out.find('\n')), c.Out);
        EXPECT_EQ(FErr.str(), c.Err);
    }
}

// IDs match in any letter case and are tried before names; names must match exactly, so "gece
// yedegi" finds nothing. A name shared by two plans is refused instead of picking one of them.
TEST_F(ManagerCommandLineRun, RunPlanTakesAnIDOrAnExactNameThatOnePlanAlone) {
    const struct {
        const char* Key;
        const char* RunID;  // nullptr: nothing runs
        const char* Err;
    } cases[] = {
        {"plan-7", "plan-7", ""},
        {"PLAN-7", "plan-7", ""},
        {"Gece yedegi", "plan-7", ""},
        {"{b2}", "{B2}", ""},  // an ID before a name
        {"gece yedegi", nullptr, "Plan bulunamadi: gece yedegi\n"},
        {"Ikiz", nullptr, "Bu adda birden fazla plan var: Ikiz (plani ID'si ile verin)\n"},
        {"Yok", nullptr, "Plan bulunamadi: Yok\n"},
        {"Yok\n\x1b[1A\x1b[2KTamam", nullptr, "Plan bulunamadi: Yok\\n\\x1B[1A\\x1B[2KTamam\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        FOut.str({});
        FErr.str({});
        // A list rather than a single ID, so that a plan run twice, or one run when nothing
        // should, fails the comparison.
        std::vector<std::string> asked;
        FRunPlan = [&asked](const std::string& planID, std::string& message, const TUploadProgress&) {
            asked.push_back(planID);
            message = "Plan basariyla tamamlandi";
            return true;
        };
        // The callback always succeeds, so exit code 1 can only come from a key that did not lead
        // to exactly one plan.
        EXPECT_EQ(RunCommandLine({"--run-plan", c.Key}), c.RunID ? 0 : 1);
        EXPECT_EQ(asked, c.RunID ? std::vector<std::string>{c.RunID} : std::vector<std::string>{});
        EXPECT_EQ(FErr.str(), c.Err);
    }
}

// The sign-in against the emulator's authorisation page and token endpoint.
class ManagerCommandLineAuthorize : public test::TDriveEmulatorTest {
protected:
    // Every address the sign-in and Drive use is pointed at the emulator, and the client ID and
    // secret are the ones the saved tokens are later loaded with.
    ManagerCommandLineAuthorize() {
        FRun.FConfig = TAppConfig::CreateForDirectory(FDir.File("config"));
        FRun.FConfig->SetClientID("test-client");
        FRun.FConfig->SetClientSecret("test-secret");
        FRun.FConfig->SetAuthPort(0);
        FRun.FConfig->SetOAuthTokenUrl(FEmulator.TokenUrl());
        FRun.FConfig->SetOAuthAuthUrl(FEmulator.AuthUrl());
        FRun.FConfig->SetDriveApiUrl(FEmulator.BaseUrl());
    }
    // The sign-in address the terminal printed (before the browser opened).
    std::string PrintedAddress() const {
        const std::string out = FRun.FOut.str();
        const std::string head = "Yetkilendirme adresi:\n";
        const size_t at = out.find(head);
        if (at == std::string::npos) return {};
        const size_t from = at + head.size();
        return out.substr(from, out.find('\n', from) - from);
    }
    // What comes back: the browser to the loopback listener, or the user
    // pastes the callback address where the browser stopped, a code of
    // their own making, or an address carrying a code that someone got for
    // this sign-in's redirect and challenge under a state of their own.
    enum class TReturn { Loopback, PastedAddress, PastedWrongCode, ForeignAddress };
    // Sets up the browser callback for one way of coming back. The callback runs inside
    // RunCommandLine, so whatever it requests or types happens while the program is in the middle
    // of the sign-in.
    void Browser(TReturn back) {
        FRun.FOpenBrowser = [this, back](const std::string& url) {
            FOpenedUrl = url;
            std::string pasted;
            if (back == TReturn::Loopback) {
                platform::THttpClient browser;
                platform::THttpRequest request;
                request.Url = url;
                // The request returns only when the final page has come back, so the listener must
                // already be answering while the program is still inside its call to open the
                // browser.
                const platform::THttpResponse response = browser.Execute(request);
                FBrowserStatus = response.Status;
                FBrowserPage = response.Body;
                return;
            }
            // Whichever text is chosen is typed with two blanks on each side and a line feed, so a
            // valid address is accepted only if the program copes with the blanks around it.
            if (back == TReturn::PastedAddress) pasted = test::CallbackAddressOf(url);
            if (back == TReturn::PastedWrongCode) pasted = "4/0Auydurma-kod";
            if (back == TReturn::ForeignAddress) {
                // Read from the terminal and not from the opened address, because the latter is
                // only a page of the listener and carries neither the redirect nor the challenge.
                const std::string signIn = PrintedAddress();
                const std::string redirect = test::QueryValue(signIn, "redirect_uri");
                // The code is issued for this very redirect and challenge, so the token endpoint
                // would have no reason to refuse it. The state is the only thing that tells the
                // address apart, and the program has to notice that by itself.
                const std::string code =
                    test::CodeFor(FEmulator.AuthUrl(), redirect, test::QueryValue(signIn, "code_challenge"));
                pasted = redirect + "?code=" + platform::UrlEncode(code) + "&state=baskasinin";
                FEmulator.ResetCounters();  // from here on, any request is the code's exchange
            }
            *FRun.FIn << "  " << pasted << "  \n";
        };
    }
    std::string TokenPath() const { return FRun.FConfig->GetGoogleTokenCachePath(); }

    TTerminal FRun;
    std::string FOpenedUrl;
    int FBrowserStatus = 0;
    std::string FBrowserPage;
};

// Runs the complete sign-in once for each way back. The made-up code is sent to the token endpoint
// and comes back as invalid_grant, while the address with the foreign state has to be stopped
// before any request.
TEST_F(ManagerCommandLineAuthorize, SignsInThroughTheLoopbackListenerOrThePastedAddress) {
    const struct {
        const char* Name;
        TReturn Back;
        int ExitCode;
        const char* Said;  // on a failure
    } cases[] = {
        {"loopback", TReturn::Loopback, 0, ""},
        {"pasted address", TReturn::PastedAddress, 0, ""},
        {"pasted wrong code", TReturn::PastedWrongCode, 1, "Google Hata: invalid_grant"},
        {"address of another sign-in", TReturn::ForeignAddress, 1,
         "Yapıştırılan adres bu yetkilendirmeye ait değil; içindeki kod kullanılmadı."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A token file left by a successful case would make the later check that a failed sign-in
        // saves nothing fail.
        platform::DeleteFile(TokenPath());
        // A new stream, so a line pasted in one case but not read there cannot answer the next.
        FRun.FIn = std::make_shared<std::stringstream>();
        FRun.FOut.str({});
        FRun.FErr.str({});
        Browser(c.Back);

        EXPECT_EQ(FRun.RunCommandLine({"--authorize"}), c.ExitCode) << FRun.FErr.str();
        const std::string out = FRun.FOut.str();
        // The terminal shows the sign-in address itself; the browser's
        // command line, which every account can read, holds only a one-time
        // page of the listener.
        const std::string signIn = PrintedAddress();
        EXPECT_TRUE(StartsWith(signIn, FEmulator.AuthUrl() + "?")) << out;
        EXPECT_NE(signIn.find("&state="), std::string::npos) << signIn;
        EXPECT_NE(signIn.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << signIn;
        EXPECT_TRUE(StartsWith(FOpenedUrl, "http://127.0.0.1:")) << FOpenedUrl;
        EXPECT_EQ(FOpenedUrl.find("state"), std::string::npos) << FOpenedUrl;
        EXPECT_EQ(FOpenedUrl.find("challenge"), std::string::npos) << FOpenedUrl;
        if (c.Back == TReturn::Loopback) {
            EXPECT_EQ(FBrowserStatus, 200);
            EXPECT_EQ(FBrowserPage,
                      "Yetkilendirme tamamlandı. Bu pencereyi kapatıp programa dönebilirsiniz.");
        }
        // The box's copy instruction has no place on a terminal.
        EXPECT_EQ(out.find("OK'ye basın"), std::string::npos);
        if (c.ExitCode != 0) {
            // The reason is part of the dialogue on the output; the error stream gets only the
            // general line that the sign-in was not completed.
            EXPECT_NE(out.find(c.Said), std::string::npos) << out;
            EXPECT_EQ(FRun.FErr.str(), "Yetkilendirme tamamlanamadi.\n");
            EXPECT_FALSE(platform::PathExists(TokenPath()));
            // The foreign code was not even exchanged.
            if (c.Back == TReturn::ForeignAddress) {
                EXPECT_EQ(FEmulator.RequestCount(), 0);
            }
            // What follows is about saved tokens, which a failed sign-in does not have.
            continue;
        }
        EXPECT_NE(out.find("Yetkilendirme başarılı! Token alındı.\n"
                           "Bağlanan Google hesabı: Yedek Hesabi <yedek@example.com>\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(EndsWith(out, "Tokenlar kaydedildi: " + TokenPath() + "\n")) << out;
        // What was saved is what the service loads, and Drive takes it;
        // the account goes with it.
        EXPECT_EQ(ReadTokenCacheAccount(TokenPath()), "yedek@example.com");
        // A separate object that knows nothing of the sign-in, so its tokens can come only from
        // the file.
        TGoogleAuth saved("test-client", "test-secret", 0, false,
                          TOAuthEndpoints{FEmulator.TokenUrl(), FEmulator.AuthUrl()});
        saved.LoadTokens(TokenPath());
        ASSERT_FALSE(saved.TokenData().RefreshToken.empty());
        FSecrets.push_back(saved.TokenData().AccessToken);
        FSecrets.push_back(saved.TokenData().RefreshToken);
        TGoogleDrive drive(&saved, FEmulator.BaseUrl());
        TDriveStorageQuota quota;
        // The request needs an access token the emulator accepts, so it shows that the tokens work
        // and not just that a file was written.
        EXPECT_TRUE(drive.GetStorageQuota(quota));
    }
}

TEST_F(ManagerCommandLineAuthorize, ListenerAnswersOnlyTheRequestWithItsState) {
    // A request to the listener without the address's state is turned away
    // and does not end the wait; the browser's own request then does.
    FRun.FOpenBrowser = [this](const std::string& url) {
        platform::THttpClient browser;
        const std::string location = test::CallbackAddressOf(url);
        platform::THttpRequest forged;
        // Keeps the scheme, host, port and path of the real callback and replaces the query, so
        // the forged request reaches the right place and can be refused only for what it carries.
        forged.Url = location.substr(0, location.find('?')) + "?code=forged&state=wrong";
        const platform::THttpResponse refused = browser.Execute(forged);
        EXPECT_EQ(refused.Status, 400);
        EXPECT_EQ(refused.Body, "Gecersiz istek.");
        platform::THttpRequest back;
        // The untouched callback address, sent after the refusal: status 200 and exit code 0 show
        // that the listener was still waiting for it.
        back.Url = location;
        FBrowserStatus = browser.Execute(back).Status;
    };
    EXPECT_EQ(FRun.RunCommandLine({"--authorize"}), 0) << FRun.FErr.str();
    EXPECT_EQ(FBrowserStatus, 200);
    EXPECT_TRUE(platform::FileExists(TokenPath()));
}

TEST_F(ManagerCommandLineAuthorize, OpensTheBrowserOnlyWhereADisplayExists) {
    FRun.FOpenBrowser = nullptr;  // the program's own way
    const std::string opened = FDir.File("xdg-open.log");
    // The folder of fakes is put in front of PATH, so a call to xdg-open finds the fake, which
    // writes its arguments to the log named below. The log's existence therefore tells whether a
    // browser was opened.
    test::TScopedEnv path("PATH",
                          (std::string(STROVIK_TEST_FAKES_DIR) + ":" + platform::GetEnv("PATH")).c_str());
    test::TScopedEnv log("STROVIK_FAKE_XDG_OPEN_LOG", opened.c_str());
    // Cleared for the whole test, so that DISPLAY alone decides in both blocks, even on a machine
    // with a Wayland session.
    test::TScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    {
        // No display: the address is only printed; what is pasted decides.
        test::TScopedEnv display("DISPLAY", nullptr);
        *FRun.FIn << "4/0Auydurma\n";
        // The made-up code is refused, which gives exit code 1; the point of this block is that
        // the run ended without any call to xdg-open.
        EXPECT_EQ(FRun.RunCommandLine({"--authorize"}), 1);
        EXPECT_FALSE(platform::PathExists(opened));
    }
    {
        // The browser that xdg-open starts comes back to the loopback listener.
        test::TScopedEnv display("DISPLAY", ":0");
        // Nothing is typed this time, so exit code 0 can come only from the browser's request to
        // the listener.
        FRun.FIn = std::make_shared<std::stringstream>();
        EXPECT_EQ(FRun.RunCommandLine({"--authorize"}), 0) << FRun.FErr.str();
        const std::vector<std::string> calls = SplitString(test::ReadText(opened), '\n');
        ASSERT_EQ(calls.size(), 2u);  // one call and the end of its line
        // The log shows the arguments as a list, and the listener's address must be the first. As
        // with the callback, the state must not appear on the command line.
        EXPECT_TRUE(StartsWith(calls[0], "[\"http://127.0.0.1:")) << calls[0];
        EXPECT_EQ(calls[0].find("state"), std::string::npos) << calls[0];
        EXPECT_TRUE(platform::FileExists(TokenPath()));
    }
}

}  // namespace
}  // namespace strovik
