#pragma once

// The windows that show what a plan keeps in Google Drive: its backup files,
// downloaded one at a time or all at once into a chosen folder, and the Drive
// revisions of one file, each of which can be saved under a dated name.
// Listings and downloads run on a worker with an engine of their own while
// the window keeps painting; a listing keeps to short network bounds, so a
// stalled Drive shows its failure within seconds.

#include "desktop/uDesktopContext.h"
#include "drive/uGoogleDrive.h"
#include "plans/uBackupPlans.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QPushButton;
class QResizeEvent;
class QThread;
class QTreeWidget;

namespace strovik {

// "1023 B", "1.5 KB", "1.5 MB", "2048.0 GB": one decimal with the locale's
// separator, steps of 1024, no step above GB.
std::string FormatListSize(int64_t bytes);

// What a download on the worker came to, read by the window once it ended.
struct TDriveDownloadOutcome {
    int Succeeded = 0;
    int Failed = 0;
    std::string Message;     // the engine's text of the last file (or the last failure's)
    std::string TargetName;  // file name of the last target written
};

// Whether a Drive files or revisions window lists or downloads.
bool DriveListWindowsWorking();
// What the visible ones do, one line each ("caption: what"); a closed
// window still finishing its listing is not named.
QStringList DriveListWindowsWork();

// Carries a worker's steps to its window; a window that is gone has taken
// its connections along, so its steps are skipped.
class TDriveWorkerRelay : public QObject {
    Q_OBJECT
signals:
    void Status(const QString& text);
    void Finished();
};

// The look and the one-download-at-a-time rule both windows share.
class TDriveListWindow : public QWidget {
    Q_OBJECT

public:
    ~TDriveListWindow() override;

    // True from the start of a download until its outcome reached the window.
    bool Busy() const { return FBusy; }
    // True from the start of a listing until its outcome reached the window.
    bool Listing() const { return FListing; }
    bool Working() const { return FBusy || FListing; }
    // Blocks until the running worker has ended (its outcome may still be
    // on its way to the window).
    void WaitForWorker();

    QWidget* FHeaderPanel = nullptr;
    QWidget* FBottomPanel = nullptr;
    QTreeWidget* FListView = nullptr;
    QLabel* FInfoLabel = nullptr;
    QLabel* FStatusLabel = nullptr;
    QPushButton* FRefreshButton = nullptr;
    QPushButton* FCloseButton = nullptr;

protected:
    using TStatusReport = std::function<void(const QString& text)>;
    // Runs on the worker with a new engine kept to a look's bounds; returns
    // whether the listing worked, with the engine's message.
    using TListWork = std::function<bool(TCloudBackupService& engine, std::string& message)>;
    // Runs on the worker with a new engine; cancelled turns true when the
    // window is being destroyed.
    using TDownloadWork =
        std::function<void(TCloudBackupService& engine, const TStatusReport& status,
                           const std::atomic<bool>& cancelled, TDriveDownloadOutcome& outcome)>;

    TDriveListWindow(const TDesktopContext& context, QWidget* parent);

    void BuildLayout(int width, int height, const QString& caption, const QString& title,
                     const QString& status, const std::vector<std::pair<QString, int>>& columns,
                     int closeRightOffset, int closeFontSize);
    QPushButton* AddButton(const QString& caption, int left, int width, int fontSize = 0);
    void SetStatus(const QString& text);
    // Starts work on a worker thread; finished runs on the window thread with
    // the outcome, unless the window is gone by then.
    void StartDownload(TDownloadWork work, std::function<void(const TDriveDownloadOutcome&)> finished);
    // Starts a listing on a worker thread and says so in the status line;
    // the window may be closed meanwhile. finished runs on the window thread
    // with the outcome, unless the window was closed or is gone by then.
    void StartListing(const QString& loadingText, TListWork work,
                      std::function<void(bool ok, const QString& message)> finished);
    // Enables the window's buttons for its current state (no download running).
    virtual void UpdateButtons() = 0;

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    TDesktopContext FContext;

private:
    // Runs body on a worker thread; done runs on the window thread once it
    // ended, unless the window is gone by then. body must not raise.
    void RunOnWorker(
        std::function<void(const TStatusReport& status, const std::atomic<bool>& cancelled)> body,
        std::function<void()> done);

    bool FBusy = false;
    bool FListing = false;
    bool FClosedWhileListing = false;
    int FCloseRightOffset = 0;
    QPointer<QThread> FWorker;
    std::shared_ptr<std::atomic<bool>> FCancelled;
};

class TPlanDriveFilesForm : public TDriveListWindow {
    Q_OBJECT

public:
    // Builds the window and starts listing the plan's Drive files.
    TPlanDriveFilesForm(const TDesktopContext& context, const TBackupPlan& plan, QWidget* parent = nullptr);
    // A new window for the plan, shown modeless; several may be open.
    static TPlanDriveFilesForm* OpenForPlan(const TDesktopContext& context, const TBackupPlan& plan);

    const std::vector<TDriveFileInfo>& Files() const { return FFiles; }
    const TBackupPlan& Plan() const { return FPlan; }

public slots:
    void LoadFiles();
    void DownloadSelected();
    void DownloadAll();
    void ShowRevisions();

public:
    QPushButton* FDownloadButton = nullptr;
    QPushButton* FDownloadAllButton = nullptr;
    QPushButton* FRevisionsButton = nullptr;

protected:
    void UpdateButtons() override;

private:
    void FillFileList();
    // The selected entry of FFiles, or nullptr.
    const TDriveFileInfo* SelectedFile() const;
    QString ChooseDownloadFolder();

    TBackupPlan FPlan;
    std::vector<TDriveFileInfo> FFiles;
};

class TDriveFileRevisionsForm : public TDriveListWindow {
    Q_OBJECT

public:
    // Builds the window and starts listing the file's revisions.
    TDriveFileRevisionsForm(const TDesktopContext& context, const TDriveFileInfo& fileInfo,
                            QWidget* parent = nullptr);
    static TDriveFileRevisionsForm* OpenForFile(const TDesktopContext& context,
                                                const TDriveFileInfo& fileInfo);

    const std::vector<TDriveRevisionInfo>& Revisions() const { return FRevisions; }
    const TDriveFileInfo& FileInfo() const { return FFileInfo; }

public slots:
    void LoadRevisions();
    void DownloadSelectedRevision();

public:
    QPushButton* FDownloadButton = nullptr;

protected:
    void UpdateButtons() override;

private:
    void FillRevisionList();

    TDriveFileInfo FFileInfo;
    std::vector<TDriveRevisionInfo> FRevisions;
};

}  // namespace strovik
