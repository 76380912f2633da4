#pragma once

// The settings window: the Drive, SQL Server and Firebird settings of the
// configuration, their connection tests, a compact plan list with its own
// small form, the background service, and connecting a Google account.

#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace strovik {

// What the window asks of the engine and the desktop; an empty member
// stands for the program's own way (see EngineSettingsOperations).
struct TSettingsOperations {
    // The SQL Server connection with these settings; message: the engine's text.
    std::function<bool(const TMSSQLBackupConfig& settings, std::string& message)> TestSqlConnection;
    // The Firebird connection with the settings stored in the configuration.
    std::function<bool(std::string& message)> TestFirebirdConnection;
    // Runs one plan synchronously; message: the runner's text.
    std::function<bool(const std::string& planID, std::string& message)> RunPlanByID;
    // Opens a file with the desktop's default program.
    std::function<void(const std::string& path)> OpenFile;
    // Opens the sign-in address in the user's browser; called off the window's
    // thread. False with the reason when no browser could be started.
    std::function<bool(const std::string& url, std::string& error)> OpenBrowser;
};

// The engine, the plan runner and xdg-open, on this configuration.
TSettingsOperations EngineSettingsOperations(TAppConfig& config);

struct TAuthPasteState;

// Carries the sign-in's events from its worker thread to the window; a
// window that is gone meanwhile has taken its connections along.
class TAuthRelay : public QObject {
    Q_OBJECT
signals:
    // The address the user can open by hand; error: why the browser did not open, empty when it did.
    void UrlOpened(const QString& url, const QString& error);
    void PasteClosed();
    void Finished(bool success, const QString& message);
};

class TSettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit TSettingsForm(TAppConfig& config, TSettingsOperations operations = {},
                           QWidget* parent = nullptr);
    ~TSettingsForm() override;

    TMSSQLBackupConfig ReadSqlSettings() const;
    TFirebirdBackupConfig ReadFirebirdSettings() const;
    const TBackupPlanList& Plans() const { return FPlans; }
    int SelectedPlanIndex() const { return FSelectedPlanIndex; }
    // True while a Google sign-in runs.
    bool SigningIn() const { return FSigningIn; }

public slots:
    void btnOKClick();
    void btnCancelClick();
    void btnOpenLogClick();
    void UpdateSqlControls();
    void TestSqlClick();
    void UpdateFirebirdControls();
    void BrowseGbakClick();
    void TestFirebirdClick();
    void PlanListClick();
    void NewPlanClick();
    void SavePlanClick();
    void DeleteSelectedPlanClick();
    void RunPlanClick();
    void ServiceRefreshClick();
    void ServiceInstallClick();
    void ServiceUninstallClick();
    void ServiceStartClick();
    void ServiceStopClick();
    void ConnectGoogleClick();
    // Hands the text of the paste dialog to the running sign-in.
    void AuthPasteClick();

