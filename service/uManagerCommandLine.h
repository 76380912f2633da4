#pragma once

// The desktop manager's command line, which runs before any window and works
// on a server without a display: service operations, the Google sign-in,
// running one plan, and the usage text.

#include "drive/uGoogleDrive.h"
#include "engine/uCloudBackup.h"
#include "foundation/uAppConfig.h"
#include "platform/Clock.h"
#include "service/uServiceManager.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strovik {

enum class TManagerCommandKind {
    None,
    Help,
    ServiceOperation,
    Authorize,
    RunPlan,
    Status,
    ListBackups,
    ListRevisions,
    Restore,
    Invalid
};

struct TManagerCommand {
    TManagerCommandKind Kind = TManagerCommandKind::None;
    // The operation, the plan (ID or name), or for Invalid what was wrong.
    std::string Argument;
    std::string File;       // --list-revisions, --restore: the Drive file
    std::string Revision;   // --restore --revision
    std::string TargetDir;  // --restore --to
    bool Json = false;      // --status --json
};

// arguments: the program's arguments without the program's name. Option
// names ignore letter case. A "--service-op" without an operation counts as
// no argument at all (the windows start).
TManagerCommand ParseManagerCommandLine(const std::vector<std::string>& arguments);

std::string ManagerUsageText();

// Runs one plan by its ID (the command line has resolved a name to it); the
// message tells the outcome.
using TRunPlanByID =
    std::function<bool(const std::string& planID, std::string& message, const TUploadProgress& progress)>;

struct TManagerCommandLineContext {
    // Shared, since a line being read may outlive the sign-in that asked
    // for it (standard input cannot be interrupted).
    std::shared_ptr<std::istream> In;
    std::ostream& Out;
    std::ostream& Err;
    // The configuration, opened only by the operations that need it.
    std::function<TAppConfig&()> Config;
    TRunPlanByID RunPlan;
    // Opens the address in the user's browser; empty: xdg-open where a
    // display exists, nothing otherwise.
    std::function<void(const std::string& url)> OpenBrowser;
    // Shows a service operation's outcome; empty: printed on Out or Err.
    TServiceMessage ShowServiceMessage;
    // For the status and restore commands, opened only when they run: the
    // clock and a new engine on the configuration.
    std::function<platform::IClock&()> Clock;
    std::function<std::unique_ptr<TCloudBackupService>()> NewEngine;
    TServiceStateQuery QueryServiceState;  // empty: the service manager
};

// The exit code of the operation the arguments asked for (0 success, 1
// failure, 2 unusable arguments); nothing when they asked for none and the
// windows are to start.
std::optional<int> HandleManagerCommandLine(const std::vector<std::string>& arguments,
                                            TManagerCommandLineContext& context);

}  // namespace strovik
