// The report mail: the texts and files the program makes, where the task
// program comes from and how its run ends, and whole reports sent through
// the real task program to real SMTP and POP3 servers on loopback
// (tests/support/mail_servers.py).

#include "reporting/uBackupReportMailer.h"

#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/DriveTestSupport.h"
#include "support/MailServers.h"
#include "support/ProcessWatch.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

namespace strovik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Settings() enters this as the support address, so recipient tests can compare with it by name.
const std::string kSupport = "destek@kovira.example";
const std::string kMailUser = "rapor";
// Quotes and a backslash must reach both servers as they are (JSON files).
const std::string kMailPassword = "gizli \"parola\" \\ 7";

// All times fall on 4 May 2026, so two calls differ only by time of day: At(10, 0, 0) to At(12, 5,
// 9) is the 02:05:09 that several tests expect.
TDateTime At(int hour, int minute, int second) {
    return platform::EncodeDateTime({2026, 5, 4, hour, minute, second, 0});
}

// The angle brackets in the name are there for the escaping checks: the subject must keep them and
// the HTML must not. The addresses go in exactly as written, with stray spaces and separators,
// because splitting them is part of what is tested.
TBackupPlan FolderPlan(const std::string& addresses) {
    TBackupPlan plan;
    plan.ID = "p1";
    plan.Name = "Muhasebe <Klasor>";
    plan.BackupType = "folder";
    plan.SourceFolder = "/srv/muhasebe";
    plan.ReportEmailAddresses = addresses;
    return plan;
}

// A configuration directory, a temporary folder, a log and a current
// directory of the test's own.
class ReportMail : public ::testing::Test {
protected:
    // The members are built in the order of their declaration, so FTemp exists before the paths
    // taken from it, and the old current directory is read before the body changes it. TMPDIR
    // points into FTemp, which makes the mailer put its run folders where LeftoverRunFolders can
    // look for them.
    ReportMail()
        : FTmpDirEnv("TMPDIR", FTemp.File("tmp").c_str()),
          FLog(FTemp.File("log")),
          FOldCwd(std::filesystem::current_path()) {
        test::UseMachineIdentity("report-mail-tests");
        platform::ForceDirectories(FTemp.File("tmp"));
        platform::ForceDirectories(FTemp.File("program"));
        FConfig = TAppConfig::CreateForDirectory(FTemp.File("config"));
        // With FTemp as the current directory, a program written straight into FTemp is one that a
        // lookup by bare name or relative path would find.
        std::filesystem::current_path(FTemp.Path());
    }
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // by the time FTemp goes.
    ~ReportMail() override { std::filesystem::current_path(FOldCwd); }

    // Complete, usable settings, from which a test changes only what it is about. Enabled and
    // Pop3Host stay at their defaults. The default ports serve tests that only read the settings;
    // those that send pass a port of their own.
    TMailSettings Settings(int smtpPort = 2525, int pop3Port = 2110) const {
        TMailSettings mail;
        mail.Host = "127.0.0.1";
        mail.Port = smtpPort;
        mail.UserName = kMailUser;
        mail.Password = kMailPassword;
        mail.FromAddress = "yedek@kovira.example";
        // The name holds a comma, which separates addresses in a mail header unless it is quoted,
        // and a letter outside ASCII, which a header has to encode. The delivery test checks that
        // both come back unchanged.
        mail.FromName =
            "Kovira, Yedekleme \xC5\x9E"
            "ube";
        mail.SupportAddress = kSupport;
        mail.PopBeforeSmtp = true;
        mail.Pop3Port = pop3Port;
        return mail;
    }

    // Each call makes a new mailer on the fixture's configuration. An empty folder means the
    // test's own program folder, which holds no task program until a test writes one; the
    // constructor's own default has to be tested without this helper.
    TBackupReportMailer Mailer(const std::string& programDir = {}) {
        return TBackupReportMailer(*FConfig, programDir.empty() ? FTemp.File("program") : programDir);
    }

    // What the runs left in the temporary folder.
    std::vector<std::string> LeftoverRunFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : platform::ListDirectory(FTemp.File("tmp"), "*", platform::TListKind::All))
            names.push_back(entry.Name);
        return names;
    }

    // Must stay the first member: the ones below take paths from it, and as the first one built it
    // is the last one destroyed.
    test::TTempDir FTemp;
    test::TScopedEnv FTmpDirEnv;
    test::TLogToDir FLog;
    std::filesystem::path FOldCwd;
    std::unique_ptr<TAppConfig> FConfig;
};

