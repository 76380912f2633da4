#include "reporting/uBackupReportMailer.h"

// PLACEHOLDER until the mail report lands: nothing is sent yet.

namespace strovik {

TBackupReportMailer::TBackupReportMailer(TAppConfig& config, std::string programDir)
    : FConfig(config), FProgramDir(std::move(programDir)) {}

void TBackupReportMailer::SendPlanReportMail(const TBackupPlan&, bool, const std::string&, TDateTime, TDateTime,
                                             const std::string&) {}

}  // namespace strovik
