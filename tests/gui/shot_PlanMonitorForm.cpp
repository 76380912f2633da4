// Opens the plan monitor on three sample plans in a scratch configuration
// folder (one running, one failed, one never run) and saves it as PNG
// pictures, once per selected plan:
//   shot_PlanMonitorForm OUTPUT_FOLDER
// Run it under the offscreen platform or a virtual X server.

#include "platform/Locale.h"
#include "GuiSupport.h"
#include "desktop/frmPlanMonitor.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <optional>

using namespace strovik;

namespace {

// Sets every field that the three plans share; main() then overrides what makes each one differ.
// The name also serves as DriveSubFolder. The defaults describe an enabled plan that runs daily at
// 02:00, so a plan without an automatic schedule has to clear AutoRun itself.
TBackupPlan SamplePlan(const char* id, const char* name, const char* type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.BackupType = type;
    plan.Enabled = true;
    plan.DatabaseName = "Muhasebe;Stok";
    plan.SourceFolder = "/srv/paylasim/Belgeler";
    plan.DriveSubFolder = name;
    plan.AutoRun = true;
    plan.ScheduleType = "daily";
    plan.ScheduleTime = "02:00";
    plan.LocalBackupRetentionDays = 7;
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    // Dates and numbers as the user's locale writes them.
    strovik::platform::InitProcessLocale();
    QApplication app(argc, argv);
    const std::optional<QDir> outFolder = test::ShotOutputFolder(argc, argv);
    if (!outFolder) return 2;
    const QDir& out = *outFolder;
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;

    auto config = TAppConfig::CreateForDirectory(scratch.path().toStdString());
    // Must come before the MarkPlan and UpdatePlanStage calls below, so that their activity data
    // goes to the scratch folder that the monitor is opened on.
    SetPlanActivityDirectory(config->GetConfigDir());

    TBackupPlan running = SamplePlan("{1}", "Paylaşım klasörü", "folder");
    running.ScheduleType = "periodic";
    running.IntervalMinutes = 60;
    // Times count in days, so 1.0 / 24 is one hour ago. The 0.3 used for the failed plan is 7.2
    // hours, or 7 hours 12 minutes.
    running.LastRunAt = platform::Now() - 1.0 / 24;
    running.LastStatus = "Başarılı";
    running.LastBackupFile = "/var/backups/strovik/Belgeler_20261215_0300.zip";
    TBackupPlan failed = SamplePlan("{2}", "Muhasebe gece yedeği", "sql");
    failed.LastRunAt = platform::Now() - 0.3;
    failed.LastStatus = "Hatalı";
    failed.LastMessage = "Yedek alınamadı: SQL Server bağlantısı kurulamadı.";
    TBackupPlan never = SamplePlan("{3}", "Stok (Firebird)", "firebird");
    never.DatabaseName = "/var/lib/firebird/STOK.FDB";
    never.AutoRun = false;
    // The order of this list decides the rows of the monitor, and with them the picture names
    // further down.
    TBackupPlanStore(config->GetConfigDir()).SavePlans({running, failed, never});

    // The failed plan goes through start, stage and finish. The running plan is started last and
    // never finished, which is what leaves it shown as running. The third plan gets no activity at
    // all.
    MarkPlanStarted(failed);
    UpdatePlanStage(failed, "SQL Backup", "Muhasebe yedekleniyor", false, "");
    MarkPlanFinished(failed, false, failed.LastMessage, false, "");
    MarkPlanStarted(running);
    UpdatePlanStage(running, "Klasor Hazirlik", "Değişen dosyalar aranıyor", false, "");
    UpdatePlanStage(running, "Klasor Upload", "", false, "/srv/paylasim/Belgeler/Sözleşmeler/Kira_2026.pdf");
    UpdatePlanStage(running, "Klasor Upload", "Yükleniyor: Fatura_Aralık.xlsx (3/12)", false,
                    "/srv/paylasim/Belgeler/Faturalar/Fatura_Aralık.xlsx");

    const TDesktopContext context{*config, platform::SystemClock(), "", [](int& code, std::string& text) {
                                      code = 4;
                                      text = "Calisiyor";
                                      return true;
                                  }};
    TPlanMonitorForm* form = TPlanMonitorForm::OpenMonitor(context, running.ID);
    bool ok = true;
    // Indexed by row, so the order must match the list given to SavePlans: running, failed, never
    // run.
    const char* names[] = {"calisan", "hatali", "hic-calismamis"};
    for (int row = 0; row < 3; ++row) {
        form->FPlansView->setCurrentItem(form->FPlansView->topLevelItem(row));
        // Lets the window handle the events that the new selection caused before it is grabbed.
        QApplication::processEvents();
        const QString path = out.filePath(QStringLiteral("monitor-%1.png").arg(QLatin1String(names[row])));
        if (!form->grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            // A picture that can't be written doesn't stop the loop. The remaining ones are still
            // tried, and the exit code becomes 1.
            ok = false;
        }
    }
    form->close();
    SetPlanActivityDirectory("");
    return ok ? 0 : 1;
}