TEST(ReportMailTexts, HtmlEscapeTurnsMarkupAndLineBreaksIntoText) {
    // A carriage return with its line feed counts as one break, so "\r\n\n" gives two and not
    // three. The last row shows that UTF-8 bytes pass through unchanged instead of becoming
    // entities.
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"", ""},
        {"a & b", "a &amp; b"},
        {"<b>kalin</b>", "&lt;b&gt;kalin&lt;/b&gt;"},
        {"\"cift\" 'tek'", "&quot;cift&quot; &#39;tek&#39;"},
        {"&lt;", "&amp;lt;"},  // escaped once, not read as an entity
        {"satir1\r\nsatir2", "satir1<br>satir2"},
        {"satir1\nsatir2\n", "satir1<br>satir2<br>"},
        {"\r\n\n", "<br><br>"},
        {"\xC5\x9Fube", "\xC5\x9Fube"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.Text), c.Expected) << c.Text;
}

TEST(ReportMailTexts, DatesAndDurations) {
    // Zero and negative values stand for a time that was never set and show as a dash.
    EXPECT_EQ(FormatReportDateTime(0), "-");
    EXPECT_EQ(FormatReportDateTime(-1), "-");
    EXPECT_EQ(FormatReportDateTime(platform::EncodeDateTime({2026, 1, 9, 7, 5, 3, 0})),
              "09.01.2026 07:05:03");
    EXPECT_EQ(FormatReportDateTime(At(23, 59, 59)), "04.05.2026 23:59:59");

    // Hours do not wrap into days: 123 h, 59 min and 1 s stay "123:59:01". Equal times are a real
    // duration of zero, while a missing start, a missing end or an end before the start gives a
    // dash. IncSecond is needed for the long row, since At stays within one day.
    const struct {
        TDateTime Start;
        TDateTime End;
        const char* Expected;
    } cases[] = {
        {At(10, 0, 0), At(12, 5, 9), "02:05:09"},
        {At(10, 0, 0), At(10, 0, 0), "00:00:00"},
        {At(10, 0, 0), platform::IncSecond(At(10, 0, 0), 123 * 3600 + 59 * 60 + 1), "123:59:01"},
        {0, At(12, 5, 9), "-"},
        {At(10, 0, 0), 0, "-"},
        {At(12, 0, 0), At(10, 0, 0), "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatReportDuration(c.Start, c.End), c.Expected) << c.Start << " - " << c.End;
}

TEST(ReportMailTexts, SubjectNamesTheOutcomeAndThePlan) {
    const TBackupPlan plan = FolderPlan("");
    // The literal is broken after \x9E because a hex escape takes in every hex digit that follows,
    // and the A of "ARILI" is one. The plan's name keeps its angle brackets, as a subject is plain
    // text.
    EXPECT_EQ(BuildReportSubject(plan, true),
              "[BA\xC5\x9E"
              "ARILI] Kovira Cloud Backup - Muhasebe <Klasor>");
    EXPECT_EQ(BuildReportSubject(plan, false), "[HATALI] Kovira Cloud Backup - Muhasebe <Klasor>");
}

TEST(ReportMailTexts, ScriptFilesAreAsciiJsonWithTheirMembersInOrder) {
    // Port, popBeforeSmtp and pop3Port are left alone here, so the 587, true and 110 in the
    // expected text also pin the defaults. Comparing whole strings rather than parsed JSON is what
    // fixes the order of the members.
    TSMTPReportConfig config;
    config.Host = "smtp.example";
    config.UseSSL = true;
    config.UserName = "u";
    config.Password = "p\"\\\n\xC5\x9F";
    config.FromAddress = "a@example";
    config.FromName = "\xC5\x9Eube, Merkez";
    config.ToAddresses = "b@example;c@example";
    config.Pop3Host = "pop.example";
    EXPECT_EQ(
        BuildSMTPConfigJson(config),
        R"({"host":"smtp.example","port":587,"useSSL":true,"userName":"u","password":"p\"\\\n\u015f",)"
        R"("fromAddress":"a@example","fromName":"\u015eube, Merkez","toAddresses":"b@example;c@example",)"
        R"("popBeforeSmtp":true,"pop3Host":"pop.example","pop3Port":110})");
    // No argument says that the body is HTML; the function adds isHtml itself.
    EXPECT_EQ(BuildMailPayloadJson("[BA\xC5\x9E"
                                   "ARILI] x",
                                   "<p>\"a\"</p>"),
              R"({"subject":"[BA\u015eARILI] x","body":"<p>\"a\"</p>","isHtml":true})");
}

