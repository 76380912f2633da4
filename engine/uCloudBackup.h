#pragma once

// The backup engine. One object serves one operation on one thread. It keeps
// the design's names and hands the work to its stage units: the script
// runner, backup production and the RAR packer.

#include "engine/uBackupProduction.h"
#include "engine/uRarPacker.h"
#include "engine/uScriptRunner.h"
#include "foundation/uAppConfig.h"
#include "platform/Clock.h"

#include <memory>
#include <string>
#include <vector>

namespace strovik {

class TGoogleAuth;
class TGoogleDrive;

class TCloudBackupService {
public:
    // programDir is where sql/ and a bundled rar are looked for; empty means
    // the folder of the running program (tests point it elsewhere). The
    // configuration and the clock must outlive the engine.
    TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig, std::string programDir = {},
                        platform::IClock& clock = platform::SystemClock());
    ~TCloudBackupService();
    TCloudBackupService(const TCloudBackupService&) = delete;
    TCloudBackupService& operator=(const TCloudBackupService&) = delete;

    static bool IsConfigured(const TMSSQLBackupConfig& config);

    bool TestConnection(std::string& errorMessage);
    bool TestFirebirdConnection(std::string& errorMessage);
    bool ListDatabases(std::vector<std::string>& databases, std::string& errorMessage);

    const std::string& GetProgramDir() const { return FProgramDir; }

private:
    // Declared in this order so that destruction frees the last script
    // result, the Drive client and the token holder, in that order.
    TAppConfig& FAppConfig;
    std::string FProgramDir;
    std::unique_ptr<TGoogleAuth> FGoogleAuth;
    std::unique_ptr<TGoogleDrive> FGoogleDrive;
    TScriptRunner FRunner;
    TBackupProduction FProduction;
    TRarPacker FPacker;
};

}  // namespace strovik
