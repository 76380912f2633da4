// Opens the main window with three sample plans, one selected with recent
// activity, against a Drive emulator with a quota, and saves it as PNG
// pictures at the design size:
//   shot_MainForm OUTPUT_FOLDER
// Run it under the offscreen platform or a virtual X server.

#include "platform/Locale.h"
#include "GuiSupport.h"
#include "desktop/frmMain.h"
#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "drive/uGoogleAuth.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QFile>
#include <QProgressBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <optional>

using namespace strovik;

namespace {

TBackupPlan SamplePlan(const char* id, const char* name, const char* type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.BackupType = type;
    plan.Enabled = true;
    plan.AutoRun = true;
    plan.ScheduleType = "daily";
    plan.ScheduleTime = "03:00";
    plan.IntervalMinutes = 60;
    plan.DatabaseName = "Muhasebe";
    plan.SourceFolder = "/srv/paylasim/Belgeler";
    plan.DriveSubFolder = "Muhasebe";
    plan.Description = "Gece tam yedek, öğle fark yedeği";
    plan.LocalBackupRetentionDays = 7;
    plan.UploadRetryCount = 2;
    plan.CleanupFailedFiles = true;
    plan.FailedFileRetentionHours = 24;
    plan.UseCompression = true;
    plan.RunOnServiceStart = true;
    plan.ReportEmailAddresses = "bilgi@ornek.com.tr";
    plan.LastRunAt = platform::Now() - 0.3;
    plan.LastStatus = "Başarılı";
    plan.LastBackupFile = "/var/backups/strovik/Muhasebe_20261215_0300.bak";
    plan.LastMessage = "Yedek alındı ve Google Drive'a yüklendi (1,2 GB).";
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

    emulator::TEmulatorOptions options;
    options.StorageLimit = int64_t(8) << 20;
    emulator::TDriveEmulator drive(options);
    drive.Start();
    drive.CreateFile("Muhasebe_20261215_0300.bak", "root", std::string(3 << 20, 'x'));
    // The folder plan's upload is held back a while: the shot of a transfer
    // catches it running.
    drive.AddFault({"POST", "/upload/", 1, 0, {}, {}, 4000});
    QDir(scratch.path()).mkpath("Belgeler");
    {
        QFile report(scratch.path() + "/Belgeler/rapor.xlsx");
        if (!report.open(QIODevice::WriteOnly)) return 1;
        report.write(QByteArray(2 << 20, 'r'));
    }

    auto config = TAppConfig::CreateForDirectory(scratch.path().toStdString());
    test::ConnectToEmulator(*config, drive, "Merkez Ofis");

    SetPlanActivityDirectory(config->GetConfigDir());
    TBackupPlan folder = SamplePlan("{2}", "Paylaşım klasörü", "folder");
    folder.AutoRun = false;
    folder.SourceFolder = scratch.path().toStdString() + "/Belgeler";
    folder.DriveSubFolder = "Paylasim";
    TBackupPlan stock = SamplePlan("{3}", "Stok ve Sipariş", "sql");
    stock.Enabled = false;
    stock.ScheduleType = "periodic";
    stock.DatabaseName = "Stok;Siparis";
    const TBackupPlan accounts = SamplePlan("{1}", "Muhasebe gece yedeği", "sql");
    TBackupPlanStore(config->GetConfigDir()).SavePlans({accounts, folder, stock});
    MarkPlanStarted(accounts);
    UpdatePlanStage(accounts, "Backup", "SQL yedeği alınıyor: Muhasebe", false, "");
    UpdatePlanStage(accounts, "Upload", "Google Drive'a yükleniyor: Muhasebe_20261215_0300.bak", false, "");
    MarkPlanFinished(accounts, true, "Yedek alındı ve Google Drive'a yüklendi (1,2 GB).", true,
                     "/var/backups/strovik/Muhasebe_20261215_0300.bak");

    TDesktopContext context{*config, platform::SystemClock(), scratch.path().toStdString(),
                            [](int& code, std::string& text) {
                                code = 4;
                                text = "Çalışıyor";
                                return true;
                            }};
    TMainForm form(context);
    form.resize(FitToScreen(&form, QSize(1446, 1132)));
    form.show();
    form.ListViewFiles->setCurrentItem(form.ListViewFiles->topLevelItem(0));
    app.processEvents();
    bool saved = form.grab().save(out.filePath("main-window.png"));
    saved =
        test::SaveScreenWhenSmall(form, QSize(1446, 1132), out.filePath("main-window-screen.png")) && saved;
    // A manual run of the folder plan, started with its button, while its
    // upload waits for Drive.
    form.ListViewFiles->setCurrentItem(form.ListViewFiles->topLevelItem(1));
    form.ToolButton3->click();
    QElapsedTimer waited;
    waited.start();
    while (!form.lblTransferProgress->text().startsWith("Yukleme: ") && waited.elapsed() < 3000)
        app.processEvents(QEventLoop::AllEvents, 50);
    app.processEvents();
    saved = form.OperationRunning() && form.grab().save(out.filePath("main-window-transfer.png")) && saved;
    // The run ends before the configuration and the emulator go; its
    // message is not waited on.
    TPromptScript quiet;
    while (form.OperationRunning()) app.processEvents(QEventLoop::AllEvents, 50);
    SetPlanActivityDirectory({});
    return saved ? 0 : 1;
}