// Counts occurrences that do not overlap, since the search goes on behind each match. The part
// must not be empty: a match of length zero would never move the search forward.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(ReportMailTexts, HtmlReportShowsTheRunAndTheOutcome) {
    const TBackupPlan plan = FolderPlan("");
    const std::string message = "Hata: <b>disk</b> dolu\nikinci satir";
    const std::string escaped = "Hata: &lt;b&gt;disk&lt;/b&gt; dolu<br>ikinci satir";
    const std::string okHtml =
        BuildReportHtml(plan, true, message, At(10, 0, 0), At(12, 5, 9), "/yedek/a&b.zip");
    // An end time of 0 and a reference of one space both count as missing. The end time, the
    // duration worked out from it and the reference make the three dashes counted below.
    const std::string failHtml = BuildReportHtml(plan, false, message, At(10, 0, 0), 0, " ");

    // What both outcomes share is checked in one loop; the blocks after it check only what tells
    // success from failure.
    for (const std::string* html : {&okHtml, &failHtml}) {
        EXPECT_THAT(*html, testing::StartsWith("<!doctype html>"));
        EXPECT_THAT(*html, HasSubstr("<meta charset=\"utf-8\">"));
        EXPECT_THAT(*html, HasSubstr(">Muhasebe &lt;Klasor&gt;</td>"));
        // The escaped name being present does not rule out a raw copy elsewhere in the page, so
        // that is checked on its own.
        EXPECT_THAT(*html, Not(HasSubstr("<Klasor>")));
        EXPECT_THAT(*html, HasSubstr(">Klasor</td>"));         // the type label
        EXPECT_THAT(*html, HasSubstr(">/srv/muhasebe</td>"));  // the source
        EXPECT_THAT(*html, HasSubstr(">04.05.2026 10:00:00</td>"));
        for (const char* text :
             {"Kovira Yedekleme Bildirimi", "Kovira Cloud Backup Gorev Raporu", ">Gorev Adi<", ">Tur<",
              ">Baslama Tarihi<", ">Bitis Tarihi<", ">Sure<", ">Durum<", ">Kaynak<", ">Yedek Referansi<",
              ">Mesaj<", "Bu e-posta otomatik olarak olusturuldu.", "max-width:920px", "background:#178dbb",
              "#1f76b7"})
            EXPECT_THAT(*html, HasSubstr(text));
    }

    EXPECT_THAT(okHtml, HasSubstr(">04.05.2026 12:05:09</td>"));
    EXPECT_THAT(okHtml, HasSubstr(">02:05:09</td>"));
    EXPECT_THAT(okHtml, HasSubstr(">/yedek/a&amp;b.zip</td>"));
    EXPECT_THAT(okHtml, HasSubstr("&#10003;"));
    EXPECT_EQ(CountOf(okHtml, "#16a34a"), 4u) << "badge border and text, status word twice";
    EXPECT_EQ(CountOf(okHtml, ">Basarili<"), 2u);
    // Each outcome must be free of the other's colour, so a badge or status word painted for the
    // wrong result is caught.
    EXPECT_THAT(okHtml, Not(HasSubstr("#dc2626")));
    EXPECT_THAT(okHtml, Not(HasSubstr("Hata Mesaji")));
    // A successful report shows the message once, in the details row. A failed one repeats it in
    // the error box, hence the count of 2 further down.
    EXPECT_EQ(CountOf(okHtml, escaped), 1u);

    EXPECT_THAT(failHtml, HasSubstr("&#10007;"));
    EXPECT_EQ(CountOf(failHtml, ">Basarisiz<"), 2u);
    EXPECT_THAT(failHtml, Not(HasSubstr("#16a34a")));
    EXPECT_THAT(failHtml, HasSubstr("border-left:4px solid #dc2626"));
    EXPECT_THAT(failHtml, HasSubstr("Hata Mesaji</div>" + escaped + "</div>"));
    EXPECT_EQ(CountOf(failHtml, escaped), 2u);
    EXPECT_EQ(CountOf(failHtml, ">-</td>"), 3u) << "end time, duration, backup reference";

    // A blank message shows as a dash in the details and in the error box.
    const std::string blank = BuildReportHtml(plan, false, " \n", At(10, 0, 0), At(10, 0, 1), "");
    EXPECT_THAT(blank, HasSubstr("Mesaj</td><td style=\"padding:10px;border:1px solid #e5edf3;\">-</td>"));
    EXPECT_THAT(blank, HasSubstr("Hata Mesaji</div>-</div>"));
}

