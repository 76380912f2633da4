/*
 * Gives tests direct access to single steps of TCloudBackupService by naming them again in a
 * public section; the steps themselves run unchanged.
 */
#pragma once

// The engine with its building blocks opened up for the tests.

#include "engine/uCloudBackup.h"

namespace strovik::test {

// Each using declaration brings in every overload of its name and compiles only while the base
// lets derived classes reach them. The inherited constructors let a test build this class with the
// same arguments as the service.
class TTestCloudBackupService : public TCloudBackupService {
public:
    using TCloudBackupService::TCloudBackupService;

    using TCloudBackupService::BuildBackupFileName;
    using TCloudBackupService::BuildFirebirdConfigJson;
    using TCloudBackupService::BuildFirebirdPayloadJson;
    using TCloudBackupService::BuildSqlConfigJson;
    using TCloudBackupService::BuildSqlPayloadJson;
    using TCloudBackupService::CreateEncryptedRar;
    using TCloudBackupService::GetLastScriptFlag;
    using TCloudBackupService::GetLastScriptValue;
    using TCloudBackupService::GetLocalBackupDirectory;
    using TCloudBackupService::GetRarArchivePath;
    using TCloudBackupService::ProduceFirebirdBackup;
    using TCloudBackupService::ProduceSqlBackup;
    using TCloudBackupService::ResolveCopyScriptPath;
    using TCloudBackupService::ResolveFirebirdScriptPath;
    using TCloudBackupService::ResolveRarPath;
    using TCloudBackupService::ResolveSqlScriptPath;
    using TCloudBackupService::RunBackupScript;
    using TCloudBackupService::RunFirebirdScript;
    using TCloudBackupService::RunSqlScript;
};

}  // namespace strovik::test
