/*
 * Shows the bulut backups of a plan and the revisions of one file in two list windows, and
 * downloads what is selected. Both build on TDriveListWindow, which supplies the layout, the
 * status line and a worker thread per listing or download. A window loads its list from its
 * constructor; the worker fills a shared result, and a queued call brings it back to the window's
 * thread, which refills the rows and the buttons. Rows carry an index into the window's vector, so
 * the vector has to be replaced before the rows are rebuilt. FBusy marks a download and FListing a
 * listing, and they decide what the buttons, a new load and a close may do.
 */
#include "desktop/frmPlanDriveFiles.h"

#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "engine/uCloudBackup.h"
#include "engine/uDriveRestore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace strovik {

namespace {

const QColor kWindowColour(0xF8, 0xF5, 0xF3);
const QColor kHeaderColour(0x22, 0x2F, 0x3E);
const QColor kStatusColour(0xD1, 0xD8, 0xE1);
constexpr int kHeaderHeight = 86;
constexpr int kBottomHeight = 76;
// Buttons are placed by hand in the bottom panel: top 18 plus height 36 ends at 54 of its 76
// pixels.
constexpr int kButtonTop = 18;
constexpr int kButtonHeight = 36;

// printf-style text for the window's counted messages (ASCII patterns only).
template <typename... Args>
QString Formatted(const char* pattern, Args... args) {
    // snprintf ends the text within the buffer, so a result longer than 511 bytes is cut there.
    // The arguments must match the pattern's conversions; a std::string has to go in as c_str().
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return QString::fromUtf8(text);
}

QString MessageCaption() {
    return QGuiApplication::applicationDisplayName();
}

void ShowMessage(QWidget* parent, const QString& text) {
    TPrompts::Information(parent, MessageCaption(), text);
}

// A download's outcome: a failure comes with the error icon.
void ShowOutcome(QWidget* parent, const QString& text, bool success) {
    if (success)
        ShowMessage(parent, text);
    else
        TPrompts::Error(parent, text);
}

// The list's first column and the local target path both come from here, so a file is saved under
// the path its row shows. A blank relative path falls back to the bare name.
std::string DisplayPath(const TDriveFileInfo& file) {
    return Trim(file.RelativePath).empty() ? file.Name : file.RelativePath;
}

// substr(1) drops the dot, so "yedek.bak" gives "BAK". The empty check comes first because
// substr(1) on an empty string throws.
std::string FileTypeText(const std::string& name) {
    const std::string ext = platform::ExtractFileExt(name);
    return ext.empty() ? std::string() : AsciiUpperCase(ext.substr(1));
}

}  // namespace

// The largest unit that fits wins, tested from GB down: 1536 bytes is 1536 / 1024 = 1.5 in KB,
// while 1023 stays "1023 B". The division is done in double to keep the fraction. There is no unit
// above GB, so 2048 GB is still written in GB.
std::string FormatListSize(int64_t bytes) {
    constexpr double kKB = 1024.0;
    constexpr int64_t kMB = 1048576;
    constexpr int64_t kGB = 1073741824;
    if (bytes >= kGB) return FormatOneDecimal(static_cast<double>(bytes) / kGB) + " GB";
    if (bytes >= kMB) return FormatOneDecimal(static_cast<double>(bytes) / kMB) + " MB";
    if (bytes >= 1024) return FormatOneDecimal(static_cast<double>(bytes) / kKB) + " KB";
    return std::to_string(bytes) + " B";
}

// ---------------------------------------------------------------------------

TDriveListWindow::TDriveListWindow(const TDesktopContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), FContext(context) {
    // An accepted close deletes the window, so the code that opens one does not delete it.
    // closeEvent switches this off when a listing still runs.
    setAttribute(Qt::WA_DeleteOnClose);
}

TDriveListWindow::~TDriveListWindow() {
    // The worker uses the configuration the window was handed: it ends before
    // the window does, a download stopping after the file it is on.
    if (FWorker) {
        // FCancelled is set whenever FWorker is, since RunOnWorker assigns it first. Only the loop
        // over several files looks at the flag; a listing or a single download runs to its end,
        // and wait() blocks this thread for that long. A finishing call still queued for the
        // window is dropped by Qt together with it.
        FCancelled->store(true);
        FWorker->wait();
    }
}

