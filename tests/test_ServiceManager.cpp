#include "service/uServiceManager.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <TestPaths.h>

#include <string>
#include <vector>

namespace strovik {
namespace {

constexpr const char* kUnit = "StrovikBackupService.service";

// The stand-in systemctl first on PATH, a unit folder and a folder for the
// service program (with a blank in its name, as installation folders have).
class ServiceManager : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the environment already names
    // these folders. FConfigDir is deliberately not created here, since installing has to work
    // without it.
    ServiceManager() {
        platform::ForceDirectories(FUnitDir);
        platform::ForceDirectories(FStateDir);
        platform::ForceDirectories(FProgramDir);
        SetServiceProgramDir(FProgramDir);
        SetServiceConfigDir(FConfigDir);
    }
    // Runs before the members are destroyed. Without it the next user of the service manager in
    // this process would inherit folders that belong to this test's temporary directory.
    ~ServiceManager() override {
        SetServiceProgramDir({});
        SetServiceConfigDir({});
    }

    // Without an argument the program goes to FProgramDir, which the constructor has already set.
    // With one, the service manager is pointed at that folder too, so the next install writes its
    // path into the unit.
    void PutServiceProgram(const std::string& dir = {}) {
        const std::string program = (dir.empty() ? FProgramDir : dir) + "/StrovikService";
        platform::ForceDirectories(platform::ExtractFileDir(program));
        // The executable bits matter: systemd-analyze verify complains about an ExecStart program
        // that cannot be executed.
        platform::WriteFileAtomic(program, "#!/bin/sh\n", 0755);
        if (!dir.empty()) SetServiceProgramDir(dir);
    }
    // The unit's line that starts with key=, without the key; "(none)" when absent.
    std::string UnitLine(const std::string& key) const {
        // Comparing with the "=" included keeps a key from matching a longer one that begins
        // alike. For KillMode, the 8 letters and the "=" are cut from "KillMode=mixed", which
        // leaves "mixed". The first matching line wins.
        for (const std::string& line : SplitString(test::ReadText(UnitPath()), '\n'))
            if (StartsWith(line, key + "=")) return line.substr(key.size() + 1);
        return "(none)";
    }
    // systemd's own reading of the unit where the machine has it: exit code
    // 0 means it found the service program at the path it read back.
    void ExpectSystemdAccepts() const {
        const platform::TProcessOutput verify =
            platform::RunProcessCapture("systemd-analyze", {"verify", UnitPath()});
        // A machine without systemd-analyze skips the check instead of failing it, so the exact
        // text comparisons in the tests have to stand on their own.
        if (!verify.Started) return;
        EXPECT_EQ(verify.ExitCode, 0) << verify.StdOut << verify.StdErr;
    }
    void PutUnit(const std::string& activeState) {
        test::WriteText(FUnitDir + "/" + kUnit, "[Unit]\n");
        test::WriteText(FStateDir + "/" + kUnit + ".state", activeState);
    }
    std::string UnitPath() const { return FUnitDir + "/" + kUnit; }
    // The argument lists systemctl was called with, one JSON list a line.
    std::vector<std::string> Calls() const {
        const std::string log = FStateDir + "/calls.log";
        if (!platform::FileExists(log)) return {};
        std::vector<std::string> lines = SplitString(test::ReadText(log), '\n');
        // The log ends with a newline, which splits into an empty last element. Dropping it makes
        // Calls().size() the number of calls, which several tests compare before and after an
        // operation.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    // The arguments must bring their own quotes: Call("\"daemon-reload\"") gives
    // ["--no-ask-password", "daemon-reload"]. The option comes first in every expected call,
    // because a service operation must not stop at a password prompt.
    static std::string Call(const std::string& arguments) {
        return "[\"--no-ask-password\", " + arguments + "]";
    }
    // Querying an existing unit logs a "show" call of its own, so a test that looks at
    // Calls().back() for an operation has to do so before it calls this.
    void ExpectState(int code, const std::string& text) {
        int stateCode = -1;
        std::string stateText;
        EXPECT_TRUE(QueryBackupServiceState(stateCode, stateText)) << stateText;
        EXPECT_EQ(stateCode, code);
        EXPECT_EQ(stateText, text);
    }

    // Must stay the first member: the paths below are built from it in order of declaration, and
    // it is destroyed last, after the environment variables that name its folders.
    test::TTempDir FDir;
    std::string FUnitDir = FDir.File("units");
    std::string FStateDir = FDir.File("systemd");
    std::string FProgramDir = FDir.File("Kovira Cloud Backup");
    std::string FConfigDir = FDir.File("yapilandirma");
    test::TScopedEnv FPath{"PATH",
                           (std::string(STROVIK_TEST_FAKES_DIR) + ":" + platform::GetEnv("PATH")).c_str()};
    test::TScopedEnv FUnitEnv{"STROVIK_SYSTEMD_UNIT_DIR", FUnitDir.c_str()};
    test::TScopedEnv FStateEnv{"STROVIK_FAKE_SYSTEMCTL_DIR", FStateDir.c_str()};
    test::TScopedEnv FDeny{"STROVIK_FAKE_SYSTEMCTL_DENY", nullptr};
    test::TScopedEnv FNoBus{"STROVIK_FAKE_SYSTEMCTL_NO_BUS", nullptr};
};

TEST_F(ServiceManager, InstallWritesTheUnitReloadsAndEnablesWithoutStarting) {
    PutServiceProgram();
    // Starts with text in it to show that a successful install empties the error.
    std::string error = "old";
    ASSERT_TRUE(InstallBackupService(error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(UnitPath(), GetServiceUnitPath());
    // The last, empty element stands for the newline at the end of the unit. ExecStart is quoted
    // because the program folder has blanks in its name. With KillMode=mixed SIGTERM reaches only
    // the main process, and TimeoutStopSec=6h gives a running backup up to six hours to finish
    // before SIGKILL.
    const std::vector<std::string> expected = {
        "[Unit]",
        "Description=Kovira Cloud Backup Service",
        "",
        "[Service]",
        "Type=simple",
        "ExecStart=\"" + FProgramDir + "/StrovikService\"",
        "Environment=\"STROVIK_CONFIG_DIR=" + FConfigDir + "\"",
        "User=root",
        "KillMode=mixed",
        "TimeoutStopSec=6h",
        "",
        "[Install]",
        "WantedBy=multi-user.target",
        "",
    };
    EXPECT_EQ(SplitString(test::ReadText(UnitPath()), '\n'), expected);
    // The reload comes first so that systemd knows the new file when it is enabled. The whole list
    // is compared, so an added "start" would fail here.
    EXPECT_EQ(Calls(), (std::vector<std::string>{Call("\"daemon-reload\""),
                                                 Call("\"enable\", \"" + std::string(kUnit) + "\"")}));
    EXPECT_TRUE(platform::FileExists(FStateDir + "/" + kUnit + ".enabled"));
    ExpectState(1, "Durduruldu");  // enabled, not started

    // A second install is refused with the unit left as it is.
    const std::string before = test::ReadText(UnitPath());
    // The unchanged count shows that the existing unit is noticed before systemctl is asked
    // anything.
    const size_t callsBefore = Calls().size();
    EXPECT_FALSE(InstallBackupService(error));
    EXPECT_EQ(error, "Failed to install unit: File " + UnitPath() + " already exists.");
    EXPECT_EQ(test::ReadText(UnitPath()), before);
    EXPECT_EQ(Calls().size(), callsBefore);
}

TEST_F(ServiceManager, TheUnitNamesPathsAsSystemdReadsThemOrTheInstallFails) {
    const std::string refused = "Servis programinin yolu systemd birimine yazilamaz (";
    // Blanks, percent signs and dollar signs can be written in the program's path; both kinds of
    // quote, the backslash and the tab make the install fail.
    const struct {
        const char* Folder;
        std::string ExecStart;  // what follows the program folder; empty: refused
    } cases[] = {
        {"bos luk", "/StrovikService\""},
        {"yuzde%d", "/StrovikService\""},
        {"dolar$HOME", "/StrovikService\""},
        {"tirnak\"", ""},
        {"ters\\bolu", ""},
        {"kesme'isareti", ""},
        {"sekme\tkarakteri", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        // An install refuses an existing unit, so the one from the previous round has to go first.
        platform::DeleteFile(UnitPath());
        const std::string dir = FDir.File(c.Folder);
        PutServiceProgram(dir);
        std::string error;
        const size_t callsBefore = Calls().size();
        if (c.ExecStart.empty()) {
            EXPECT_FALSE(InstallBackupService(error));
            EXPECT_TRUE(StartsWith(error, refused)) << error;
            EXPECT_TRUE(EndsWith(error, dir + "/StrovikService")) << error;
            EXPECT_FALSE(platform::PathExists(UnitPath()));
            EXPECT_EQ(Calls().size(), callsBefore);
            continue;
        }
        ASSERT_TRUE(InstallBackupService(error)) << error;
        // systemd reads % as the start of a specifier, so it is doubled: the folder yuzde%d
        // appears as yuzde%%d, while the blank and $HOME stay as they are.
        EXPECT_EQ(UnitLine("ExecStart"), "\"" + ReplaceAll(dir, "%", "%%") + c.ExecStart);
        ExpectSystemdAccepts();
    }
}

TEST_F(ServiceManager, TheUnitCarriesTheConfigurationFolderItWasInstalledFor) {
    PutServiceProgram();
    std::string error;
    {
        // Installed from a shell that names another folder: the service gets that one.
        SetServiceConfigDir({});
        // With no folder set in the service manager, the install falls back to this variable. The
        // scope ends before the unit is read, so the value checked below can only come from the
        // file.
        test::TScopedEnv configDir("STROVIK_CONFIG_DIR", FDir.File("kabuktan").c_str());
        ASSERT_TRUE(InstallBackupService(error)) << error;
    }
    EXPECT_EQ(UnitLine("Environment"), "\"STROVIK_CONFIG_DIR=" + FDir.File("kabuktan") + "\"");
    // Installing also creates the configuration folder it writes into the unit.
    EXPECT_TRUE(platform::DirectoryExists(FDir.File("kabuktan")));
    ExpectSystemdAccepts();

    // Unlike the program's path, this value may hold a double quote or a backslash, each written
    // with a backslash before it: tirnak"ve\bolu becomes tirnak\"ve\\bolu. The percent sign is
    // doubled here too.
    const struct {
        const char* Folder;
        const char* Written;
    } cases[] = {
        {"dolar$ve%yuzde", "dolar$ve%%yuzde"},
        {"tirnak\"ve\\bolu", "tirnak\\\"ve\\\\bolu"},
        {"bos luk", "bos luk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        platform::DeleteFile(UnitPath());
        SetServiceConfigDir(FDir.File(c.Folder));
        ASSERT_TRUE(InstallBackupService(error)) << error;
        EXPECT_EQ(UnitLine("Environment"), "\"STROVIK_CONFIG_DIR=" + FDir.File(c.Written) + "\"");
        ExpectSystemdAccepts();
        // Read back by the update as the folder it was.
        SetServiceConfigDir(FConfigDir);
        // The service manager now names FConfigDir, so an unchanged text shows that the update
        // takes the folder from the unit, undoes the escaping and writes it again in the same
        // form.
        const std::string before = test::ReadText(UnitPath());
        ASSERT_TRUE(UpdateBackupServiceUnit(error)) << error;
        EXPECT_EQ(test::ReadText(UnitPath()), before);
    }
    platform::DeleteFile(UnitPath());
    // A line break would end the Environment line and let the rest of the name be read as another
    // line of the unit, so the install is refused before a file appears.
    SetServiceConfigDir(FDir.File("satir\nsonu"));
    EXPECT_FALSE(InstallBackupService(error));
    EXPECT_TRUE(StartsWith(error, "Yapilandirma dizininin yolu systemd birimine yazilamaz")) << error;
    EXPECT_FALSE(platform::PathExists(UnitPath()));
}

TEST_F(ServiceManager, UpdateBringsAnEarlierUnitToThisReleaseKeepingItsFolder) {
    PutServiceProgram();
    std::string error;
    // With no unit there is nothing to update, and systemctl is not called either.
    EXPECT_FALSE(UpdateBackupServiceUnit(error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(Calls().empty());

    // A unit as earlier releases wrote it: no folder, the default kill mode.
    test::WriteText(UnitPath(),
                    "[Unit]\nDescription=Kovira Cloud Backup Service\n\n[Service]\nType=simple\n"
                    "ExecStart=\"/eski/yer/StrovikService\"\nUser=root\n\n[Install]\n"
                    "WantedBy=multi-user.target\n");
    // The old program path is replaced by the current one. The old unit names no configuration
    // folder, so the one set in the service manager is filled in.
    ASSERT_TRUE(RunServiceOperation("UPDATE", error)) << error;
    EXPECT_EQ(UnitLine("ExecStart"), "\"" + FProgramDir + "/StrovikService\"");
    EXPECT_EQ(UnitLine("Environment"), "\"STROVIK_CONFIG_DIR=" + FConfigDir + "\"");
    EXPECT_EQ(UnitLine("KillMode"), "mixed");
    // Only a reload: an update neither enables nor restarts the service.
    EXPECT_EQ(Calls(), std::vector<std::string>{Call("\"daemon-reload\"")});

    // A unit of this release stays as it is, without a reload.
    ASSERT_TRUE(UpdateBackupServiceUnit(error)) << error;
    // Still the one reload from the first update, as the text to be written equals the text on
    // disk.
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(ServiceManager, InstallWithoutTheServiceProgramRegistersNothing) {
    std::string error;
    EXPECT_FALSE(InstallBackupService(error));
    EXPECT_EQ(error, "Servis exe bulunamadı: " + FProgramDir + "/StrovikService");
    // The path is returned whether or not the program exists, which lets the error name the place
    // where it was looked for.
    EXPECT_EQ(GetServiceExePath(), FProgramDir + "/StrovikService");
    EXPECT_FALSE(platform::PathExists(UnitPath()));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceManager, QueryMapsSystemdStatesOntoTheSixCodes) {
    ExpectState(0, "Kurulu değil");
    // A failed unit counts as stopped. States without a code of their own, such as "reloading",
    // give 5, yet the query succeeds; a query that itself fails also gives 5 but returns false.
    const struct {
        const char* ActiveState;
        int Code;
        const char* Text;
    } cases[] = {
        {"inactive", 1, "Durduruldu"},       {"failed", 1, "Durduruldu"}, {"activating", 2, "Başlatılıyor"},
        {"deactivating", 3, "Durduruluyor"}, {"active", 4, "Çalışıyor"},  {"reloading", 5, "Bilinmiyor"},
        {"maintenance", 5, "Bilinmiyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ActiveState);
        PutUnit(c.ActiveState);
        ExpectState(c.Code, c.Text);
    }
    EXPECT_EQ(Calls().back(),
              Call("\"show\", \"-p\", \"LoadState,ActiveState,SubState\", \"" + std::string(kUnit) + "\""));
}

TEST_F(ServiceManager, OperationsOnAMissingUnitReturnSystemdsText) {
    // Each operation must hand on systemctl's message without its final newline. Uninstalling
    // reports the failed "disable", its first step.
    const struct {
        bool (*Operation)(std::string&);
        const char* Error;
    } cases[] = {
        {StartBackupService,
         "Failed to start StrovikBackupService.service: Unit StrovikBackupService.service not found."},
        {StopBackupService,
         "Failed to stop StrovikBackupService.service: Unit StrovikBackupService.service not loaded."},
        {UninstallBackupService,
         "Failed to disable unit: Unit file StrovikBackupService.service does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        std::string error;
        EXPECT_FALSE(c.Operation(error));
        EXPECT_EQ(error, c.Error);
    }
}

TEST_F(ServiceManager, StartAndStopAskWithoutWaiting) {
    PutUnit("inactive");
    std::string error;
    ASSERT_TRUE(StartBackupService(error)) << error;
    // With --no-block systemctl returns once the job is queued, so the state read next is the
    // transitional code 2, not 4.
    EXPECT_EQ(Calls().back(), Call("\"start\", \"--no-block\", \"" + std::string(kUnit) + "\""));
    ExpectState(2, "Başlatılıyor");
    ASSERT_TRUE(StopBackupService(error)) << error;
    EXPECT_EQ(Calls().back(), Call("\"stop\", \"--no-block\", \"" + std::string(kUnit) + "\""));
    ExpectState(3, "Durduruluyor");
}

TEST_F(ServiceManager, UninstallDisablesRemovesAndReloads) {
    PutServiceProgram();
    std::string error;
    ASSERT_TRUE(InstallBackupService(error)) << error;
    const size_t installCalls = Calls().size();
    ASSERT_TRUE(UninstallBackupService(error)) << error;
    EXPECT_FALSE(platform::PathExists(UnitPath()));
    const std::vector<std::string> calls = Calls();
    // Skips the calls logged by the install. The unit is disabled while its file still exists, and
    // the reload follows the removal so that systemd forgets it.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(installCalls), calls.end()),
              (std::vector<std::string>{Call("\"disable\", \"" + std::string(kUnit) + "\""),
                                        Call("\"daemon-reload\"")}));
    EXPECT_FALSE(platform::FileExists(FStateDir + "/" + kUnit + ".enabled"));
    ExpectState(0, "Kurulu değil");
    // Installed again after removal, as on a fresh machine.
    EXPECT_TRUE(InstallBackupService(error)) << error;
}

TEST_F(ServiceManager, RefusalsOfSystemdAreReturnedAndLeaveNothingBehind) {
    PutServiceProgram();
    test::TScopedEnv deny("STROVIK_FAKE_SYSTEMCTL_DENY", "1");
    std::string error;
    // The unit is already written when the reload is refused, so the install has to remove it
    // again.
    EXPECT_FALSE(InstallBackupService(error));
    EXPECT_EQ(error, "Failed to reload daemon: Access denied");
    // The refused install leaves no unit that a second try would trip over.
    EXPECT_FALSE(platform::PathExists(UnitPath()));

    // No install can succeed while requests are denied, so the unit is put in place by hand.
    PutUnit("active");
    EXPECT_FALSE(StopBackupService(error));
    EXPECT_EQ(error,
              "Failed to stop StrovikBackupService.service: Access denied\n"
              "See system logs and 'systemctl status StrovikBackupService.service' for details.");
    // A refused "disable" ends the uninstall before the file is deleted; otherwise an enabled,
    // running service would lose its unit.
    EXPECT_FALSE(UninstallBackupService(error));
    EXPECT_EQ(error, "Failed to disable unit: Access denied");
    EXPECT_TRUE(platform::PathExists(UnitPath()));
    ExpectState(4, "Çalışıyor");  // querying needs no rights
}

TEST_F(ServiceManager, QueryFailsWithTheTextWhenSystemdCannotBeAsked) {
    int code = -1;
    std::string text;
    {
        test::TScopedEnv noBus("STROVIK_FAKE_SYSTEMCTL_NO_BUS", "1");
        EXPECT_FALSE(QueryBackupServiceState(code, text));
        EXPECT_EQ(code, 5);
        EXPECT_EQ(text, "Failed to connect to bus: No such file or directory");
    }
    {
        test::TTempDir empty;
        test::TScopedEnv path("PATH", empty.Path().c_str());
        EXPECT_FALSE(QueryBackupServiceState(code, text));
        EXPECT_EQ(code, 5);
        EXPECT_TRUE(StartsWith(text, "systemctl baslatilamadi: ")) << text;
        std::string error;
        EXPECT_FALSE(StartBackupService(error));
        EXPECT_TRUE(StartsWith(error, "systemctl baslatilamadi: ")) << error;
    }
}

TEST_F(ServiceManager, RunServiceOperationIgnoresLetterCase) {
    PutServiceProgram();
    std::string error;
    EXPECT_TRUE(RunServiceOperation("INSTALL", error)) << error;
    EXPECT_TRUE(RunServiceOperation("Start", error)) << error;
    ExpectState(2, "Başlatılıyor");
    EXPECT_TRUE(RunServiceOperation("sToP", error)) << error;
    ExpectState(3, "Durduruluyor");
    EXPECT_TRUE(RunServiceOperation("UnInstall", error)) << error;
    ExpectState(0, "Kurulu değil");
    // An unknown name is refused and repeated in the error.
    EXPECT_FALSE(RunServiceOperation("restart", error));
    EXPECT_EQ(error, "Bilinmeyen servis islemi: restart");
}

TEST_F(ServiceManager, CommandLineRunsTheOperationAndTellsTheOutcome) {
    PutUnit("active");
    // The option is found after other arguments and in any letter case, and its value is trimmed.
    // A missing or blank value leaves the command line unhandled, so the caller goes on as usual.
    // The "install" row fails because no service program was put in place.
    const struct {
        std::vector<std::string> Arguments;
        bool Handled;
        int ExitCode;
        const char* Message;
        bool Success;
    } cases[] = {
        {{"--service-op", "STOP"}, true, 0, "Servis islemi tamamlandi.", true},
        {{"--service-op", "restart"}, true, 1, "Bilinmeyen servis islemi: restart", false},
        {{"--minimized", "--SERVICE-OP", " start "}, true, 0, "Servis islemi tamamlandi.", true},
        {{"--service-op", "install"}, true, 1, "Servis exe bulunamadı: ", false},
        {{"--service-op"}, false, -1, "", false},
        {{"--service-op", "  "}, false, -1, "", false},
        {{"start"}, false, -1, "", false},
        {{}, false, -1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        std::vector<std::pair<std::string, bool>> shown;
        // Stays -1 when the command line is not handled: the exit code is then left untouched and
        // nothing is shown.
        int exitCode = -1;
        EXPECT_EQ(
            HandleServiceCommandLine(
                c.Arguments,
                [&](const std::string& text, bool success) { shown.emplace_back(text, success); }, exitCode),
            c.Handled);
        EXPECT_EQ(exitCode, c.ExitCode);
        if (!c.Handled) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(StartsWith(shown[0].first, c.Message)) << shown[0].first;
        EXPECT_EQ(shown[0].second, c.Success);
    }
    // The later rows do not reach systemctl, so the last call is that of " start ", passed on
    // without its blanks.
    EXPECT_EQ(Calls().back(), Call("\"start\", \"--no-block\", \"" + std::string(kUnit) + "\""));
}

}  // namespace
}  // namespace strovik
