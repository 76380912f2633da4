// Opens the Drive files window of a sample folder plan and the revisions
// window of one of its files against a Drive emulator started in this
// process, and saves both as PNG pictures:
//   shot_PlanDriveFilesForm OUTPUT_FOLDER
// Run it under the offscreen platform or a virtual X server.

#include "platform/Locale.h"
#include "GuiSupport.h"
#include "desktop/frmPlanDriveFiles.h"
#include "drive/uGoogleAuth.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

using namespace strovik;

namespace {

// The parts are read as wall-clock time in the local zone and turned into Unix time first, so the
// instant behind the same arguments differs between machines in different zones.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute) {
    return std::chrono::system_clock::from_time_t(
        platform::LocalToUnix(platform::EncodeDateTime({year, month, day, hour, minute, 0, 0})));
}

// Showing the window and running the pending events first lets its layout and queued updates
// settle before the grab. A written picture's path goes to standard output; a failed save goes to
// standard error and gives false.
bool Save(QWidget* window, const QDir& out, const char* name) {
    window->show();
    QApplication::processEvents();
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Dates and numbers as the user's locale writes them.
    strovik::platform::InitProcessLocale();
    // Built before the arguments are counted: Qt takes its own options, such as -platform
    // offscreen, out of argc and argv, which leaves the output folder as the one argument.
    QApplication app(argc, argv);
    const std::optional<QDir> outFolder = test::ShotOutputFolder(argc, argv);
    if (!outFolder) return 2;
    const QDir& out = *outFolder;
    // Declared ahead of the emulator and the configuration, so it is destroyed after them and the
    // folder outlives both.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;

    emulator::TDriveEmulator drive;
    drive.Start();
    auto config = TAppConfig::CreateForDirectory(scratch.path().toStdString());
    test::ConnectToEmulator(*config, drive, "Merkez Ofis");
    SetPlanActivityDirectory(config->GetConfigDir());

    // The two outer names repeat the account name given to ConnectToEmulator and the plan's
    // DriveSubFolder below; change them together.
    const std::string account = drive.CreateFolder("Merkez Ofis", "root");
    const std::string planFolder = drive.CreateFolder("Paylasim", account);
    const std::string year = drive.CreateFolder("2024", planFolder);
    const std::string month = drive.CreateFolder("Mart", year);
    const auto file = [&](const std::string& name, const std::string& folder, int64_t size,
                          std::chrono::system_clock::time_point time) {
        const std::string id = drive.CreateFile(name, folder, std::string(static_cast<size_t>(size), 'x'));
        drive.SetModifiedTime(id, time);
        return id;
    };
    // The sizes run from megabytes down to an empty file: 3 * 1048576 + 524288 is 3670016 bytes,
    // or 3.5 MiB, and 48 * 1024 + 300 is 49452 bytes.
    file("Muhasebe_FULL.bak", planFolder, 3 * 1048576 + 524288, LocalTime(2024, 3, 14, 3, 0));
    file("rapor.xlsx", month, 48 * 1024 + 300, LocalTime(2024, 3, 12, 17, 42));
    file("Personel listesi (güncel).pdf", planFolder, 812, LocalTime(2024, 3, 2, 9, 5));
    file("BENIOKU", planFolder, 0, LocalTime(2024, 1, 8, 11, 30));
    // One creation and two updates give this file three successive contents of different sizes.
    // Its ID is kept to find its entry in the listing later.
    const std::string revised = drive.CreateFile("Stok_FULL.bak", planFolder, std::string(1500000, 'a'));
    drive.UpdateContent(revised, std::string(1600000, 'b'));
    drive.UpdateContent(revised, std::string(1700000, 'c'));
    // The current content is the newest revision.
    drive.SetModifiedTime(revised, std::chrono::system_clock::now() + std::chrono::hours(1));

    TBackupPlan plan;
    plan.ID = "{1}";
    plan.Name = "Paylaşım klasörü";
    plan.BackupType = "folder";
    plan.SourceFolder = "/srv/paylasim";
    plan.DriveSubFolder = "Paylasim";

    platform::IClock& clock = platform::SystemClock();
    const TDesktopContext context{*config, clock, {}, {}};
    // The windows list on a worker: wait for each listing.
    const auto listed = [&app](const TDriveListWindow* window) {
        while (window->Listing()) app.processEvents(QEventLoop::AllEvents, 50);
    };
    auto* files = new TPlanDriveFilesForm(context, plan);
    // The rows and Files() are read only after the listing ends.
    listed(files);
    files->FListView->setCurrentItem(files->FListView->topLevelItem(1));
    bool ok = Save(files, out, "drive-files.png");

    TDriveFileInfo stock;
    // Matched by ID, not by row, so the list's order does not matter.
    for (const TDriveFileInfo& entry : files->Files())
        if (entry.FileID == revised) stock = entry;
    auto* revisions = new TDriveFileRevisionsForm(context, stock);
    listed(revisions);
    revisions->FListView->setCurrentItem(revisions->FListView->topLevelItem(0));
    // Save stands left of && so that the second picture is still attempted when the first one
    // failed.
    ok = Save(revisions, out, "drive-revisions.png") && ok;

    // Both windows go while the context, configuration and emulator they were opened on still
    // exist.
    delete revisions;
    delete files;
    SetPlanActivityDirectory({});
    return ok ? 0 : 1;
}
