// Opens the plan editor with a sample plan of each type and saves the
// window, and the whole scrolled content, as PNG pictures:
//   shot_SQLTaskEditForm OUTPUT_FOLDER
// Run it under the offscreen platform or a virtual X server.

#include "platform/Locale.h"
#include "GuiSupport.h"
#include "desktop/frmSQLTaskEdit.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QSize>

#include <cstdio>
#include <optional>

using namespace strovik;

namespace {

TBackupPlan SamplePlan(const char* type) {
    TBackupPlan plan;
    plan.ID = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    plan.Name = "Muhasebe gece yedeği";
    plan.Description = "Şirket muhasebe veritabanları; her gece, çalışma saatleri dışında.";
    plan.Enabled = true;
    plan.BackupType = type;
    plan.DatabaseName =
        plan.BackupType == "firebird" ? "/srv/firebird/MUHASEBE.FDB" : "Muhasebe;Personel;Stok";
    plan.SourceFolder = "/srv/paylasim/Belgeler";
    plan.TempDirectory = "/var/backups/strovik";
    plan.DriveSubFolder = "Muhasebe";
    plan.AutoRun = true;
    plan.ScheduleType = "weekly";
    plan.ScheduleTime = "02:30";
    plan.WeeklyDays = "2,4,6";
    plan.IntervalMinutes = 60;
    plan.UseCompression = true;
    plan.UseRarEncryption = true;
    plan.RarPassword = "gizli-parola";
    plan.ReportEmailAddresses = "bilgiislem@firma.com.tr";
    plan.LocalBackupRetentionDays = 7;
    plan.UploadRetryCount = 2;
    plan.CleanupFailedFiles = true;
    plan.FailedFileRetentionHours = 24;
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 10080;
    return plan;
}

bool Save(const QPixmap& picture, const QString& path) {
    if (picture.save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Dates and numbers as the user's locale writes them.
    strovik::platform::InitProcessLocale();
    QApplication app(argc, argv);
    const std::optional<QDir> outFolder = test::ShotOutputFolder(argc, argv);
    if (!outFolder) return 2;
    const QDir& out = *outFolder;
    const auto noServer = [](std::vector<std::string>&, std::string&) { return false; };

    bool ok = true;
    for (const char* type : {"sql", "folder", "firebird"}) {
        TSQLTaskEditForm form(noServer);
        form.LoadPlan(SamplePlan(type));
        // The window's own size: the design's, or the screen's where that is smaller.
        form.show();
        QApplication::processEvents();
        const QString name = QStringLiteral("plan-editor-%1").arg(QLatin1String(type));
        ok = Save(form.grab(), out.filePath(name + ".png")) && ok;
        ok = test::SaveScreenWhenSmall(form, QSize(1150, 950), out.filePath(name + "-screen.png")) && ok;
        if (auto* scroll = form.findChild<QScrollArea*>())
            ok = Save(scroll->widget()->grab(), out.filePath(name + "-full.png")) && ok;
    }
    return ok ? 0 : 1;
}
