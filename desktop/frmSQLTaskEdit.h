#pragma once

// The plan editor: one modal window for SQL Server, folder and Firebird
// plans. It works only on the plan record it is given; its one outside
// access is the list of SQL Server databases, asked for through a lister.

#include "plans/uBackupPlans.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

namespace strovik {

// Fills databases and returns true, or returns false with an error message.
using TDatabaseLister = std::function<bool(std::vector<std::string>& databases, std::string& errorMessage)>;

// The engine with the SQL Server settings of the process's configuration.
TDatabaseLister EngineDatabaseLister();

class TSQLTaskEditForm : public QDialog {
    Q_OBJECT

public:
    // An empty lister stands for EngineDatabaseLister().
    explicit TSQLTaskEditForm(TDatabaseLister databases = {}, QWidget* parent = nullptr);
    ~TSQLTaskEditForm() override;

    // Shows the window modally with the plan; on "Kaydet" writes the controls
    // back into the plan and returns true, otherwise leaves it untouched.
    static bool Execute(TBackupPlan& plan, TDatabaseLister databases = {});

    void LoadPlan(const TBackupPlan& plan);
    // Writes the controls into the plan; fields the window does not show keep
    // their values. Raises std::overflow_error when the full-backup period
    // in minutes leaves the 32-bit range.
    void SaveToPlan(TBackupPlan& plan) const;

    void UpdateTypeControls();
    void UpdateScheduleControls();
    // Ticks the list items named in the text (";" or line breaks between
    // names, case-insensitive) and unticks the others.
    void CheckDatabases(const QString& text);
    QString GetSelectedDatabases() const;
    // The ticked day numbers ascending, "2,4,6"; 1 = Sunday ... 7 = Saturday.
    QString GetWeeklyDaysText() const;
    void SetWeeklyDaysText(const QString& text);
    // Day box 1 (Sunday) to 7 (Saturday).
    QCheckBox* DayCheck(int day) const { return FDayChecks.at(day); }

public slots:
    void BrowseFolderClick();
    void LoadDatabasesClick();
    void SelectAllDatabasesClick();
    void SaveClick();

public:
    // The controls, under the names the rest of the program knows them by.
    QLabel* lblTitle = nullptr;
    QLabel* lblHint = nullptr;
    QLabel* lblBackupType = nullptr;
    QLabel* lblTempDirInfo = nullptr;
    QLabel* lblDataSource = nullptr;
    QLabel* lblRarPassword = nullptr;
    QLabel* lblReportEmails = nullptr;
    QLineEdit* edtName = nullptr;
    QPlainTextEdit* memDescription = nullptr;
    QLineEdit* edtTempDir = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnLoadDatabases = nullptr;
    QPushButton* btnSelectAllDatabases = nullptr;
    QLineEdit* edtDatabase = nullptr;
    QListWidget* clbDatabases = nullptr;
    QLineEdit* edtDriveFolder = nullptr;
    QLineEdit* edtReportEmails = nullptr;
    QComboBox* cmbBackupType = nullptr;
    QCheckBox* chkEnabled = nullptr;
    QCheckBox* chkAutoRun = nullptr;
    QCheckBox* chkRunOnStart = nullptr;
    QCheckBox* chkCompression = nullptr;
    QCheckBox* chkDifferential = nullptr;
    QLineEdit* edtFullInterval = nullptr;
    QComboBox* cmbFullIntervalUnit = nullptr;
    QLabel* lblFullInterval = nullptr;
    QCheckBox* chkRarEncryption = nullptr;
    QCheckBox* chkDeleteLocal = nullptr;
    QCheckBox* chkCleanupFailed = nullptr;
    QComboBox* cmbScheduleType = nullptr;
    QLineEdit* edtInterval = nullptr;
    QLineEdit* edtLocalRetention = nullptr;
    QLineEdit* edtUploadRetry = nullptr;
    QLineEdit* edtFailedRetention = nullptr;
    QLineEdit* edtRarPassword = nullptr;
    QTimeEdit* timePicker = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void BuildControls(QWidget* box);
    // The message of the first rule the controls break; empty when none.
    QString ValidationMessage() const;
    void PlaceDataSourceLabel();

    std::string FPlanID;
    std::array<QCheckBox*, 8> FDayChecks{};  // 1 .. 7; 0 unused
    TDatabaseLister FDatabases;
};

}  // namespace strovik