TEST_F(ReportMail, SettingsAreUsableOnlyWhenComplete) {
    // Each row changes complete settings in one respect, so a refusal can only come from that
    // change. A host of one space counts as empty. The POP port matters only while POP before SMTP
    // is on, and a missing user name does not make the settings unusable.
    const struct {
        const char* Name;
        std::function<void(TMailSettings&)> Change;
        bool Usable;
    } cases[] = {
        {"complete", [](TMailSettings&) {}, true},
        {"disabled", [](TMailSettings& m) { m.Enabled = false; }, false},
        {"no host", [](TMailSettings& m) { m.Host = " "; }, false},
        {"port 0", [](TMailSettings& m) { m.Port = 0; }, false},
        {"no sender", [](TMailSettings& m) { m.FromAddress = ""; }, false},
        {"no support address", [](TMailSettings& m) { m.SupportAddress = ""; }, false},
        {"POP port 0", [](TMailSettings& m) { m.Pop3Port = 0; }, false},
        {"POP port 0 without POP before SMTP",
         [](TMailSettings& m) {
             m.Pop3Port = 0;
             m.PopBeforeSmtp = false;
         },
         true},
        {"no user name", [](TMailSettings& m) { m.UserName = ""; }, true},
    };
    for (const auto& c : cases) {
        // Starts again from complete settings, so that one row's change does not carry over into
        // the next.
        TMailSettings mail = Settings();
        c.Change(mail);
        FConfig->SetMailSettings(mail);
        EXPECT_EQ(Mailer().IsSMTPReportConfigured(), c.Usable) << c.Name;
    }

    // An empty POP3 host is the SMTP host; the support address is the default recipient.
    TMailSettings mail = Settings();
    mail.Pop3Host = "";
    FConfig->SetMailSettings(mail);
    const TSMTPReportConfig config = Mailer().GetDefaultSMTPReportConfig();
    EXPECT_EQ(config.Pop3Host, "127.0.0.1");
    EXPECT_EQ(config.ToAddresses, kSupport);
    EXPECT_EQ(config.Password, kMailPassword);
    EXPECT_TRUE(Mailer().IsSMTPReportConfigured());
}

TEST_F(ReportMail, FailureRecipientsAreTheSupportAddressAndThePlansWithoutRepeats) {
    const struct {
        const char* Support;
        const char* Plan;
        const char* Expected;
    } cases[] = {
        {"destek@k.example", "", "destek@k.example"},
        {"destek@k.example", " Ali@x.example; ali@X.example ,veli@y.example ",
         "destek@k.example;Ali@x.example;veli@y.example"},
        {"destek@k.example", "DESTEK@k.example;veli@y.example", "destek@k.example;veli@y.example"},
        {"destek@k.example", " ; , ;", "destek@k.example"},
        {"destek@k.example; ikinci@k.example", "ikinci@K.example", "destek@k.example;ikinci@k.example"},
        {"", "a@x.example,,b@x.example;", "a@x.example;b@x.example"},
        // ASCII-only letter case: the Turkish locale pairs I with a dotless i.
        {"", "IDARE@x.example;idare@x.example", "IDARE@x.example"},
    };
    for (const auto& c : cases) {
        TMailSettings mail = Settings();
        // The support address may be empty here, although such settings are not usable for
        // sending: building the recipients does not depend on that check.
        mail.SupportAddress = c.Support;
        FConfig->SetMailSettings(mail);
        EXPECT_EQ(Mailer().BuildReportRecipients(c.Plan), c.Expected) << c.Plan;
    }
}

// ---- where the task program comes from and what its run leaves

// A stand-in for the task program: a shell script with this body.
void WriteProgram(const std::string& path, const std::string& body, int mode = 0755) {
    // The mode is a parameter so that a test can write a program that exists but cannot be
    // started.
    platform::WriteFileAtomic(path, "#!/bin/sh\n" + body, mode);
}

