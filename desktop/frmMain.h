#pragma once

// The main window of the desktop manager: the plan list with the selected
// plan's details and recent activity, the summary cards (plan counts, running
// plans, newest run, Drive usage), the service badge, and the one background
// operation (a manual run or a download of a plan's backups) with its
// transfer band.

#include "desktop/uDesktopContext.h"
#include "plans/uBackupPlans.h"

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCloseEvent;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QResizeEvent;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace strovik {

// The other windows the main window opens; an empty member: EditPlan the
// plan editor (TSQLTaskEditForm::Execute), ShowSettings the settings window
// (TSettingsForm with EngineSettingsOperations, modal), the other two nothing.
struct TMainFormWindows {
    std::function<bool(TBackupPlan& plan)> EditPlan;
    std::function<void()> ShowSettings;
    std::function<void(const std::string& planID)> OpenMonitor;
    std::function<void(const TBackupPlan& plan)> OpenDriveFiles;
};

// The newest LastRunAt of the plans as "dd.MM.yyyy hh:nn"; "-" when none ran.
std::string GetLastRunText(const TBackupPlanList& plans);
// One decimal in binary units (KB, MB, GB, TB); below 1024 "n B".
std::string FormatQuotaBytes(int64_t bytes);

// The Drive card's value and bar position (0 .. 1000) for a quota read.
struct TQuotaCard {
    std::string Text;
    int Position = 0;
};
TQuotaCard GetQuotaCard(int64_t limitBytes, int64_t usedBytes);

// The transfer band's bar position (0 .. 1000) and its label, "prefix: 42.5%"
// or "prefix: hazirlaniyor" while the total is not known.
struct TTransferFigure {
    int Position = 0;
    std::string Text;
};
TTransferFigure GetTransferFigure(const std::string& prefix, int64_t bytesSent, int64_t totalBytes);

// The widths of the status bar's three sections for a bar of that width.
struct TStatusBarWidths {
    int First = 0;
    int Second = 0;
    int Third = 0;
};
TStatusBarWidths GetStatusBarWidths(int barWidth);

// The service badge's panel and title colours for a query's outcome.
struct TServiceBadgeColours {
    QColor Panel;
    QColor Title;
};
TServiceBadgeColours GetServiceBadgeColours(bool queried, int stateCode);

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    TMainForm(const TDesktopContext& context, TMainFormWindows windows = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // True while a manual run or a download of this window goes on.
    bool OperationRunning() const { return FOperationRunning; }
    // True while any work of the program goes on: this window's operation,
    // or a download or a listing of a Drive files or revisions window.
    bool WorkRunning() const;
    // What goes on that a person would leave behind by ending the program,
    // one line each; empty when nothing does.
    QStringList RunningWork() const;
    const TBackupPlanList& Plans() const { return FPlans; }
    int SelectedPlanIndex() const { return FSelectedPlanIndex; }

    // The refreshes the commands and triggers run.
    void RefreshPlanList();
    void RefreshStatusBar();
    void RefreshServiceStatus();
    void RefreshDriveQuotaCard();
    // Applies one progress report of the running operation.
    void UpdateTransferProgress(const QString& prefix, int64_t bytesSent, int64_t totalBytes);

signals:
    // Each progress report as the transfer band shows it.
    void TransferProgressShown(const QString& label, int position);
    // The window's close was accepted: the program is to end.
    void Closed();

public slots:
    void ToolButton1Click();  // "+ Yeni"
    void ToolButton2Click();  // "Duzenle"
    void ToolButton3Click();  // "Baslat"
    void ToolButton4Click();  // "Yenile"
    void ToolButton6Click();  // "Ayarlar"
    void ToolButton7Click();  // "Monitor"
    void DeletePlanClick();
    void DownloadBackupsClick();
    void ServiceStatusClick();
    void miExitClick();
    void ListViewFilesSelectItem();
    void ListViewFilesDblClick();

public:
    // The controls, under the names the rest of the program knows them by.
    QWidget* PanelHero = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblSubtitle = nullptr;
    QFrame* PanelServiceStatus = nullptr;
    QLabel* lblServiceStatusTitle = nullptr;
    QLabel* lblServiceStatusValue = nullptr;

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;         // "+ Yeni"
    QToolButton* ToolButton2 = nullptr;         // "Duzenle"
    QToolButton* ToolButton3 = nullptr;         // "Baslat"
    QToolButton* ToolButton4 = nullptr;         // "Yenile"
    QToolButton* ToolButton6 = nullptr;         // "Ayarlar"
    QToolButton* ToolButton7 = nullptr;         // "Monitor"
    QToolButton* btnDeletePlan = nullptr;       // "Sil"
    QToolButton* btnDownloadBackups = nullptr;  // "Indir"
    QToolButton* btnServiceStatus = nullptr;    // "Servis"

    QWidget* PanelSummary = nullptr;
    QFrame* CardTotal = nullptr;
    QFrame* CardActive = nullptr;
    QFrame* CardRunning = nullptr;
    QFrame* CardLastRun = nullptr;
    QFrame* CardDriveQuota = nullptr;
    QLabel* lblTotalValue = nullptr;
    QLabel* lblActiveValue = nullptr;
    QLabel* lblRunningValue = nullptr;
    QLabel* lblLastRunValue = nullptr;
    QLabel* lblDriveQuotaValue = nullptr;
    QProgressBar* ProgressDriveQuota = nullptr;

    QSplitter* Splitter1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* lblPlansHeading = nullptr;
    QTreeWidget* ListViewFiles = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* PanelSelectedHero = nullptr;
    QLabel* lblSelectedCaption = nullptr;
    QLabel* lblSelectedPlan = nullptr;
    QLabel* lblSelectedMeta = nullptr;
    QTreeWidget* ListViewVersions = nullptr;
    QWidget* PanelActivity = nullptr;
    QLabel* lblActivityHeading = nullptr;
    QPlainTextEdit* MemoActivity = nullptr;

    QWidget* PanelTransfer = nullptr;
    QLabel* lblTransferProgress = nullptr;
    QProgressBar* ProgressTransfer = nullptr;

    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;
    QLabel* StatusPanel3 = nullptr;

    QAction* miFile = nullptr;
    QAction* miExit = nullptr;
    QAction* miSettings = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Asks before leaving running work behind, then reports Closed.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildHeader(QWidget* parent);
    void BuildToolBar(QWidget* parent);
    void BuildSummary(QWidget* parent);
    void BuildColumns(QWidget* parent);
    void BuildTransferBand(QWidget* parent);
    void BuildStatusBar();
    void BuildMenu();

    bool TryGetSelectedPlan(TBackupPlan& plan) const;
    void RefreshPlanDetails();
    void RefreshSummaryCards();
    void RefreshSelectedHeader();
    void RefreshActivity();
    void SelectListItem(int index);

    void BeginOperation(const QString& text);
    void EndOperation();
    // Runs work on a worker thread; its progress and its end come back to
    // this window in order through queued steps. work returns the result
    // message in message; an exception it raises counts as a failure with
    // its text.
    void StartOperation(
        const QString& text, const QString& progressPrefix, const QString& failurePrefix,
        std::function<bool(const std::function<void(int64_t, int64_t)>& progress, std::string& message)>
            work);
    void FinishOperation(bool success, const QString& failurePrefix, const QString& message);
    void ShowMessage(const QString& text);
    void ShowFailure(const QString& text);

    TDesktopContext FContext;
    TMainFormWindows FWindows;
    std::unique_ptr<TBackupPlanStore> FPlanStore;
    TBackupPlanList FPlans;
    int FSelectedPlanIndex = -1;
    bool FOperationRunning = false;
    QString FOperationText;  // what BeginOperation was given
    bool FRebuildingList = false;
};

}  // namespace strovik
