// The desktop manager. Its command line (service operations, the Google
// sign-in, running one plan) runs before any window and needs no display;
// without one of those operations the windows open.

#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "service/uManagerCommandLine.h"
#include "service/uProgramSetup.h"
#ifdef STROVIK_WITH_WINDOWS
#include "desktop/uDesktopApp.h"
#endif

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace strovik;
    const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);

    // Configuration, clock and log are set up only when an operation needs them.
    std::optional<TProgramContext> program;
    const auto startProgram = [&program]() -> TProgramContext& {
        if (!program) program.emplace(StartProgram());
        return *program;
    };

    TManagerCommandLineContext context{
        std::shared_ptr<std::istream>(&std::cin, [](std::istream*) {}),
        std::cout,
        std::cerr,
        [&]() -> TAppConfig& { return startProgram().Config; },
        [&](const std::string& planID, std::string& message, const TUploadProgress& progress) {
            TProgramContext& started = startProgram();
            TBackupPlanRunner runner(started.Config, started.Clock, started.ProgramDir);
            return runner.RunPlanByID(planID, message, progress);
        },
        {},
        {},
        [&]() -> platform::IClock& { return startProgram().Clock; },
        [&]() {
            TProgramContext& started = startProgram();
            return std::make_unique<TCloudBackupService>(started.Config.GetMSSQLBackupConfig(),
                                                         started.Config, started.ProgramDir, started.Clock);
        },
        {},
    };
#ifdef STROVIK_WITH_WINDOWS
    if (platform::DesktopDisplayAvailable()) {
        // Started from a desktop: the outcome also comes as a message box.
        context.ShowServiceMessage = [&](const std::string& text, bool success) {
            (success ? std::cout : std::cerr) << text << "\n";
            ShowServiceMessageBox(argc, argv, text, success);
        };
    }
#endif
    int exitCode = 0;
    try {
        const std::optional<int> handled = HandleManagerCommandLine(arguments, context);
        if (handled) {
            exitCode = *handled;
        } else {
#ifdef STROVIK_WITH_WINDOWS
            if (WindowsCanOpen()) {
                exitCode = RunDesktopWindows(argc, argv, startProgram());
            } else {
                std::cerr << "Pencereler icin bir masaustu oturumu gerekli (DISPLAY veya WAYLAND_DISPLAY "
                             "tanimli degil); komut satiri islemleri kullanilabilir.\n\n"
                          << ManagerUsageText();
                exitCode = 1;
            }
#else
            std::cout << "Bu derleme pencereler olmadan yapildi; komut satiri islemleri kullanilabilir.\n\n"
                      << ManagerUsageText();
#endif
        }
    } catch (const std::exception& e) {
        // Raised only when the configuration directory cannot be prepared.
        std::cerr << "Hata: " << EscapeControlChars(e.what()) << "\n";
        exitCode = 1;
    }
    if (program) FinishProgram();
    return exitCode;
}