TEST_F(ReportMail, TaskProgramComesFromTheProgramFolderNeverFromTheCurrentDirectory) {
    // Whoever chose the folder the service was started in does not choose
    // the program it runs.
    FConfig->SetMailSettings(Settings(1));
    const std::string marker = FTemp.File("ran-from-current-directory");
    // A decoy with the right name in the current directory. If it were ever run, it would leave
    // the marker file.
    WriteProgram(FTemp.File("StrovikTasks"), "touch '" + marker + "'\n");
    const std::string missing = platform::JoinPath(FTemp.File("program"), "StrovikTasks");
    const std::string missingText = "Mail raporu icin gorev programi bulunamadi: " + missing;
    EXPECT_THAT(test::ErrorOf([&] { Mailer().ResolveMailTaskProgramPath(); }), HasSubstr(missingText));

    // A missing program fails the report, not the plan run.
    EXPECT_NO_THROW(Mailer().SendPlanReportMail(FolderPlan("ali@x.example"), false, "hata", At(10, 0, 0),
                                                At(10, 1, 0), ""));
    EXPECT_THAT(FLog.Text(), HasSubstr(missingText));
    EXPECT_FALSE(platform::PathExists(marker));
    EXPECT_THAT(LeftoverRunFolders(), ElementsAre()) << "the files with the password are gone";

    WriteProgram(missing, "exit 0\n");
    EXPECT_EQ(Mailer().ResolveMailTaskProgramPath(), missing);
    // No folder given: the running program's own, where the build put the
    // tests beside the task program.
    ASSERT_EQ(platform::GetExecutableDir(), STROVIK_BINARY_DIR);
    // Built without Mailer(), which would put the test's folder in place of the empty one.
    EXPECT_EQ(TBackupReportMailer(*FConfig).ResolveMailTaskProgramPath(), test::TaskProgramPath());
}