// Blocks without asking the worker to stop. The finishing step is a queued call, so it has not run
// when this returns: FBusy or FListing stays set until the event loop delivers it.
void TDriveListWindow::WaitForWorker() {
    if (FWorker) FWorker->wait();
}

// Hidden windows count too: one closed during its listing stays alive, out of sight, until its
// worker has ended. The qobject_cast gives null for top-level widgets of other kinds.
bool DriveListWindowsWorking() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (const auto* list = qobject_cast<const TDriveListWindow*>(window); list && list->Working())
            return true;
    return false;
}

// Unlike DriveListWindowsWorking, this skips hidden windows, so a listing whose window was already
// closed is not named to the user. Each line is the window's title followed by the kind of work.
QStringList DriveListWindowsWork() {
    QStringList work;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const auto* list = qobject_cast<const TDriveListWindow*>(window);
        if (!list || !list->isVisible()) continue;
        if (list->Busy()) work << list->windowTitle() + QStringLiteral(": indirme");
        if (list->Listing()) work << list->windowTitle() + QStringLiteral(": listeleme");
    }
    return work;
}

// Has to run before any AddButton call, because it creates the bottom panel the buttons sit in.
// closeRightOffset is the distance from the window's right edge to the close button's left edge:
// 1040 - 160 puts it at 880, and its width of 110 ends it at 990.
void TDriveListWindow::BuildLayout(int width, int height, const QString& caption, const QString& title,
                                   const QString& status, const std::vector<std::pair<QString, int>>& columns,
                                   int closeRightOffset, int closeFontSize) {
    setWindowTitle(caption);
    setFont(UiFont(13));
    SetBackground(this, kWindowColour);
    resize(FitToScreen(this, QSize(width, height)));
    // Centring uses the window's own rectangle, so it has to follow the resize, which may have
    // given a size other than the one asked for.
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FHeaderPanel = new QWidget(this);
    FHeaderPanel->setFixedHeight(kHeaderHeight);
    SetBackground(FHeaderPanel, kHeaderColour);
    FInfoLabel = AddCaption(FHeaderPanel, title, 24, 18, UiFont(25, true), Qt::white);
    FStatusLabel = AddCaption(FHeaderPanel, status, 26, 52, UiFont(14), kStatusColour);
    // The header panel has no layout, so the label gets its width by hand: 26 pixels are kept free
    // on each side, which makes 52.
    FStatusLabel->resize(width - 52, FStatusLabel->height());

    FListView = NewReportView(this, columns);
    FListView->setFont(UiFont(15));

    FBottomPanel = new QWidget(this);
    FBottomPanel->setFixedHeight(kBottomHeight);
    SetBackground(FBottomPanel, Qt::white);

    layout->addWidget(FHeaderPanel);
    // The stretch factor of 1 gives the list all the height left between the two fixed panels.
    layout->addWidget(FListView, 1);
    layout->addWidget(FBottomPanel);

    FCloseRightOffset = closeRightOffset;
    FCloseButton = AddButton(QStringLiteral("Kapat"), width - closeRightOffset, 110, closeFontSize);
    connect(FCloseButton, &QPushButton::clicked, this, &QWidget::close);
}

// left is measured within the bottom panel, which has no layout to move the button later. A
// fontSize of zero or less leaves the inherited font in place.
QPushButton* TDriveListWindow::AddButton(const QString& caption, int left, int width, int fontSize) {
    auto* button = new QPushButton(caption, FBottomPanel);
    button->setGeometry(left, kButtonTop, width, kButtonHeight);
    if (fontSize > 0) button->setFont(UiFont(fontSize));
    return button;
}

// Also the receiver of the worker's status reports. Nothing lays the label out, so it is resized
// for every text: at least the window's width less 52, or wider when the text needs it.
void TDriveListWindow::SetStatus(const QString& text) {
    FStatusLabel->setText(text);
    FStatusLabel->resize(std::max(FStatusLabel->sizeHint().width(), width() - 52), FStatusLabel->height());
}

