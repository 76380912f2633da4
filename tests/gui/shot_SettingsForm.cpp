// Opens the settings window with sample settings and plans in a scratch
// configuration folder and saves each tab as a PNG picture:
//   shot_SettingsForm OUTPUT_FOLDER
// Run it under the offscreen platform or a virtual X server.

#include "platform/Locale.h"
#include "GuiSupport.h"
#include "desktop/frmSettings.h"
#include "drive/uGoogleAuth.h"
#include "platform/DateTime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

using namespace strovik;

namespace {

// Every plan gets the same successful last run, so the plan tab has a result to show whichever row
// is selected. The 0.1 is a fraction of a day: 2.4 hours, or 2 hours 24 minutes ago.
TBackupPlan SamplePlan(const char* id, const char* name, const char* type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.BackupType = type;
    plan.Enabled = true;
    plan.DatabaseName = "Muhasebe";
    plan.SourceFolder = "/srv/paylasim/Belgeler";
    plan.DriveSubFolder = "Muhasebe";
    plan.IntervalMinutes = 60;
    plan.LocalBackupRetentionDays = 7;
    plan.UseCompression = true;
    plan.RunOnServiceStart = true;
    plan.LastRunAt = platform::Now() - 0.1;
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

#ifdef STROVIK_TEST_FAKES_DIR
    // A sample service state from the stand-in systemctl rather than this machine's.
    const QString fakes = QStringLiteral(STROVIK_TEST_FAKES_DIR);
    qputenv("PATH", (fakes + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    QDir(scratch.path()).mkpath("units");
    QDir(scratch.path()).mkpath("state");
    qputenv("STROVIK_SYSTEMD_UNIT_DIR", (scratch.path() + "/units").toLocal8Bit());
    qputenv("STROVIK_FAKE_SYSTEMCTL_DIR", (scratch.path() + "/state").toLocal8Bit());
    // Both names are relative to the scratch folder, and the prefix picks the content: the one
    // under "state" gets "active", the unit file a bare section header.
    for (const char* name :
         {"units/StrovikBackupService.service", "state/StrovikBackupService.service.state"}) {
        QFile file(scratch.path() + "/" + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(name).startsWith("state") ? "active" : "[Unit]\n");
    }
#endif
    auto config = TAppConfig::CreateForDirectory(scratch.path().toStdString());
    config->SetRootFolderID("1AbCdEfGhIjKlMnOpQrStUvWxYz");
    config->SetAuthPort(8080);
    config->SetKeepWeeklyRevisions(4);
    config->SetKeepMonthlyRevisions(12);
    config->SetMSSQLBackupConfig({true, "SUNUCU\\SQLEXPRESS", "sa", "gizli", "D:\\Yedekler"});
    config->SetFirebirdBackupConfig(
        {false, "localhost", 3050, "SYSDBA", "masterkey", "", "/var/backups/firebird"});
    TBackupPlanStore(config->GetConfigDir())
        .SavePlans({SamplePlan("{1}", "Muhasebe gece yedeği", "sql"),
                    SamplePlan("{2}", "Paylaşım klasörü", "folder"), SamplePlan("{3}", "Stok", "sql")});
    // This object exists just to write the token cache. The window is built afterwards on the same
    // config, whose GetGoogleTokenCachePath() names the file written here.
    TGoogleAuth auth("", "", 0, false);
    // The expiry lies one hour ahead (1.0 / 24 of a day), so the sample token has not run out when
    // the window reads it.
    auth.SetTokenData({"erisim", "yenileme", platform::Now() + 1.0 / 24, "yedek@firma.com.tr"});
    auth.SaveTokens(config->GetGoogleTokenCachePath());

    TSettingsForm form(*config);
    form.lbPlans->setCurrentRow(0);
    // Selecting a row from code is not a click, so the handler is called by hand to fill the plan
    // fields.
    form.PlanListClick();
    form.show();
    bool ok = true;
    // One name for each tab, in tab order. The loop below runs to the tab count of the window, so
    // a new tab needs a name here as well.
    const char* names[] = {"bulut", "sql", "firebird", "planlar", "servis"};
    for (int tab = 0; tab < form.PageControl1->count(); ++tab) {
        form.PageControl1->setCurrentIndex(tab);
        QApplication::processEvents();
        const QString path = out.filePath(QStringLiteral("settings-%1.png").arg(QLatin1String(names[tab])));
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
        }
    }
    // The plan tab as a person sees it on a small screen.
    form.PageControl1->setCurrentWidget(form.FPlansTab);
    // The call stands before "&& ok" so that the picture is still made after an earlier failure,
    // while that failure is kept.
    ok = test::SaveScreenWhenSmall(form, QSize(1280, 800), out.filePath("settings-planlar-screen.png")) && ok;
    return ok ? 0 : 1;
}