TEST_F(ReportMail, TaskProgramGetsTheFilesNotThePasswordAndItsEndIsLogged) {
    const std::string programDir = FTemp.File("program");
    const std::string program = platform::JoinPath(programDir, "StrovikTasks");
    const std::string argumentsFile = FTemp.File("arguments");
    const std::string modesFile = FTemp.File("modes");
    const std::string configCopy = FTemp.File("config-copy");
    // Each argument on a line of its own, the modes of the SMTP file and of
    // its folder, and what the SMTP file held.
    const std::string recordArguments = "printf '%s\\n' \"$@\" > '" + argumentsFile +
                                        "'\nstat -c %a \"$3\" \"${3%/*}\" > '" + modesFile +
                                        "'\ncat \"$3\" > '" + configCopy + "'\n";
    // Text in the result file is logged as it stands. Without one the exit code decides: 0 is
    // logged as sent, 3 as a failure with its number. The last row lacks the execute bit, so the
    // start itself fails and nothing is recorded.
    const struct {
        const char* Name;
        std::string Body;
        int Mode;
        const char* Logged;
    } cases[] = {
        {"result written",
         recordArguments + "printf '{\"success\":false,\"message\":\"ret\"}' > \"$7\"\nexit 1\n", 0755,
         R"(Mail raporu gonderilemedi: {"success":false,"message":"ret"})"},
        {"sent, no result", recordArguments + "exit 0\n", 0755,
         "Mail raporu gonderildi: Mail raporu gonderildi."},
        {"failed, no result", recordArguments + "exit 3\n", 0755,
         "Mail raporu gonderilemedi: Gorev programi cikis kodu: 3"},
        {"not executable", "exit 0\n", 0644, "Mail raporu icin gorev programi baslatilamadi: "},
    };
    FConfig->SetMailSettings(Settings(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Records of the previous case are removed, so that a case whose program wrote nothing
        // cannot pass on old ones.
        for (const std::string& file : {argumentsFile, modesFile, configCopy}) platform::DeleteFile(file);
        WriteProgram(program, c.Body, c.Mode);
        // The log grows over all cases; only the part added after this point belongs to the
        // current one.
        const std::string before = FLog.Text();
        EXPECT_NO_THROW(Mailer().SendPlanReportMail(FolderPlan("ali@x.example"), false, "hata", At(10, 0, 0),
                                                    At(10, 1, 0), ""));
        const std::string log = FLog.Text().substr(before.size());
        EXPECT_THAT(log, HasSubstr(c.Logged));
        EXPECT_THAT(LeftoverRunFolders(), ElementsAre()) << "the files with the password are gone";
        // A program that could not start has recorded no arguments, modes or copy to check.
        if (c.Mode != 0755) continue;

        const std::vector<std::string> arguments = SplitString(test::ReadText(argumentsFile), '\n');
        // Seven arguments, each ended by a line feed, split into eight parts with the last one
        // empty. The count must hold before the indexes below are used.
        ASSERT_EQ(arguments.size(), 8u) << test::ReadText(argumentsFile);  // and the last line's end
        EXPECT_EQ(arguments[0], "SendBackupReport");
        EXPECT_EQ(arguments[1], "-ConfigPath");
        EXPECT_EQ(arguments[3], "-PayloadPath");
        EXPECT_EQ(arguments[5], "-ResultPath");
        // The three files in one private folder of the run, under the
        // temporary folder.
        const std::string runDir = platform::ExtractFileDir(arguments[2]);
        EXPECT_EQ(platform::ExtractFileDir(runDir), FTemp.File("tmp"));
        EXPECT_THAT(platform::ExtractFileName(runDir), StartsWith("KoviraCloudBackupMail-run-"));
        EXPECT_THAT(platform::ExtractFileName(arguments[2]), StartsWith("smtp_"));
        EXPECT_EQ(platform::ExtractFileDir(arguments[4]), runDir);
        EXPECT_THAT(platform::ExtractFileName(arguments[4]), StartsWith("payload_"));
        EXPECT_EQ(platform::ExtractFileDir(arguments[6]), runDir);
        EXPECT_THAT(platform::ExtractFileName(arguments[6]), StartsWith("result_"));
        // "parola" is a piece of the password, and arguments can be read in the system's process
        // list.
        EXPECT_THAT(test::ReadText(argumentsFile), Not(HasSubstr("parola")));
        // The password goes in a file only this account can read.
        EXPECT_THAT(test::ReadText(configCopy), HasSubstr(R"("password":"gizli \"parola\" \\ 7")"));
        // stat printed the file first and its folder second: read and write for the owner alone,
        // and a folder that only the owner can enter.
        EXPECT_EQ(test::ReadText(modesFile), "600\n700\n");
    }
}

// Unusable settings count as mail being switched off, not as an error. Both the log and the
// temporary folder must stay as they were, even for a failed plan.
TEST_F(ReportMail, NoUsableSettingsSendNothingAndLogNothing) {
    FConfig->SetMailSettings(TMailSettings{});  // no host, no addresses
    const std::string before = FLog.Text();
    Mailer().SendPlanReportMail(FolderPlan("a@x.example"), false, "hata", At(10, 0, 0), At(10, 1, 0), "");
    EXPECT_EQ(FLog.Text(), before);
    EXPECT_THAT(LeftoverRunFolders(), ElementsAre());
}

TEST_F(ReportMail, TaskProgramHeldByAServerThatNeverFinishesIsEndedWithItsChildren) {
    // Both are in milliseconds. The limit comes back in the expected log line as "2 sn", so a
    // change here has to be made there too.
    constexpr int64_t kLimit = 2000;
    constexpr int64_t kGrace = 1000;
    test::TTricklingSmtpServer server;
    TMailSettings mail = Settings(server.Port());
    // Only an SMTP server runs in this test; with the POP login on, the task program would turn to
    // a POP3 port first.
    mail.PopBeforeSmtp = false;
    FConfig->SetMailSettings(mail);
    // A stand-in that runs the real task program as its child and writes
    // both pids (the first leads the program's process group).
    const std::string programDir = FTemp.File("program");
    const std::string pidFile = FTemp.File("program.pids");
    // The pids go to a ".part" file that is then renamed, so a reader finds either no file or both
    // pids. The shell waits for its child, which keeps two processes alive: ending only the one
    // the mailer started would leave the real task program running.
    WriteProgram(platform::JoinPath(programDir, "StrovikTasks"),
                 "'" + test::TaskProgramPath() + "' \"$@\" &\nchild=$!\necho \"$$ $child\" > '" + pidFile +
                     ".part'\nmv '" + pidFile + ".part' '" + pidFile + "'\nwait $child\n");

    TBackupReportMailer mailer = Mailer(programDir);
    mailer.SetScriptTimeLimit(kLimit, kGrace);
    // A bound far above the limit and the grace, so that only a wait
    // without end misses it.
    const bool returned = test::ReturnsWithin(
        std::chrono::milliseconds(kLimit + kGrace + 20'000),
        [&] {
            mailer.SendPlanReportMail(FolderPlan("ali@x.example"), false, "hata", At(10, 0, 0), At(10, 1, 0),
                                      "");
        },
        [&] { test::KillWithGroups(test::ReadPids(pidFile)); });

    EXPECT_TRUE(returned) << "the mailer still waited for the task program";
    // Shows that the task program had reached the server, so it was the time limit that ended the
    // run and not an early failure.
    EXPECT_GE(server.Connections(), 1) << FLog.Text();
    const std::vector<pid_t> pids = test::ReadPids(pidFile);
    ASSERT_EQ(pids.size(), 2u) << FLog.Text();
    // Both pids have to end, the shell's and that of the task program below it.
    EXPECT_TRUE(test::EndSoon(pids)) << "pids " << testing::PrintToString(pids);
    const std::string log = FLog.Text();
    EXPECT_THAT(log, HasSubstr("Mail raporu zaman asimina ugradi, gorev programi sonlandirildi (2 sn)."));
    EXPECT_THAT(log, Not(HasSubstr("Mail raporu gonderildi")));
    EXPECT_THAT(LeftoverRunFolders(), ElementsAre()) << "the files with the password are gone";
    test::KillWithGroups(pids);  // what a failed run left
}

// ---- whole reports through the task program and real servers

class ReportMailDelivery : public ReportMail {
protected:
    // The servers are started once for the whole suite, with the same user and password that
    // Settings() enters.
    static void SetUpTestSuite() { FServers.Start(kMailUser, kMailPassword); }
    static void TearDownTestSuite() { FServers.Stop(); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test uses servers that
        // did not start.
        ASSERT_TRUE(FServers.Started());
        // The servers outlive each test, so mail left by an earlier one would spoil the counts.
        FServers->ClearMessages();
        Configure([](TMailSettings&) {});
    }

    // Each call starts again from Settings() with the ports of the running servers, so changes
    // from earlier calls do not add up.
    void Configure(const std::function<void(TMailSettings&)>& change) {
        TMailSettings mail = Settings(FServers->SmtpPort(), FServers->Pop3Port());
        change(mail);
        FConfig->SetMailSettings(mail);
    }

    // Uses the build folder, so the real task program runs. The fixed times give the duration
    // 02:05:09 that the success test looks for in the body.
    void Send(const TBackupPlan& plan, bool success, const std::string& message = "Yedek tamam.") {
        Mailer(STROVIK_BINARY_DIR)
            .SendPlanReportMail(plan, success, message, At(10, 0, 0), At(12, 5, 9), "/yedek/muhasebe.zip");
    }

    // Static because the suite's set-up and tear-down are static and run outside any single test.
    static test::TSuiteMailServers FServers;
};

std::vector<std::string> Strings(const nlohmann::json& list) {
    return list.get<std::vector<std::string>>();
}

test::TSuiteMailServers ReportMailDelivery::FServers;

TEST_F(ReportMailDelivery, SuccessGoesToThePlansAddressesAfterPopLogin) {
    // SetUp clears the messages but not this log, so logins from earlier tests may be in it. The
    // test compares the counts before and after sending.
    const std::string popLogins = FServers->Pop3Log();
    Send(FolderPlan(" ali@x.example; veli@y.example "), true, "Tamam: <b>3 dosya</b>\nikinci satir");

    const auto messages = FServers->Messages();
    ASSERT_EQ(messages.size(), 1u) << FLog.Text();
    const nlohmann::json& mail = messages[0];
    // The program hands over the plan's text; the task program splits it.
    EXPECT_THAT(Strings(mail["rcptTos"]), ElementsAre("ali@x.example", "veli@y.example"));
    EXPECT_THAT(Strings(mail["to"]), ElementsAre("ali@x.example", "veli@y.example"));
    EXPECT_EQ(mail["mailFrom"], "yedek@kovira.example");
    EXPECT_EQ(mail["fromAddress"], "yedek@kovira.example");
    EXPECT_EQ(mail["fromName"], "Kovira, Yedekleme \xC5\x9Eube");
    EXPECT_EQ(mail["subject"],
              "[BA\xC5\x9E"
              "ARILI] Kovira Cloud Backup - Muhasebe <Klasor>");
    EXPECT_EQ(mail["contentType"], "text/html");
    const std::string body = mail["body"];
    EXPECT_THAT(body, HasSubstr("Tamam: &lt;b&gt;3 dosya&lt;/b&gt;<br>ikinci satir"));
    EXPECT_THAT(body, HasSubstr(">02:05:09</td>"));
    EXPECT_THAT(body, HasSubstr("color:#16a34a"));
    EXPECT_THAT(body, Not(HasSubstr("#dc2626")));

    EXPECT_GT(CountOf(FServers->Pop3Log(), "Login: user=<rapor>"), CountOf(popLogins, "Login: user=<rapor>"));
    EXPECT_THAT(FLog.Text(),
                HasSubstr(R"(Mail raporu gonderildi: {"success":true,"message":"Mail gonderildi."})"));
    EXPECT_THAT(LeftoverRunFolders(), ElementsAre()) << "the files with the password are gone";
}

TEST_F(ReportMailDelivery, FailureGoesToSupportAndThePlansAddressesOnce) {
    // A failed report takes its recipients from BuildReportRecipients: the support address first,
    // then the plan's two, with the second spelling of Ali's address dropped.
    Send(FolderPlan("Ali@x.example;ali@X.example,veli@y.example"), false, "Disk dolu.");

    const auto messages = FServers->Messages();
    ASSERT_EQ(messages.size(), 1u) << FLog.Text();
    EXPECT_THAT(Strings(messages[0]["rcptTos"]), ElementsAre(kSupport, "Ali@x.example", "veli@y.example"));
    EXPECT_EQ(messages[0]["subject"], "[HATALI] Kovira Cloud Backup - Muhasebe <Klasor>");
    const std::string body = messages[0]["body"];
    EXPECT_THAT(body, HasSubstr("color:#dc2626"));
    EXPECT_THAT(body, HasSubstr("Hata Mesaji</div>Disk dolu.</div>"));
    EXPECT_THAT(body, Not(HasSubstr("#16a34a")));
}

TEST_F(ReportMailDelivery, SuccessWithoutPlanAddressesSendsNothing) {
    // A single space counts as no address. A success report has nobody to go to then; it does not
    // fall back on the support address, and the log says why nothing was sent.
    const TBackupPlan plan = FolderPlan(" ");
    Send(plan, true);
    EXPECT_EQ(FServers->Messages().size(), 0u);
    EXPECT_THAT(
        FLog.Text(),
        HasSubstr("Mail raporu atlandi; basarili yedek icin plan mail adresi tanimli degil: " + plan.Name));

    // The same plan's failure goes to the support address alone.
    Send(plan, false, "hata");
    // The success above left no message, so the one found here is the failure's.
    const auto messages = FServers->Messages();
    ASSERT_EQ(messages.size(), 1u) << FLog.Text();
    EXPECT_THAT(Strings(messages[0]["rcptTos"]), ElementsAre(kSupport));
}

TEST_F(ReportMailDelivery, RejectedDeliveriesAreLoggedWithTheTaskProgramsResult) {
    // The same wrong password fails at two different places. Without the POP login it gets as far
    // as SMTP, which answers 535; with it, the POP3 server refuses first and its -ERR text becomes
    // the result.
    const struct {
        const char* Name;
        std::function<void(TMailSettings&)> Change;
        const char* Result;
    } cases[] = {
        {"SMTP login rejected",
         [](TMailSettings& m) {
             m.PopBeforeSmtp = false;
             m.Password = "yanlis";
         },
         R"({"success":false,"message":"535 5.7.8 Authentication credentials invalid"})"},
        {"POP login rejected", [](TMailSettings& m) { m.Password = "yanlis"; },
         R"({"success":false,"message":"POP3 yaniti basarisiz: -ERR [AUTH] Authentication failed."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Configure(c.Change);
        const std::string before = FLog.Text();
        // Raising here would carry a mail problem into the caller, so a refused login may only
        // show in the log.
        EXPECT_NO_THROW(Send(FolderPlan("ali@x.example"), false));
        const std::string log = FLog.Text().substr(before.size());
        EXPECT_THAT(log, HasSubstr(std::string("Mail raporu gonderilemedi: ") + c.Result));
        EXPECT_THAT(log, Not(HasSubstr("yanlis"))) << "no password in the log";
        EXPECT_EQ(FServers->Messages().size(), 0u);
        EXPECT_THAT(LeftoverRunFolders(), ElementsAre());
    }
}

}  // namespace
}  // namespace strovik