void TDriveListWindow::resizeEvent(QResizeEvent* event) {
    // The null check below covers a resize that arrives before BuildLayout has made the close
    // button.
    QWidget::resizeEvent(event);
    // The close button keeps its distance from the right edge.
    if (FCloseButton) FCloseButton->move(width() - FCloseRightOffset, kButtonTop);
}

void TDriveListWindow::closeEvent(QCloseEvent* event) {
    // A download refuses the close outright. The event is ignored before the message is shown, so
    // the window stays open whatever happens in the prompt.
    if (FBusy) {
        event->ignore();
        ShowMessage(this,
                    QStringLiteral("Indirme suruyor. Pencereyi indirme bittikten sonra kapatabilirsiniz."));
        return;
    }
    if (FListing) {
        // The listing's worker uses what the window holds: the window hides
        // now and goes once the worker has ended.
        FClosedWhileListing = true;
        // Without this the accepted close would delete the window at once, and its destructor
        // would block until the listing ended. StartListing's finishing step sees
        // FClosedWhileListing and deletes the window instead.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
    event->accept();
}

// Runs body on a new thread and done on the window's thread. The relay is emitted from the worker,
// so Qt queues its signals to the window, and status texts arrive in order and before done. body
// must keep its exceptions to itself, as both callers do: one that escaped would skip Finished and
// leave FBusy or FListing set.
void TDriveListWindow::RunOnWorker(
    std::function<void(const TStatusReport& status, const std::atomic<bool>& cancelled)> body,
    std::function<void()> done) {
    auto* relay = new TDriveWorkerRelay;
    // Every run gets a fresh flag, so an earlier cancel can't stop a later run. The worker holds
    // its own share of it, independent of the window's member.
    FCancelled = std::make_shared<std::atomic<bool>>(false);
    connect(relay, &TDriveWorkerRelay::Status, this, &TDriveListWindow::SetStatus);
    connect(relay, &TDriveWorkerRelay::Finished, this, std::move(done));
    auto run = [relay, cancelled = FCancelled, body = std::move(body)] {
        body([relay](const QString& text) { emit relay->Status(text); }, *cancelled);
        emit relay->Finished();
        // The relay belongs to the thread that created it, so its deletion is posted to that
        // thread's event loop, after the Finished call.
        relay->deleteLater();
    };
    QThread* thread = QThread::create(std::move(run));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    FWorker = thread;
    thread->start();
}

// Runs work against a new engine on a worker and hands the outcome to finished on the window's
// thread. The outcome needs no lock: the worker writes it before Finished is emitted, and the
// window reads it only afterwards. Callers check Working() first, because this method doesn't.
void TDriveListWindow::StartDownload(TDownloadWork work,
                                     std::function<void(const TDriveDownloadOutcome&)> finished) {
    // Set before UpdateButtons, which reads it to disable the commands.
    FBusy = true;
    UpdateButtons();
    setCursor(Qt::BusyCursor);
    auto outcome = std::make_shared<TDriveDownloadOutcome>();
    RunOnWorker(
        [outcome, work = std::move(work), context = FContext](const TStatusReport& status,
                                                              const std::atomic<bool>& cancelled) {
            try {
                // The engine is created, used and destroyed on the worker thread, from a copy of
                // the context. A failure to create it lands in the handlers below like any other.
                std::unique_ptr<TCloudBackupService> engine = context.NewEngine();
                work(*engine, status, cancelled, *outcome);
            } catch (const std::exception& error) {
                // Counts already made stay as they are: an exception after two finished files
                // gives 2 succeeded and 1 failed, with the exception's text as the message.
                ++outcome->Failed;
                outcome->Message = error.what();
            } catch (...) {
                ++outcome->Failed;
                outcome->Message = "Beklenmeyen bir hata olustu.";
            }
        },
        [this, outcome, finished = std::move(finished)] {
            // The window is back to idle before finished runs, because finished opens a message
            // box and the buttons and the close should already work by then.
            FBusy = false;
            unsetCursor();
            UpdateButtons();
            TPrompts::Guard(this, [&] { finished(*outcome); });
        });
}

// The listing counterpart of StartDownload, with an engine from NewLookEngine. The worker ignores
// the cancel flag, so a listing that has started runs to its end. finished gets false and the
// error's text when work throws.
void TDriveListWindow::StartListing(const QString& loadingText, TListWork work,
                                    std::function<void(bool ok, const QString& message)> finished) {
    FListing = true;
    SetStatus(loadingText);
    UpdateButtons();
    setCursor(Qt::BusyCursor);
    struct TResult {
        bool Ok = false;
        std::string Message;
    };
    auto result = std::make_shared<TResult>();
    RunOnWorker(
        [result, work = std::move(work), context = FContext](const TStatusReport&, const std::atomic<bool>&) {
            try {
                std::unique_ptr<TCloudBackupService> engine = context.NewLookEngine();
                result->Ok = work(*engine, result->Message);
            } catch (const std::exception& error) {
                result->Ok = false;
                result->Message = error.what();
            } catch (...) {
                result->Ok = false;
                result->Message = "Beklenmeyen bir hata olustu.";
            }
        },
        [this, result, finished = std::move(finished)] {
            FListing = false;
            // The user has closed the window, so the result is dropped without touching the
            // controls. deleteLater is used because this code is itself running in a call on the
            // window, which must return before the object goes.
            if (FClosedWhileListing) {
                deleteLater();
                return;
            }
            unsetCursor();
            UpdateButtons();
            TPrompts::Guard(this, [&] { finished(result->Ok, FromStd(result->Message)); });
        });
}

// ---------------------------------------------------------------------------

TPlanDriveFilesForm::TPlanDriveFilesForm(const TDesktopContext& context, const TBackupPlan& plan,
                                         QWidget* parent)
    : TDriveListWindow(context, parent), FPlan(plan) {
    BuildLayout(1040, 700, QStringLiteral("Bulut Yedek Dosyalari - ") + FromStd(FPlan.Name),
                QStringLiteral("Bulut Yedek Dosyalari"),
                FromStd(GetPlanSourceName(FPlan)) + QStringLiteral(" icin bulut yedekleri listeleniyor."),
                {{QStringLiteral("Dosya"), 520},
                 {QStringLiteral("Boyut"), 130},
                 {QStringLiteral("Degistirilme"), 190},
                 {QStringLiteral("Tip"), 110}},
                160, 14);
    // The buttons have to exist before LoadFiles below, since StartListing calls UpdateButtons,
    // which uses them all.
    FDownloadButton = AddButton(QStringLiteral("Secileni Indir"), 20, 150);
    FDownloadAllButton = AddButton(QStringLiteral("Tumunu Indir"), 180, 140);
    FRevisionsButton = AddButton(QStringLiteral("Surumler..."), 330, 140);
    FRefreshButton = AddButton(QStringLiteral("Yenile"), 480, 110);
    FDownloadButton->setEnabled(false);
    FDownloadAllButton->setEnabled(false);
    FRevisionsButton->setEnabled(false);

    // Wraps a member function so that each click runs inside TPrompts::Guard, with this window as
    // the prompt's parent.
    const auto guarded = [this](void (TPlanDriveFilesForm::*slot)()) {
        return [this, slot] { TPrompts::Guard(this, [this, slot] { (this->*slot)(); }); };
    };
    connect(FDownloadButton, &QPushButton::clicked, this, guarded(&TPlanDriveFilesForm::DownloadSelected));
    connect(FListView, &QTreeWidget::itemDoubleClicked, this,
            guarded(&TPlanDriveFilesForm::DownloadSelected));
    connect(FDownloadAllButton, &QPushButton::clicked, this, guarded(&TPlanDriveFilesForm::DownloadAll));
    connect(FRevisionsButton, &QPushButton::clicked, this, guarded(&TPlanDriveFilesForm::ShowRevisions));
    connect(FRefreshButton, &QPushButton::clicked, this, guarded(&TPlanDriveFilesForm::LoadFiles));
    connect(FListView, &QTreeWidget::itemSelectionChanged, this, &TPlanDriveFilesForm::UpdateButtons);

    // The list is requested during construction, so the window appears with its loading text while
    // the worker reads.
    TPrompts::Guard(this, [this] { LoadFiles(); });
}

// The window deletes itself when closed, so the returned pointer must not be deleted and is not
// valid after that.
TPlanDriveFilesForm* TPlanDriveFilesForm::OpenForPlan(const TDesktopContext& context,
                                                      const TBackupPlan& plan) {
    auto* form = new TPlanDriveFilesForm(context, plan);
    form->show();
    return form;
}

// Does nothing while a listing or a download runs. The worker fills a separate shared vector from
// a copy of the plan, so FFiles can go on being read by the window until the finishing step
// replaces it.
void TPlanDriveFilesForm::LoadFiles() {
    if (Working()) return;
    auto files = std::make_shared<std::vector<TDriveFileInfo>>();
    StartListing(
        QStringLiteral("Bulut dosyalari okunuyor..."),
        [plan = FPlan, files](TCloudBackupService& engine, std::string& message) {
            return engine.ListPlanDriveBackups(plan, *files, message);
        },
        [this, files](bool ok, const QString& message) {
            // A failed listing empties the list rather than keeping the old rows. A message that
            // comes with a successful listing is shown in place of the count.
            FFiles = ok ? std::move(*files) : std::vector<TDriveFileInfo>{};
            if (!ok || !message.isEmpty())
                SetStatus(message);
            else
                SetStatus(Formatted("%d dosya bulundu. Cift tiklayarak indirebilirsiniz.",
                                    static_cast<int>(FFiles.size())));
            // Comes after FFiles is replaced, since the rows store indexes into it.
            FillFileList();
        });
}

void TPlanDriveFilesForm::FillFileList() {
    // Repainting is off while the rows are rebuilt, so a long list is drawn once at the end.
    FListView->setUpdatesEnabled(false);
    FListView->clear();
    for (size_t i = 0; i < FFiles.size(); ++i) {
        const TDriveFileInfo& file = FFiles[i];
        auto* item = new QTreeWidgetItem(FListView);
        item->setText(0, FromStd(DisplayPath(file)));
        item->setText(1, FromStd(FormatListSize(file.Size)));
        item->setText(
            2, file.ModifiedTime > 0 ? FromStd(FormatWindowDate(file.ModifiedTime)) : QStringLiteral("-"));
        item->setText(3, FromStd(FileTypeText(file.Name)));
        // The stored index is what SelectedFile reads back, so FFiles must not change order
        // without a refill.
        SetRowIndex(item, static_cast<int>(i));
    }
    FListView->setUpdatesEnabled(true);
    UpdateButtons();
}

void TPlanDriveFilesForm::UpdateButtons() {
    const bool idle = !Working();
    const bool selected = SelectedFile() != nullptr;
    FDownloadButton->setEnabled(idle && selected);
    // Revisions stay available during a download, because they open in a separate window with its
    // own worker. Only a listing, which is about to replace the rows, turns the button off.
    FRevisionsButton->setEnabled(!Listing() && selected);
    FDownloadAllButton->setEnabled(idle && !FFiles.empty());
    FRefreshButton->setEnabled(idle);
}

const TDriveFileInfo* TPlanDriveFilesForm::SelectedFile() const {
    const int index = SelectedRowIndex(FListView);
    // Covers both no selection, a negative index, and an index past the end of the vector. The
    // pointer returned goes into FFiles and is valid only until the next listing replaces it.
    if (index < 0 || index >= static_cast<int>(FFiles.size())) return nullptr;
    return &FFiles[static_cast<size_t>(index)];
}

// An empty result means that no folder was chosen, and both callers then stop without a message.
QString TPlanDriveFilesForm::ChooseDownloadFolder() {
    return TPrompts::PickFolder(this, QStringLiteral("Dosyalarin indirilecegi klasoru secin"), QString())
        .trimmed();
}

namespace {

// One file into folder, below its relative path; a name that would leave the
// folder is the file's failure, with the reason.
bool DownloadOne(TCloudBackupService& engine, const TDriveFileInfo& file, const std::string& folder,
                 TDriveDownloadOutcome& outcome) {
    std::string target;
    // The && skips the download when no target path could be made, and outcome.Message then holds
    // the reason. Exactly one of the two counters goes up per call.
    bool ok = MakeLocalTargetPath(folder, DisplayPath(file), target, outcome.Message) &&
              engine.DownloadDriveBackupFile(file, target, outcome.Message);
    if (ok) {
        ++outcome.Succeeded;
        outcome.TargetName = platform::ExtractFileName(target);
    } else {
        ++outcome.Failed;
    }
    return ok;
}

}  // namespace

void TPlanDriveFilesForm::DownloadSelected() {
    // The button is disabled during work, but a double click on a row also leads here, so the
    // check is repeated.
    if (Working()) return;
    const TDriveFileInfo* selected = SelectedFile();
    if (!selected) {
        ShowMessage(this, QStringLiteral("Indirmek icin bir dosya secin."));
        return;
    }
    // selected points into the window's list. The copy goes to the worker, which then never reads
    // FFiles.
    const TDriveFileInfo file = *selected;
    const QString folder = ChooseDownloadFolder();
    if (folder.isEmpty()) return;

    SetStatus(QStringLiteral("Indiriliyor: ") + FromStd(file.Name));
    StartDownload([file, folder = ToStd(folder)](
                      TCloudBackupService& engine, const TStatusReport&, const std::atomic<bool>&,
                      TDriveDownloadOutcome& outcome) { DownloadOne(engine, file, folder, outcome); },
                  [this](const TDriveDownloadOutcome& outcome) {
                      SetStatus(outcome.Failed == 0
                                    ? QStringLiteral("Indirildi: ") + FromStd(outcome.TargetName)
                                    : QStringLiteral("Indirme basarisiz."));
                      ShowOutcome(this, FromStd(outcome.Message), outcome.Failed == 0);
                  });
}

void TPlanDriveFilesForm::DownloadAll() {
    if (Working()) return;
    if (FFiles.empty()) {
        ShowMessage(this, QStringLiteral("Indirilecek dosya bulunamadi."));
        return;
    }
    const QString folder = ChooseDownloadFolder();
    if (folder.isEmpty()) return;

    StartDownload(
        [files = FFiles, folder = ToStd(folder)](TCloudBackupService& engine, const TStatusReport& status,
                                                 const std::atomic<bool>& cancelled,
                                                 TDriveDownloadOutcome& outcome) {
            // The worker goes through its own copy of the list. One failure doesn't stop the rest:
            // with three files of which the second fails, the outcome is 2 succeeded, 1 failed and
            // the second file's message. The cancel flag is looked at between files, so a file in
            // progress is completed first.
            const int count = static_cast<int>(files.size());
            std::string lastError;
            for (int i = 0; i < count && !cancelled.load(); ++i) {
                const TDriveFileInfo& file = files[static_cast<size_t>(i)];
                status(Formatted("Indiriliyor (%d/%d): %s", i + 1, count, file.Name.c_str()));
                // Every file writes to the same outcome.Message, so the text of the latest failure
                // is kept aside and put back after the loop. It is empty when no file failed.
                if (!DownloadOne(engine, file, folder, outcome)) lastError = outcome.Message;
            }
            outcome.Message = lastError;
        },
        [this](const TDriveDownloadOutcome& outcome) {
            if (outcome.Failed == 0) {
                SetStatus(Formatted("%d dosya indirildi.", outcome.Succeeded));
                ShowMessage(this, Formatted("%d dosya basariyla indirildi.", outcome.Succeeded));
                return;
            }
            const QString summary =
                Formatted("%d dosya indirildi, %d dosya basarisiz.", outcome.Succeeded, outcome.Failed);
            SetStatus(summary);
            // The message box adds the last error below the counts when there is one; the status
            // line shows the counts alone.
            ShowOutcome(this, outcome.Message.empty() ? summary : summary + "\n" + FromStd(outcome.Message),
                        false);
        });
}

// Has no Working() check, in line with UpdateButtons, which leaves this command on during a
// download.
void TPlanDriveFilesForm::ShowRevisions() {
    const TDriveFileInfo* selected = SelectedFile();
    if (!selected) {
        ShowMessage(this, QStringLiteral("Surumlerini gormek icin bir dosya secin."));
        return;
    }
    TDriveFileRevisionsForm::OpenForFile(FContext, *selected);
}

// ---------------------------------------------------------------------------

TDriveFileRevisionsForm::TDriveFileRevisionsForm(const TDesktopContext& context,
                                                 const TDriveFileInfo& fileInfo, QWidget* parent)
    : TDriveListWindow(context, parent), FFileInfo(fileInfo) {
    BuildLayout(820, 540, QStringLiteral("Bulut Surumleri - ") + FromStd(FFileInfo.Name),
                QStringLiteral("Dosya Surumleri"),
                FromStd(FFileInfo.Name) + QStringLiteral(" icin sürümler listeleniyor."),
                {{QStringLiteral("#"), 50},
                 {QStringLiteral("Tarih"), 200},
                 {QStringLiteral("Boyut"), 130},
                 // Wider than the 220 of the design: Drive revision IDs are long and the
                 // stand-in font is wider.
                 {QStringLiteral("Surum Kimligi"), 300},
                 {QStringLiteral("Saklanan"), 100}},
                140, 14);
    // As in the plan's window, both buttons must be there before LoadRevisions, which reaches
    // UpdateButtons through StartListing.
    FDownloadButton = AddButton(QStringLiteral("Bu Surumu Indir"), 20, 170, 14);
    FRefreshButton = AddButton(QStringLiteral("Yenile"), 200, 110, 14);
    FDownloadButton->setEnabled(false);

    const auto guarded = [this](void (TDriveFileRevisionsForm::*slot)()) {
        return [this, slot] { TPrompts::Guard(this, [this, slot] { (this->*slot)(); }); };
    };
    connect(FDownloadButton, &QPushButton::clicked, this,
            guarded(&TDriveFileRevisionsForm::DownloadSelectedRevision));
    connect(FListView, &QTreeWidget::itemDoubleClicked, this,
            guarded(&TDriveFileRevisionsForm::DownloadSelectedRevision));
    connect(FRefreshButton, &QPushButton::clicked, this, guarded(&TDriveFileRevisionsForm::LoadRevisions));
    connect(FListView, &QTreeWidget::itemSelectionChanged, this, &TDriveFileRevisionsForm::UpdateButtons);

    TPrompts::Guard(this, [this] { LoadRevisions(); });
}

// Ownership is as with OpenForPlan: the window deletes itself on close.
TDriveFileRevisionsForm* TDriveFileRevisionsForm::OpenForFile(const TDesktopContext& context,
                                                              const TDriveFileInfo& fileInfo) {
    auto* form = new TDriveFileRevisionsForm(context, fileInfo);
    form->show();
    return form;
}

// Works like TPlanDriveFilesForm::LoadFiles, with a shared vector filled by the worker and moved
// into FRevisions on the window's thread.
void TDriveFileRevisionsForm::LoadRevisions() {
    if (Working()) return;
    auto revisions = std::make_shared<std::vector<TDriveRevisionInfo>>();
    StartListing(
        QStringLiteral("Surumler okunuyor..."),
        [fileID = FFileInfo.FileID, revisions](TCloudBackupService& engine, std::string& message) {
            return engine.ListDriveFileRevisions(fileID, *revisions, message);
        },
        [this, revisions](bool ok, const QString& message) {
            FRevisions = ok ? std::move(*revisions) : std::vector<TDriveRevisionInfo>{};
            if (!ok || !message.isEmpty())
                SetStatus(message);
            else
                SetStatus(Formatted("%d surum bulundu. En yenisi en uste yerlestirildi.",
                                    static_cast<int>(FRevisions.size())));
            // Sorting has to come before the fill: the row numbers, the stored indexes and the
            // number in a suggested file name all rest on newest-first order.
            SortRevisionsNewestFirst(FRevisions);
            FillRevisionList();
        });
}

void TDriveFileRevisionsForm::FillRevisionList() {
    FListView->setUpdatesEnabled(false);
    FListView->clear();
    const int count = static_cast<int>(FRevisions.size());
    for (int i = 0; i < count; ++i) {
        const TDriveRevisionInfo& revision = FRevisions[static_cast<size_t>(i)];
        auto* item = new QTreeWidgetItem(FListView);
        // The oldest revision is number 1 and the newest has the highest number: three revisions
        // show as 3, 2, 1 from the top. The index stored below is the position in FRevisions, not
        // this number.
        item->setText(0, QString::number(count - i));
        item->setText(1, revision.ModifiedTime > 0 ? FromStd(FormatWindowDate(revision.ModifiedTime, true))
                                                   : QStringLiteral("-"));
        item->setText(2, FromStd(FormatListSize(revision.Size)));
        item->setText(3, FromStd(revision.RevisionID));
        item->setText(4, revision.KeepForever ? QStringLiteral("Evet") : QStringLiteral("Hayir"));
        SetRowIndex(item, i);
    }
    FListView->setUpdatesEnabled(true);
    UpdateButtons();
}

void TDriveFileRevisionsForm::UpdateButtons() {
    const int index = SelectedRowIndex(FListView);
    const bool selected = index >= 0 && index < static_cast<int>(FRevisions.size());
    FDownloadButton->setEnabled(!Working() && selected);
    FRefreshButton->setEnabled(!Working());
}

void TDriveFileRevisionsForm::DownloadSelectedRevision() {
    // A double click reaches this even while the button is disabled, so running work is checked
    // here too.
    if (Working()) return;
    const int index = SelectedRowIndex(FListView);
    const int count = static_cast<int>(FRevisions.size());
    if (index < 0 || index >= count) {
        ShowMessage(this, QStringLiteral("Indirmek icin bir surum secin."));
        return;
    }
    const TDriveRevisionInfo revision = FRevisions[static_cast<size_t>(index)];
    const std::string ext = platform::ExtractFileExt(FFileInfo.Name);
    // Qt separates file filters with ";;", so ".bak" gives "*.bak;;Tum dosyalar (*)". A name
    // without an extension gets an empty filter.
    const QString filter = Trim(ext).empty()
                               ? QString()
                               : QStringLiteral("*") + FromStd(ext) + QStringLiteral(";;Tum dosyalar (*)");
    // count - index is the number in the row's first column: with 5 revisions, the row at index 1
    // gives 4, so the suggested name agrees with the list.
    const QString path = TPrompts::PickSaveFile(
        this, QStringLiteral("Surumun kaydedilecegi konumu secin"),
        FromStd(MakeRevisionFileName(FFileInfo.Name, revision.ModifiedTime, count - index)), filter);
    // Trimming is only for this test of a blank answer; the path itself is used as the user gave
    // it.
    if (path.trimmed().isEmpty()) return;

    SetStatus(QStringLiteral("Surum indiriliyor..."));
    StartDownload(
        [fileID = FFileInfo.FileID, revisionID = revision.RevisionID, target = ToStd(path)](
            TCloudBackupService& engine, const TStatusReport&, const std::atomic<bool>&,
            TDriveDownloadOutcome& outcome) {
            // outcome.Message is passed on in both cases, and the finishing step shows it for a
            // success as well as for a failure.
            if (engine.DownloadDriveFileRevision(fileID, revisionID, target, outcome.Message)) {
                ++outcome.Succeeded;
                outcome.TargetName = platform::ExtractFileName(target);
            } else {
                ++outcome.Failed;
            }
        },
        [this](const TDriveDownloadOutcome& outcome) {
            SetStatus(outcome.Failed == 0 ? QStringLiteral("Surum indirildi: ") + FromStd(outcome.TargetName)
                                          : QStringLiteral("Surum indirilemedi."));
            ShowOutcome(this, FromStd(outcome.Message), outcome.Failed == 0);
        });
}

}  // namespace strovik
