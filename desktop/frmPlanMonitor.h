#pragma once

// The plan monitor: a window that reads the plan file and the activity file
// again every few seconds and shows each plan's state, and for the selected
// plan four cards, its details and its recent events. It only reads.

#include "desktop/uDesktopContext.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class QTreeWidget;

namespace strovik {

// The age of value seen from now in whole minutes, either way round: "-" for
// never, "simdi", "N dk", "N sa" or "N gun".
std::string FormatAge(TDateTime value, TDateTime now);
// The snapshot's state word: "Calisiyor", "Tamam", "Hata" or "Hazir".
std::string GetStateText(const TPlanActivitySnapshot& snapshot);
// The upload word of the plan's last or current run: "Tamamlandi", "Suruyor",
// "Hata", "Bekleniyor" or "Yok".
std::string GetUploadText(const TBackupPlan& plan, const TPlanActivitySnapshot& snapshot);

class TPlanMonitorForm : public QWidget {
    Q_OBJECT

public:
    explicit TPlanMonitorForm(const TDesktopContext& context, QWidget* parent = nullptr);
    ~TPlanMonitorForm() override;

    // A new monitor on the plan (empty: the first one), shown non-modally;
    // it frees itself when closed.
    static TPlanMonitorForm* OpenMonitor(const TDesktopContext& context, const std::string& planID);

    // Reads both files again and rebuilds the lists. A file that cannot be
    // read leaves the last data in place and is named in the details.
    void RefreshData();
    const std::string& SelectedPlanID() const { return FSelectedPlanID; }
    const TBackupPlanList& Plans() const { return FPlans; }

public slots:
    void PlansViewSelectItem();
    void RefreshTimerTick();

public:
    // The controls, under the names the rest of the program knows them by.
    QWidget* FHeaderPanel = nullptr;
    QWidget* FLeftPanel = nullptr;
    QWidget* FRightPanel = nullptr;
    QLabel* FListTitle = nullptr;
    QLabel* FDetailsTitle = nullptr;
    QTreeWidget* FPlansView = nullptr;
    QTreeWidget* FDetailsView = nullptr;
    QTreeWidget* FEventsView = nullptr;
    QTimer* FRefreshTimer = nullptr;
    QLabel* FCardStateValue = nullptr;
    QLabel* FCardStateHint = nullptr;
    QLabel* FCardLastRunValue = nullptr;
    QLabel* FCardLastRunHint = nullptr;
    QLabel* FCardUploadValue = nullptr;
    QLabel* FCardUploadHint = nullptr;
    QLabel* FCardServiceValue = nullptr;
    QLabel* FCardServiceHint = nullptr;

private:
    void BuildMonitorLayout();
    QWidget* CreateCard(QWidget* strip, const QString& title, QLabel*& value, QLabel*& hint);
    void RefreshPlansView();
    void RefreshDetails();
    void AddDetail(const std::string& field, const std::string& value);
    bool FindSelectedPlan(TBackupPlan& plan) const;
    bool FindActivity(const std::string& planID, TPlanActivitySnapshot& snapshot) const;

    TDesktopContext FContext;
    std::unique_ptr<TBackupPlanStore> FPlanStore;
    TBackupPlanList FPlans;
    std::vector<TPlanActivitySnapshot> FActivities;
    std::string FSelectedPlanID;
    std::string FReadError;  // why the last refresh could not read a file; empty when it could
};

}  // namespace strovik