public:
    // The controls, under the names the rest of the program knows them by.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edClientID = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edClientSecret = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edRootFolderID = nullptr;
    QPushButton* btnOpenLog = nullptr;
    QLabel* LabelPort = nullptr;
    QLineEdit* edAuthPort = nullptr;
    QPushButton* btnConnectGoogle = nullptr;
    QLabel* lblGoogleStatus = nullptr;
    QLabel* lblRevisionHistory = nullptr;
    QLabel* lblKeepWeekly = nullptr;
    QSpinBox* seKeepWeekly = nullptr;
    QLabel* lblKeepMonthly = nullptr;
    QSpinBox* seKeepMonthly = nullptr;
    QLabel* lblRevisionInfo = nullptr;
    QDialog* dlgAuthPaste = nullptr;
    QLabel* lblAuthBrowser = nullptr;
    QLineEdit* edAuthAddress = nullptr;
    QLineEdit* edAuthPaste = nullptr;
    QPushButton* btnAuthPaste = nullptr;

    QWidget* FBackupTab = nullptr;
    QCheckBox* chkEnableBackup = nullptr;
    QLabel* lblBackupInfo = nullptr;
    QLabel* lblServer = nullptr;
    QLineEdit* edServer = nullptr;
    QLabel* lblUserName = nullptr;
    QLineEdit* edUserName = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QLabel* lblBackupDir = nullptr;
    QLineEdit* edBackupDir = nullptr;
    QPushButton* btnTestBackup = nullptr;

    QWidget* FFirebirdTab = nullptr;
    QCheckBox* chkEnableFirebird = nullptr;
    QLabel* lblFBInfo = nullptr;
    QLabel* lblFBServer = nullptr;
    QLineEdit* edFBServer = nullptr;
    QLabel* lblFBPort = nullptr;
    QLineEdit* edFBPort = nullptr;
    QLabel* lblFBUserName = nullptr;
    QLineEdit* edFBUserName = nullptr;
    QLabel* lblFBPassword = nullptr;
    QLineEdit* edFBPassword = nullptr;
    QLabel* lblFBGBackPath = nullptr;
    QLineEdit* edFBGBackPath = nullptr;
    QPushButton* btnBrowseFBGBackPath = nullptr;
    QLabel* lblFBBackupDir = nullptr;
    QLineEdit* edFBBackupDir = nullptr;
    QPushButton* btnTestFirebird = nullptr;

    QWidget* FPlansTab = nullptr;
    QListWidget* lbPlans = nullptr;
    QPushButton* btnNewPlan = nullptr;
    QPushButton* btnDeletePlan = nullptr;
    QLabel* lblPlanName = nullptr;
    QLineEdit* edPlanName = nullptr;
    QLabel* lblPlanDb = nullptr;
    QLineEdit* edPlanDb = nullptr;
    QLabel* lblPlanDrive = nullptr;
    QLineEdit* edPlanDrive = nullptr;
    QLabel* lblPlanInterval = nullptr;
    QLineEdit* edPlanInterval = nullptr;
    QLabel* lblPlanRetention = nullptr;
    QLineEdit* edPlanRetention = nullptr;
    QCheckBox* chkPlanEnabled = nullptr;
    QCheckBox* chkPlanRunOnStart = nullptr;
    QCheckBox* chkPlanCompression = nullptr;
    QCheckBox* chkPlanDeleteLocal = nullptr;
    QPushButton* btnSavePlan = nullptr;
    QPushButton* btnRunPlan = nullptr;
    QLabel* lblPlanLastRun = nullptr;
    QLabel* lblPlanLastStatus = nullptr;
    QLabel* lblPlanLastFile = nullptr;
    QPlainTextEdit* memPlanMessage = nullptr;

    QWidget* FServiceTab = nullptr;
    QLabel* lblServiceStatusTitle = nullptr;
    QLabel* lblServiceStatusValue = nullptr;
    QLabel* lblServicePath = nullptr;
    QPushButton* btnServiceRefresh = nullptr;
    QPushButton* btnServiceInstall = nullptr;
    QPushButton* btnServiceUninstall = nullptr;
    QPushButton* btnServiceStart = nullptr;
    QPushButton* btnServiceStop = nullptr;

private:
    void BuildCloudTab();
    void BuildSqlTab();
    void BuildFirebirdTab();
    void BuildPlansTab();
    void BuildServiceTab();
    void BuildAuthPasteDialog();
    void LoadSqlSettings();
    void LoadFirebirdSettings();
    void LoadPlanList();
    void ClearPlanFields();
    void ShowSelectedPlan();
    void UpdateServiceStatusLabel();
    void UpdateGoogleStatusLabel();
    // Runs a service operation and shows its outcome under the prefix.
    void RunServiceAction(bool (*operation)(std::string&), const QString& successPrefix);
    void AuthUrlOpened(const QString& url, const QString& error);
    void AuthPasteClosed();
    void AuthFinished(bool success, const QString& message);

    TAppConfig& FConfig;
    TSettingsOperations FOperations;
    std::unique_ptr<TBackupPlanStore> FPlanStore;
    TBackupPlanList FPlans;
    int FSelectedPlanIndex = -1;
    bool FSigningIn = false;
    std::shared_ptr<TAuthPasteState> FAuthPaste;
};

}  // namespace strovik
