/*
 * Builds and runs a fixed-size settings dialog with tabs for cloud backup, SQL Server, Firebird,
 * backup plans and the service. The constructor creates the widgets, fills them from the
 * configuration and the plan store, and connects the handlers last. OK writes the settings fields
 * back to the configuration, while plan and service buttons act at once. Connection tests, plan
 * runs and the opening of files or the browser go through TSettingsOperations, whose entries a
 * caller can replace. The Google sign-in runs on its own thread: it reports through the signals of
 * TAuthRelay and receives pasted text through the mutex-guarded TAuthPasteState that both sides
 * share.
 */
#include "desktop/frmSettings.h"

#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "drive/uGoogleAuth.h"
#include "engine/uCloudBackup.h"
#include "engine/uRevisionPolicy.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "service/uServiceManager.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace strovik {

// The pasted text's way from the paste dialog to the running sign-in.
struct TAuthPasteState {
    // Guards Pasted, which the sign-in thread sets and clears while the window's thread calls it.
    std::mutex Lock;
    // Empty while no sign-in is waiting for pasted text, so it has to be tested under Lock before
    // each call.
    std::function<void(const std::string& text)> Pasted;
};

namespace {

constexpr int kEditHeight = 21;
constexpr int kButtonHeight = 25;
constexpr int kCheckHeight = 17;
const QColor kInfoGray(0x80, 0x80, 0x80);
const QString kConfirmCaption = QStringLiteral("Onay");
const QString kGoogleCaption = QStringLiteral("Google Hesabi");

std::string Trimmed(const QLineEdit* edit) {
    return Trim(edit->text().toStdString());
}
// Falls back to defaultValue when ParseInt32 yields no number; with a default of 8080, "abc" gives
// 8080. The result is not held to a range, so a caller can pass a default that its own check then
// rejects, as SavePlanClick does.
int32_t NumberOf(const QLineEdit* edit, int32_t defaultValue) {
    return ParseInt32(Trimmed(edit)).value_or(defaultValue);
}

// The label takes the size of its text. A positive width replaces the measured one, which labels
// need whose text changes later, because setText alone does not resize them.
QLabel* AddLabel(QWidget* box, const QString& text, int left, int top, int width = 0) {
    auto* label = new QLabel(text, box);
    label->move(left, top);
    label->adjustSize();
    if (width > 0) label->resize(width, label->height());
    return label;
}
QLineEdit* AddEdit(QWidget* box, int left, int top, int width) {
    auto* edit = new QLineEdit(box);
    edit->setGeometry(left, top, width, kEditHeight);
    return edit;
}
QLineEdit* AddMaskedEdit(QWidget* box, int left, int top, int width) {
    QLineEdit* edit = AddEdit(box, left, top, width);
    MaskText(edit);
    return edit;
}
QPushButton* AddButton(QWidget* box, const QString& text, int left, int top, int width,
                       int height = kButtonHeight) {
    auto* button = new QPushButton(text, box);
    button->setGeometry(left, top, width, height);
    return button;
}
QCheckBox* AddCheck(QWidget* box, const QString& text, int left, int top, int width = 0) {
    auto* check = new QCheckBox(text, box);
    check->move(left, top);
    check->adjustSize();
    // The given width is a minimum: a caption that needs more room than that still gets it, so the
    // text is not cut.
    check->resize(std::max(width, check->width()), std::max(kCheckHeight, check->height()));
    return check;
}
// Changes one role in a copy of the label's palette, so the other colours stay as inherited.
void MakeGray(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kInfoGray);
    label->setPalette(palette);
}

// The sign-in's dealings with the user, from its worker thread: the browser
// opens through the opener, the paste dialog of the window hands in the
// callback address or the code, and the messages are kept for the window.
class TWindowAuthPrompt final : public IAuthPrompt {
public:
    using TOpenBrowser = std::function<bool(const std::string& url, std::string& error)>;
    // The prompt is built and used on the worker thread. It holds copies of the shared paste state
    // and the opener instead of a pointer to the window, which may be closed while the sign-in
    // still waits.
    TWindowAuthPrompt(TAuthRelay* relay, std::shared_ptr<TAuthPasteState> paste, TOpenBrowser openBrowser)
        : FRelay(relay), FPaste(std::move(paste)), FOpenBrowser(std::move(openBrowser)) {}

    // The page is the listener's one-time start page: the window shows it
    // too, for a browser that did not open.
    void OpenUrl(const std::string& url) override {
        std::string error;
        // AuthUrlOpened takes an empty error to mean that the browser opened, so a failure without
        // a text is given one here.
        if (!FOpenBrowser(url, error) && error.empty()) error = "bilinmeyen hata";
        // The relay belongs to the window's thread and this runs on the worker, so the default
        // connection queues the call and the slot touches the widgets on the right thread.
        emit FRelay->UrlOpened(FromStd(url), FromStd(error));
    }
    void ShowMessage(const std::string& text) override {
        // Line ends are reduced to "\n", the same separator Messages() puts between the entries.
        FMessages.push_back(ReplaceAll(text, "\r\n", "\n"));
    }
    // The worker thread reads no clipboard; text from the user arrives through the paste dialog
    // and the callback stored by StartPasteReading.
    std::string GetClipboardText() override { return {}; }
    bool StartPasteReading(std::function<void(const std::string&)> pasted) override {
        std::lock_guard lock(FPaste->Lock);
        // From here on AuthPasteClick hands the user's text to this callback, on the window's
        // thread.
        FPaste->Pasted = std::move(pasted);
        return true;
    }
    // Because AuthPasteClick calls the callback under the same lock, no call to it is running or
    // can begin once the lock has been taken and the callback cleared. The signal is sent after
    // the lock is released, so no slot runs under it.
    void StopPasteReading() override {
        {
            std::lock_guard lock(FPaste->Lock);
            FPaste->Pasted = nullptr;
        }
        emit FRelay->PasteClosed();
    }
    // Reads FMessages without a lock, which holds as long as the same thread that collected the
    // messages calls it, as the sign-in's worker does after Authenticate returns.
    QString Messages() const {
        QStringList lines;
        for (const std::string& message : FMessages) lines << FromStd(message);
        return lines.join(QStringLiteral("\n"));
    }

private:
    // Not owned. The worker asks for the relay's deletion only after this prompt has gone out of
    // scope.
    TAuthRelay* FRelay;
    std::shared_ptr<TAuthPasteState> FPaste;
    TOpenBrowser FOpenBrowser;
    std::vector<std::string> FMessages;
};

// Reports a failure itself, as its caller gets no result back. The message has no parent window
// because only the target is passed in.
void OpenWithDesktop(const std::string& target) {
    std::string error;
    if (!platform::OpenWithDesktop(target, error))
        TPrompts::Error(nullptr, QStringLiteral("Dosya acilamadi: ") + FromStd(error));
}

}  // namespace

// The real operations behind the buttons. The lambdas keep a reference to config, so it must
// outlive the returned object and any copy of it. Each test or run builds a fresh engine or
// runner, which lets it work with the configuration as it stands at that moment.
TSettingsOperations EngineSettingsOperations(TAppConfig& config) {
    TSettingsOperations operations;
    // The settings come as an argument, so values typed in the window can be tested before OK
    // stores them.
    operations.TestSqlConnection = [&config](const TMSSQLBackupConfig& settings, std::string& message) {
        TCloudBackupService engine(settings, config);
        return engine.TestConnection(message);
    };
    operations.TestFirebirdConnection = [&config](std::string& message) {
        TCloudBackupService engine(config.GetMSSQLBackupConfig(), config);
        return engine.TestFirebirdConnection(message);
    };
    operations.RunPlanByID = [&config](const std::string& planID, std::string& message) {
        TBackupPlanRunner runner(config, platform::SystemClock());
        return runner.RunPlanByID(planID, message);
    };
    operations.OpenFile = OpenWithDesktop;
    // Returns the failure instead of showing it: the sign-in calls this on its worker thread,
    // where no message box may be opened, and passes the text on to the window.
    operations.OpenBrowser = [](const std::string& url, std::string& error) {
        return platform::OpenWithDesktop(url, error);
    };
    return operations;
}

TSettingsForm::TSettingsForm(TAppConfig& config, TSettingsOperations operations, QWidget* parent)
    : QDialog(parent),
      FConfig(config),
      FOperations(std::move(operations)),
      FAuthPaste(std::make_shared<TAuthPasteState>()) {
    // Operations given by the caller win and the engine's fill only the empty ones, so the
    // handlers can call each of the five without testing it first. A test can replace just the
    // browser, for example, and keep the rest.
    const TSettingsOperations engine = EngineSettingsOperations(FConfig);
    if (!FOperations.TestSqlConnection) FOperations.TestSqlConnection = engine.TestSqlConnection;
    if (!FOperations.TestFirebirdConnection)
        FOperations.TestFirebirdConnection = engine.TestFirebirdConnection;
    if (!FOperations.RunPlanByID) FOperations.RunPlanByID = engine.RunPlanByID;
    if (!FOperations.OpenFile) FOperations.OpenFile = engine.OpenFile;
    if (!FOperations.OpenBrowser) FOperations.OpenBrowser = engine.OpenBrowser;

    setWindowTitle(QStringLiteral("Ayarlar"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The font is set before the tabs are built, because the helpers measure labels and check
    // boxes by their text. Its size is in pixels to match the pixel coordinates used throughout.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    setFont(font);
    // Fixed before the centring below, which uses rect(). For 820 x 640 its centre is (409, 319),
    // so on a screen area of 1920 x 1080 starting at 0,0, with its centre at (959, 539), the
    // window goes to (550, 220).
    setFixedSize(820, 640);
    const QWidget* over = parent ? parent->window() : nullptr;
    if (over)
        move(over->geometry().center() - rect().center());
    else if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    PageControl1 = new QTabWidget(this);
    // Leaves 44 pixels below the tabs for the OK and Cancel buttons, which reach from 608 to 633.
    PageControl1->setGeometry(0, 0, 820, 596);
    btnOK = AddButton(this, QStringLiteral("Tamam"), 650, 608, 75);
    btnCancel = AddButton(this, QStringLiteral("İptal"), 735, 608, 75);

    BuildCloudTab();
    // The hidden client fields are filled as well, because OK writes their text back; left empty,
    // they would wipe the stored values.
    edClientID->setText(FromStd(FConfig.GetClientID()));
    edClientSecret->setText(FromStd(FConfig.GetClientSecret()));
    edRootFolderID->setText(FromStd(FConfig.GetRootFolderID()));
    edAuthPort->setText(QString::number(FConfig.GetAuthPort()));
    // The spin box clamps to its range, so a stored count outside it shows as the nearest limit.
    seKeepWeekly->setValue(FConfig.GetKeepWeeklyRevisions());
    seKeepMonthly->setValue(FConfig.GetKeepMonthlyRevisions());

    BuildSqlTab();
    BuildFirebirdTab();
    BuildPlansTab();
    BuildServiceTab();
    BuildAuthPasteDialog();
    // Comes after BuildAuthPasteDialog, which creates the second dialog and its button.
    MakeAcceptButton(this, btnOK);
    MakeAcceptButton(dlgAuthPaste, btnAuthPaste);
    PageControl1->setCurrentIndex(0);

    // Must exist before LoadPlanList reads from it.
    FPlanStore = std::make_unique<TBackupPlanStore>(FConfig.GetConfigDir());
    LoadSqlSettings();
    LoadFirebirdSettings();
    LoadPlanList();
    UpdateServiceStatusLabel();
    UpdateGoogleStatusLabel();

    // Turns a member handler into a slot that runs it inside TPrompts::Guard. The slot takes no
    // arguments, so what a signal carries is dropped; that is why PlanListClick asks the list for
    // its current row. Connecting after the loads above keeps the first filling from running the
    // handlers.
    const auto guarded = [this](void (TSettingsForm::*handler)()) {
        return [this, handler] { TPrompts::Guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(btnOK, &QPushButton::clicked, this, guarded(&TSettingsForm::btnOKClick));
    connect(btnCancel, &QPushButton::clicked, this, guarded(&TSettingsForm::btnCancelClick));
    connect(btnOpenLog, &QPushButton::clicked, this, guarded(&TSettingsForm::btnOpenLogClick));
    connect(btnConnectGoogle, &QPushButton::clicked, this, guarded(&TSettingsForm::ConnectGoogleClick));
    connect(btnAuthPaste, &QPushButton::clicked, this, guarded(&TSettingsForm::AuthPasteClick));
    // clicked comes from the user alone, not from setChecked, so the load methods call the update
    // themselves after setting the box.
    connect(chkEnableBackup, &QCheckBox::clicked, this, guarded(&TSettingsForm::UpdateSqlControls));
    connect(btnTestBackup, &QPushButton::clicked, this, guarded(&TSettingsForm::TestSqlClick));
    connect(chkEnableFirebird, &QCheckBox::clicked, this, guarded(&TSettingsForm::UpdateFirebirdControls));
    connect(btnBrowseFBGBackPath, &QPushButton::clicked, this, guarded(&TSettingsForm::BrowseGbakClick));
    connect(btnTestFirebird, &QPushButton::clicked, this, guarded(&TSettingsForm::TestFirebirdClick));
    // Mouse and keyboard alike move the current line: the plan's buttons act on it.
    connect(lbPlans, &QListWidget::currentRowChanged, this, guarded(&TSettingsForm::PlanListClick));
    connect(btnNewPlan, &QPushButton::clicked, this, guarded(&TSettingsForm::NewPlanClick));
    connect(btnSavePlan, &QPushButton::clicked, this, guarded(&TSettingsForm::SavePlanClick));
    connect(btnDeletePlan, &QPushButton::clicked, this, guarded(&TSettingsForm::DeleteSelectedPlanClick));
    connect(btnRunPlan, &QPushButton::clicked, this, guarded(&TSettingsForm::RunPlanClick));
    connect(btnServiceRefresh, &QPushButton::clicked, this, guarded(&TSettingsForm::ServiceRefreshClick));
    connect(btnServiceInstall, &QPushButton::clicked, this, guarded(&TSettingsForm::ServiceInstallClick));
    connect(btnServiceUninstall, &QPushButton::clicked, this, guarded(&TSettingsForm::ServiceUninstallClick));
    connect(btnServiceStart, &QPushButton::clicked, this, guarded(&TSettingsForm::ServiceStartClick));
    connect(btnServiceStop, &QPushButton::clicked, this, guarded(&TSettingsForm::ServiceStopClick));
}

TSettingsForm::~TSettingsForm() {
    // A sign-in still waiting takes no more pasted text from this window.
    std::lock_guard lock(FAuthPaste->Lock);
    // Just the callback is dropped. The state itself is shared with the worker, which can go on
    // locking it after the window is gone.
    FAuthPaste->Pasted = nullptr;
}

void TSettingsForm::BuildCloudTab() {
    TabSheet2 = new QWidget;
    // The page joins the tab control before its children are made, so it already has the dialog's
    // font when the helpers measure the texts.
    PageControl1->addTab(TabSheet2, QStringLiteral("Bulut Yedekleme"));
    Label3 = AddLabel(TabSheet2, QStringLiteral("Root Folder ID:"), 20, 20);
    edRootFolderID = AddEdit(TabSheet2, 20, 60, 450);
    LabelPort = AddLabel(TabSheet2, QStringLiteral("Yetki Portu:"), 20, 90);
    edAuthPort = AddEdit(TabSheet2, 130, 87, 60);
    edAuthPort->setText(QStringLiteral("8080"));
    btnOpenLog = AddButton(TabSheet2, QStringLiteral("Log Dosyasini Ac"), 20, 130, 150, 35);
    btnConnectGoogle = AddButton(TabSheet2, QStringLiteral("Google Hesabini Bagla"), 20, 180, 150, 35);
    lblGoogleStatus = AddLabel(TabSheet2, QStringLiteral("Bagli degil"), 185, 190, 600);
    Label1 = AddLabel(TabSheet2, QStringLiteral("Client ID:"), 20, 240);
    edClientID = AddEdit(TabSheet2, 130, 237, 450);
    Label2 = AddLabel(TabSheet2, QStringLiteral("Client Secret:"), 20, 270);
    edClientSecret = AddMaskedEdit(TabSheet2, 130, 267, 450);
    // These four lie where the version history controls are placed below. They stay hidden, but
    // still carry the stored client values from the constructor to btnOKClick.
    for (QWidget* hidden : std::initializer_list<QWidget*>{Label1, edClientID, Label2, edClientSecret})
        hidden->setVisible(false);

    lblRevisionHistory = AddLabel(TabSheet2, QStringLiteral("Drive Surum Gecmisi"), 20, 240);
    QFont bold = lblRevisionHistory->font();
    bold.setBold(true);
    lblRevisionHistory->setFont(bold);
    lblRevisionHistory->adjustSize();
    // Makes one caption and its counter and hands both back through the member references. The
    // caption sits 3 pixels lower to line up with the text in the box, so a counter at 265 has its
    // caption at 268.
    const auto addCount = [this](const QString& caption, int top, QLabel*& label, QSpinBox*& spin) {
        label = AddLabel(TabSheet2, caption, 20, top + 3);
        spin = new QSpinBox(TabSheet2);
        spin->setGeometry(190, top, 70, kEditHeight);
        // 0 turns the level off; the upper end is the engine's own limit on versions kept for
        // good.
        spin->setRange(0, int(kMaxKeptForeverRevisions));
    };
    addCount(QStringLiteral("Saklanacak haftalik surum:"), 265, lblKeepWeekly, seKeepWeekly);
    addCount(QStringLiteral("Saklanacak aylik surum:"), 295, lblKeepMonthly, seKeepMonthly);
    // The figure in the text is (4 weekly + 12 monthly) x 10 GB = 160 GB, so changing one number
    // there means changing the others.
    lblRevisionInfo = AddLabel(
        TabSheet2,
        QStringLiteral(
            "Google Drive, yerini yeni yedege birakan bir surumu yaklasik 30 gun sonra siler. Burada "
            "girilen sayida haftanin ve ayin son yedegi Drive'da kalici olarak saklanir; boylece 30 "
            "gunden eski bir yedege de donulebilir. Saklanan her surum tam boyutuyla Drive kotasindan "
            "yer kaplar: 10 GB'lik bir yedegin 4 haftalik ve 12 aylik surumu yaklasik 160 GB tutar. "
            "0 o seviyeyi kapatir. Drive dosya basina en fazla 200 surum saklar."),
        20, 330, 760);
    lblRevisionInfo->setWordWrap(true);
    lblRevisionInfo->adjustSize();
    // adjustSize picks a width of its own for wrapped text. The width is set back to 760, with the
    // height the text needs at that width, so that no line is cut.
    lblRevisionInfo->resize(760, lblRevisionInfo->heightForWidth(760));
    MakeGray(lblRevisionInfo);
}

// Creates the controls only; LoadSqlSettings fills them and sets which ones are enabled.
void TSettingsForm::BuildSqlTab() {
    FBackupTab = new QWidget;
    PageControl1->addTab(FBackupTab, QStringLiteral("SQL Backup"));
    QWidget* tab = FBackupTab;
    chkEnableBackup = AddCheck(tab, QStringLiteral("MSSQL backup ozelligini etkinlestir"), 20, 20, 260);
    lblBackupInfo = AddLabel(
        tab,
        QStringLiteral(
            "Buradaki baglanti bilgisi SQL Server'a BACKUP DATABASE komutu gondermek icin kullanilir."),
        20, 48, 540);
    MakeGray(lblBackupInfo);
    lblServer = AddLabel(tab, QStringLiteral("SQL Server Adresi (Sunucu\\Instance)"), 20, 80);
    edServer = AddEdit(tab, 20, 100, 250);
    lblUserName = AddLabel(tab, QStringLiteral("Kullanici Adi (sa vb.)"), 20, 135);
    edUserName = AddEdit(tab, 20, 155, 250);
    lblPassword = AddLabel(tab, QStringLiteral("Sifre"), 20, 190);
    edPassword = AddMaskedEdit(tab, 20, 210, 250);
    lblBackupDir = AddLabel(tab, QStringLiteral("Varsayilan Yedekleme Klasoru (Sunucu Tarafi)"), 20, 245);
    edBackupDir = AddEdit(tab, 20, 265, 350);
    btnTestBackup = AddButton(tab, QStringLiteral("Baglantiyi Test Et"), 20, 310, 150);
}

void TSettingsForm::BuildFirebirdTab() {
    FFirebirdTab = new QWidget;
    PageControl1->addTab(FFirebirdTab, QStringLiteral("Firebird Backup"));
    QWidget* tab = FFirebirdTab;
    chkEnableFirebird = AddCheck(tab, QStringLiteral("Firebird backup ozelligini etkinlestir"), 20, 20, 300);
    lblFBInfo = AddLabel(
        tab, QStringLiteral("gbak ile Firebird veritabani yedegi alir ve bulut yedekleme alanina yukler."),
        20, 48, 540);
    MakeGray(lblFBInfo);
    lblFBServer = AddLabel(tab, QStringLiteral("Sunucu Adresi"), 20, 80);
    edFBServer = AddEdit(tab, 20, 100, 200);
    // This hint and the SYSDBA one below name the values that ReadFirebirdSettings puts in for an
    // empty field, so they have to change together.
    edFBServer->setPlaceholderText(QStringLiteral("localhost"));
    lblFBPort = AddLabel(tab, QStringLiteral("Port"), 240, 80);
    edFBPort = AddEdit(tab, 240, 100, 60);
    edFBPort->setText(QStringLiteral("3050"));
    lblFBUserName = AddLabel(tab, QStringLiteral("Kullanici Adi"), 20, 135);
    edFBUserName = AddEdit(tab, 20, 155, 200);
    edFBUserName->setPlaceholderText(QStringLiteral("SYSDBA"));
    lblFBPassword = AddLabel(tab, QStringLiteral("Sifre"), 20, 190);
    edFBPassword = AddMaskedEdit(tab, 20, 210, 200);
    lblFBGBackPath = AddLabel(tab, QStringLiteral("gbak Yolu (bos birakilirsa otomatik aranir)"), 20, 245);
    edFBGBackPath = AddEdit(tab, 20, 265, 340);
    // An example, not a default: an empty path is stored as empty.
    edFBGBackPath->setPlaceholderText(QStringLiteral("/usr/bin/gbak"));
    btnBrowseFBGBackPath = AddButton(tab, QStringLiteral("Gozat..."), 368, 263, 80);
    lblFBBackupDir = AddLabel(tab, QStringLiteral("Varsayilan Yedekleme Klasoru"), 20, 300);
    edFBBackupDir = AddEdit(tab, 20, 320, 400);
    btnTestFirebird = AddButton(tab, QStringLiteral("Baglantiyi Test Et"), 20, 365, 160);
}

void TSettingsForm::BuildPlansTab() {
    FPlansTab = new QWidget;
    PageControl1->addTab(FPlansTab, QStringLiteral("Yedekleme Planlari"));
    QWidget* tab = FPlansTab;
    lbPlans = new QListWidget(tab);
    lbPlans->setGeometry(10, 10, 250, 380);
    btnNewPlan = AddButton(tab, QStringLiteral("Yeni SQL Yedekleme Plani Ekle"), 10, 400, 250);
    btnDeletePlan = AddButton(tab, QStringLiteral("Secili Plani Sil"), 10, 432, 250);
    lblPlanName = AddLabel(tab, QStringLiteral("Plan Adi:"), 280, 20);
    edPlanName = AddEdit(tab, 280, 38, 200);
    // The fixed width gives room for both captions, since ShowSelectedPlan switches this label
    // between database and source folder.
    lblPlanDb = AddLabel(tab, QStringLiteral("Veritabani Adi:"), 500, 20, 140);
    edPlanDb = AddEdit(tab, 500, 38, 140);
    lblPlanDrive = AddLabel(tab, QStringLiteral("Bulut Alt Klasoru:"), 280, 72);
    edPlanDrive = AddEdit(tab, 280, 90, 200);
    lblPlanInterval = AddLabel(tab, QStringLiteral("Aralik (dk):"), 500, 72);
    edPlanInterval = AddEdit(tab, 500, 90, 110);
    lblPlanRetention = AddLabel(tab, QStringLiteral("Yerel saklama (gun):"), 500, 124);
    edPlanRetention = AddEdit(tab, 500, 142, 110);
    edPlanRetention->setText(QStringLiteral("0"));
    chkPlanEnabled = AddCheck(tab, QStringLiteral("Etkin"), 280, 180);
    chkPlanRunOnStart = AddCheck(tab, QStringLiteral("Servis acilisinda calistir"), 360, 180);
    chkPlanCompression = AddCheck(tab, QStringLiteral("SQL Compression kullan"), 280, 206);
    chkPlanDeleteLocal = AddCheck(tab, QStringLiteral("Yukleme sonrasi yereli sil"), 460, 206);
    btnSavePlan = AddButton(tab, QStringLiteral("Plani Kaydet"), 280, 238, 120);
    btnRunPlan = AddButton(tab, QStringLiteral("Simdi Calistir"), 420, 238, 120);
    // Wider than the form beside them, so that a backup file's whole path shows.
    lblPlanLastRun = AddLabel(tab, QStringLiteral("Son calisma: -"), 280, 280, 520);
    lblPlanLastStatus = AddLabel(tab, QStringLiteral("Durum: -"), 280, 302, 520);
    lblPlanLastFile = AddLabel(tab, QStringLiteral("Son dosya: -"), 280, 324, 520);
    memPlanMessage = new QPlainTextEdit(tab);
    memPlanMessage->setGeometry(280, 350, 360, 45);
    // Shows the plan's last result message; SavePlanClick does not read it back.
    memPlanMessage->setReadOnly(true);
}

void TSettingsForm::BuildServiceTab() {
    FServiceTab = new QWidget;
    PageControl1->addTab(FServiceTab, QStringLiteral("systemd Service"));
    QWidget* tab = FServiceTab;
    lblServiceStatusTitle = AddLabel(tab, QStringLiteral("Servis Durumu:"), 20, 20);
    // UpdateServiceStatusLabel shortens its text to this width of 680, which ends at 800 inside
    // the 820 wide window.
    lblServiceStatusValue = AddLabel(tab, QStringLiteral("-"), 120, 20, 680);
    QFont bold = lblServiceStatusValue->font();
    bold.setBold(true);
    lblServiceStatusValue->setFont(bold);
    lblServicePath =
        AddLabel(tab, QStringLiteral("Servis dosyasi: ") + FromStd(GetServiceExePath()), 20, 55, 620);
    btnServiceRefresh = AddButton(tab, QStringLiteral("Durumu Yenile"), 20, 95, 110);
    btnServiceInstall = AddButton(tab, QStringLiteral("Servisi Kur"), 150, 95, 110);
    btnServiceUninstall = AddButton(tab, QStringLiteral("Servisi Kaldir"), 280, 95, 110);
    btnServiceStart = AddButton(tab, QStringLiteral("Baslat"), 410, 95, 100);
    btnServiceStop = AddButton(tab, QStringLiteral("Durdur"), 525, 95, 100);
}

void TSettingsForm::BuildAuthPasteDialog() {
    // A child of the window, so it is destroyed with it. It stays hidden until AuthUrlOpened shows
    // it.
    dlgAuthPaste = new QDialog(this);
    dlgAuthPaste->setWindowTitle(kGoogleCaption);
    dlgAuthPaste->setFixedSize(520, 200);
    lblAuthBrowser = AddLabel(dlgAuthPaste, {}, 12, 12);
    lblAuthBrowser->setWordWrap(true);
    // Sized by hand because the label is created empty and AuthUrlOpened sets its text later.
    lblAuthBrowser->setGeometry(12, 12, 496, 30);
    edAuthAddress = AddEdit(dlgAuthPaste, 12, 46, 496);
    // Read-only text can still be selected and copied, which the user needs when the browser did
    // not open.
    edAuthAddress->setReadOnly(true);
    auto* hint = AddLabel(dlgAuthPaste,
                          QStringLiteral("Tarayici bu bilgisayara geri donmezse, giristen sonra adres "
                                         "cubugundaki tam adresi (veya yalnizca code= degerini) buraya "
                                         "yapistirin."),
                          12, 80);
    hint->setWordWrap(true);
    hint->setGeometry(12, 80, 496, 30);
    edAuthPaste = AddEdit(dlgAuthPaste, 12, 116, 496);
    btnAuthPaste = AddButton(dlgAuthPaste, QStringLiteral("Tamam"), 433, 160, 75);
}

void TSettingsForm::LoadSqlSettings() {
    const TMSSQLBackupConfig settings = FConfig.GetMSSQLBackupConfig();
    chkEnableBackup->setChecked(settings.Enabled);
    edServer->setText(FromStd(settings.Server));
    edUserName->setText(FromStd(settings.UserName));
    edPassword->setText(FromStd(settings.Password));
    edBackupDir->setText(FromStd(settings.BackupOutputDir));
    // setChecked does not emit clicked, so the controls are brought in line with the box here.
    UpdateSqlControls();
}

void TSettingsForm::LoadFirebirdSettings() {
    const TFirebirdBackupConfig settings = FConfig.GetFirebirdBackupConfig();
    chkEnableFirebird->setChecked(settings.Enabled);
    edFBServer->setText(FromStd(settings.Server));
    edFBPort->setText(QString::number(settings.Port));
    edFBUserName->setText(FromStd(settings.UserName));
    edFBPassword->setText(FromStd(settings.Password));
    edFBGBackPath->setText(FromStd(settings.GBackPath));
    edFBBackupDir->setText(FromStd(settings.BackupOutputDir));
    UpdateFirebirdControls();
}

// Only the access to the fields changes. Their text stays and ReadSqlSettings still reads it, so
// switching the backup off and pressing OK keeps the connection details.
void TSettingsForm::UpdateSqlControls() {
    const bool enabled = chkEnableBackup->isChecked();
    for (QWidget* control :
         std::initializer_list<QWidget*>{edServer, edUserName, edPassword, edBackupDir, btnTestBackup})
        control->setEnabled(enabled);
}

void TSettingsForm::UpdateFirebirdControls() {
    const bool enabled = chkEnableFirebird->isChecked();
    for (QWidget* control :
         std::initializer_list<QWidget*>{edFBServer, edFBPort, edFBUserName, edFBPassword, edFBGBackPath,
                                         btnBrowseFBGBackPath, edFBBackupDir, btnTestFirebird})
        control->setEnabled(enabled);
}

TMSSQLBackupConfig TSettingsForm::ReadSqlSettings() const {
    TMSSQLBackupConfig settings;
    settings.Enabled = chkEnableBackup->isChecked();
    settings.Server = Trimmed(edServer);
    settings.UserName = Trimmed(edUserName);
    // Not trimmed like the other fields, because leading or trailing spaces can belong to a
    // password.
    settings.Password = edPassword->text().toStdString();
    settings.BackupOutputDir = Trimmed(edBackupDir);
    return settings;
}

// Replaces an empty server with localhost, an empty user with SYSDBA and an unreadable port with
// 3050. Both OK and the connection test go through here, so they work with the same values.
TFirebirdBackupConfig TSettingsForm::ReadFirebirdSettings() const {
    TFirebirdBackupConfig settings;
    settings.Enabled = chkEnableFirebird->isChecked();
    settings.Server = Trimmed(edFBServer);
    if (settings.Server.empty()) settings.Server = "localhost";
    settings.Port = NumberOf(edFBPort, 3050);
    settings.UserName = Trimmed(edFBUserName);
    if (settings.UserName.empty()) settings.UserName = "SYSDBA";
    settings.Password = edFBPassword->text().toStdString();
    settings.GBackPath = Trimmed(edFBGBackPath);
    settings.BackupOutputDir = Trimmed(edFBBackupDir);
    return settings;
}

// Moves the cloud, SQL and Firebird fields into the configuration. accept() comes last, so an
// exception from a setter leaves the dialog unaccepted. Plans are not handled here, as their own
// buttons write them to the plan store.
void TSettingsForm::btnOKClick() {
    FConfig.SetClientID(edClientID->text().toStdString());
    FConfig.SetClientSecret(edClientSecret->text().toStdString());
    FConfig.SetRootFolderID(edRootFolderID->text().toStdString());
    // An unreadable port becomes 8080 here, whereas ConnectGoogleClick falls back to the stored
    // port.
    FConfig.SetAuthPort(NumberOf(edAuthPort, 8080));
    FConfig.SetKeepWeeklyRevisions(seKeepWeekly->value());
    FConfig.SetKeepMonthlyRevisions(seKeepMonthly->value());
    FConfig.SetMSSQLBackupConfig(ReadSqlSettings());
    FConfig.SetFirebirdBackupConfig(ReadFirebirdSettings());
    accept();
}

// Closes without writing the fields. Plans already saved or deleted and service actions already
// carried out are not undone.
void TSettingsForm::btnCancelClick() {
    reject();
}

void TSettingsForm::btnOpenLogClick() {
    FOperations.OpenFile(platform::IncludeTrailingPathDelimiter(FConfig.GetConfigDir()) + "log.txt");
}

void TSettingsForm::TestSqlClick() {
    std::string message;
    // Tests what is typed now without storing it.
    const bool ok = FOperations.TestSqlConnection(ReadSqlSettings(), message);
    TPrompts::Information(this, windowTitle(),
                          (ok ? QStringLiteral("Baglanti basarili: ") : QStringLiteral("Baglanti hatasi: ")) +
                              FromStd(message));
}

void TSettingsForm::BrowseGbakClick() {
    const std::string current = Trimmed(edFBGBackPath);
    // Starts in the folder of the path already typed, so "/opt/fb/bin/gbak" opens "/opt/fb/bin";
    // an empty field starts in /usr/bin.
    const QString start =
        current.empty() ? QStringLiteral("/usr/bin") : FromStd(platform::ExtractFileDir(current));
    const QString chosen =
        TPrompts::PickOpenFile(this, QStringLiteral("gbak dosyasini secin"), start,
                               QStringLiteral("Yurutulabilir Dosya (gbak*);;Tum Dosyalar (*)"));
    // An empty result means nothing was chosen, and the typed path stays.
    if (!chosen.isEmpty()) edFBGBackPath->setText(chosen);
}

void TSettingsForm::TestFirebirdClick() {
    // The engine takes the Firebird settings from the configuration.
    FConfig.SetFirebirdBackupConfig(ReadFirebirdSettings());
    std::string message;
    const bool ok = FOperations.TestFirebirdConnection(message);
    TPrompts::Information(
        this, windowTitle(),
        (ok ? QStringLiteral("Firebird baglanti basarili: ") : QStringLiteral("Firebird baglanti hatasi: ")) +
            FromStd(message));
}

// Keeps the list rows and FPlans in the same order, since the row number serves as the index into
// FPlans. Each reload ends with no plan selected, because an old index could point at another plan
// afterwards.
void TSettingsForm::LoadPlanList() {
    FPlans = FPlanStore->LoadPlans();
    // Painting is held back so the list does not flicker while it is emptied and refilled.
    lbPlans->setUpdatesEnabled(false);
    lbPlans->clear();
    for (const TBackupPlan& plan : FPlans) lbPlans->addItem(FromStd(plan.Name));
    lbPlans->setUpdatesEnabled(true);
    ClearPlanFields();
}

// Puts the form into the state for a new plan: index -1, interval 60, retention 0 and all four
// boxes ticked. SavePlanClick takes the index -1 to mean that a plan is to be added.
void TSettingsForm::ClearPlanFields() {
    FSelectedPlanIndex = -1;
    {
        // Without the blocker, dropping the current row would emit currentRowChanged and come back
        // here through PlanListClick and ShowSelectedPlan.
        const QSignalBlocker quiet(lbPlans);
        lbPlans->setCurrentRow(-1);
        lbPlans->clearSelection();
    }
    lblPlanDb->setText(QStringLiteral("Veritaban Ad:"));
    edPlanName->clear();
    edPlanDb->clear();
    edPlanDrive->clear();
    edPlanInterval->setText(QStringLiteral("60"));
    edPlanRetention->setText(QStringLiteral("0"));
    for (QCheckBox* box : {chkPlanEnabled, chkPlanRunOnStart, chkPlanCompression, chkPlanDeleteLocal})
        box->setChecked(true);
    lblPlanLastRun->setText(QStringLiteral("Son calisma: -"));
    lblPlanLastStatus->setText(QStringLiteral("Durum: -"));
    lblPlanLastFile->setText(QStringLiteral("Son dosya: -"));
    memPlanMessage->clear();
}

void TSettingsForm::PlanListClick() {
    FSelectedPlanIndex = lbPlans->currentRow();
    ShowSelectedPlan();
}

void TSettingsForm::ShowSelectedPlan() {
    // Covers -1, which the list reports when it has no current row, as well as an index past the
    // end.
    if (FSelectedPlanIndex < 0 || FSelectedPlanIndex >= static_cast<int>(FPlans.size())) {
        ClearPlanFields();
        return;
    }
    const TBackupPlan& plan = FPlans[static_cast<size_t>(FSelectedPlanIndex)];
    edPlanName->setText(FromStd(plan.Name));
    if (IsFolderPlan(plan)) {
        lblPlanDb->setText(QStringLiteral("Kaynak Klasoru:"));
        edPlanDb->setText(FromStd(plan.SourceFolder));
    } else {
        lblPlanDb->setText(QStringLiteral("Veritaban Adi:"));
        edPlanDb->setText(FromStd(plan.DatabaseName));
    }
    edPlanDrive->setText(FromStd(plan.DriveSubFolder));
    edPlanInterval->setText(QString::number(plan.IntervalMinutes));
    edPlanRetention->setText(QString::number(plan.LocalBackupRetentionDays));
    chkPlanEnabled->setChecked(plan.Enabled);
    chkPlanRunOnStart->setChecked(plan.RunOnServiceStart);
    chkPlanCompression->setChecked(plan.UseCompression);
    chkPlanDeleteLocal->setChecked(plan.DeleteLocalAfterUpload);
    // A LastRunAt of 0 is shown as "-" instead of being formatted as a date.
    lblPlanLastRun->setText(
        QStringLiteral("Son calisma: ") +
        (plan.LastRunAt > 0 ? FromStd(FormatWindowDate(plan.LastRunAt, true)) : QStringLiteral("-")));
    lblPlanLastStatus->setText(QStringLiteral("Durum: ") +
                               (plan.LastStatus.empty() ? QStringLiteral("-") : FromStd(plan.LastStatus)));
    lblPlanLastFile->setText(QStringLiteral("Son dosya: ") + (plan.LastBackupFile.empty()
                                                                  ? QStringLiteral("-")
                                                                  : FromStd(plan.LastBackupFile)));
    memPlanMessage->setPlainText(FromStd(plan.LastMessage));
}

void TSettingsForm::NewPlanClick() {
    ClearPlanFields();
    edPlanName->setFocus();
}

void TSettingsForm::SavePlanClick() {
    // Decides between editing and adding. Everything below works from this answer and the copy in
    // start, not from the index.
    const bool selected = FSelectedPlanIndex >= 0 && FSelectedPlanIndex < static_cast<int>(FPlans.size());
    TBackupPlan start;
    if (selected) {
        // The copy supplies the ID for finding the plan again and its kind for the checks.
        start = FPlans[static_cast<size_t>(FSelectedPlanIndex)];
    } else {
        start.ID = TBackupPlanStore::GeneratePlanID();
        // New plans from this window are SQL plans. apply never changes BackupType, so a folder
        // plan stays one when it is edited.
        start.BackupType = "sql";
    }
    const bool folder = IsFolderPlan(start);

    const std::string name = Trimmed(edPlanName);
    const std::string source = Trimmed(edPlanDb);
    // The default fails the check below, so unreadable text is rejected like a bad number: "abc"
    // becomes 0, and an interval must be above 0.
    const int32_t interval = NumberOf(edPlanInterval, 0);
    // Here the default is -1, because 0 is a valid retention; unreadable text is thus told apart
    // from a typed 0.
    const int32_t retention = NumberOf(edPlanRetention, -1);
    QString failure;
    if (name.empty())
        failure = QStringLiteral("Plan adi zorunlu.");
    else if (source.empty())
        failure =
            folder ? QStringLiteral("Kaynak klasor zorunlu.") : QStringLiteral("Veritaban adi zorunlu.");
    else if (interval <= 0)
        failure = QStringLiteral("Aralik dakika degeri 0'dan buyuk olmali.");
    else if (retention < 0)
        failure = QStringLiteral("Yerel saklama gun degeri 0 veya daha buyuk olmali.");
    if (!failure.isEmpty()) {
        TPrompts::Information(this, windowTitle(), failure);
        return;
    }

    // Only what this window edits goes onto the plan as the file holds it
    // now: the result fields a run wrote since the list was loaded stay.
    const auto apply = [&](TBackupPlan& plan) {
        plan.Name = name;
        // Tests the plan being written, which on an edit is the store's current copy. Only the
        // source that fits its kind is filled and the other is cleared, so a plan never leaves
        // here with both.
        if (IsFolderPlan(plan)) {
            plan.SourceFolder = source;
            plan.DatabaseName.clear();
        } else {
            plan.DatabaseName = source;
            plan.SourceFolder.clear();
        }
        plan.DriveSubFolder = Trimmed(edPlanDrive);
        plan.IntervalMinutes = interval;
        plan.LocalBackupRetentionDays = retention;
        plan.Enabled = chkPlanEnabled->isChecked();
        plan.RunOnServiceStart = chkPlanRunOnStart->isChecked();
        plan.UseCompression = chkPlanCompression->isChecked();
        plan.DeleteLocalAfterUpload = chkPlanDeleteLocal->isChecked();
        // Fields without a control in this window get usable values on the way. A negative retry
        // count becomes 2.
        if (plan.UploadRetryCount < 0) plan.UploadRetryCount = 2;
        // Cleanup switched off with 0 hours becomes switched on with 24 hours, while switched off
        // with 48 hours is left alone.
        if (!plan.CleanupFailedFiles && plan.FailedFileRetentionHours == 0) {
            plan.CleanupFailedFiles = true;
            plan.FailedFileRetentionHours = 24;
        }
    };
    // A new plan counts as found from the start. An edited one does so only when its ID turns up
    // in the store's list, which decides the message at the end.
    bool found = !selected;
    // The change is made on the list the store hands in, not on FPlans, which may be older than
    // the file.
    FPlanStore->UpdatePlans([&](TBackupPlanList& plans) {
        if (!selected) {
            apply(start);
            plans.push_back(start);
            return;
        }
        for (TBackupPlan& plan : plans)
            if (SameText(plan.ID, start.ID)) {
                apply(plan);
                found = true;
            }
    });
    // Reads the plans back, which also drops the selection and clears the fields.
    LoadPlanList();
    TPrompts::Information(this, windowTitle(),
                          found ? QStringLiteral("Plan kaydedildi.")
                                : QStringLiteral("Plan baska bir yerden silinmis; kaydedilmedi."));
}

void TSettingsForm::DeleteSelectedPlanClick() {
    if (FSelectedPlanIndex < 0 || FSelectedPlanIndex >= static_cast<int>(FPlans.size())) return;
    const TBackupPlan& plan = FPlans[static_cast<size_t>(FSelectedPlanIndex)];
    if (!TPrompts::Confirm(
            this, kConfirmCaption,
            QStringLiteral("Secili plani (%1) silmek istediginize emin misiniz?").arg(FromStd(plan.Name))))
        return;
    // The ID is copied so that the deletion depends neither on the row number nor on FPlans: the
    // store's list may have changed since it was loaded here.
    const std::string id = plan.ID;
    FPlanStore->UpdatePlans([&id](TBackupPlanList& plans) {
        std::erase_if(plans, [&id](const TBackupPlan& plan) { return SameText(plan.ID, id); });
    });
    LoadPlanList();
}

// Passes on only the ID, so the plan runs as it is stored; edits in the fields count once they
// have been saved.
void TSettingsForm::RunPlanClick() {
    if (FSelectedPlanIndex < 0 || FSelectedPlanIndex >= static_cast<int>(FPlans.size())) return;
    std::string message;
    const bool ok = FOperations.RunPlanByID(FPlans[static_cast<size_t>(FSelectedPlanIndex)].ID, message);
    TPrompts::Information(
        this, windowTitle(),
        (ok ? QStringLiteral("Yedekleme baslatildi: ") : QStringLiteral("Hata: ")) + FromStd(message));
}

void TSettingsForm::UpdateServiceStatusLabel() {
    int code = 0;
    std::string text;
    const bool ok = QueryBackupServiceState(code, text);
    // One line beside the title: a long system message is cut, and shown whole as the tip.
    const QString value = (ok ? FromStd(text) : QStringLiteral("Hata: ") + FromStd(text)).simplified();
    lblServiceStatusValue->setToolTip(value);
    lblServiceStatusValue->setText(lblServiceStatusValue->fontMetrics().elidedText(
        value, Qt::ElideRight, lblServiceStatusValue->width()));
}

// Shared by the four service buttons. The operation leaves its result or its error in text, and
// only the prefix tells them apart.
void TSettingsForm::RunServiceAction(bool (*operation)(std::string&), const QString& successPrefix) {
    std::string text;
    const bool ok = operation(text);
    TPrompts::Information(this, windowTitle(),
                          (ok ? successPrefix : QStringLiteral("Hata: ")) + FromStd(text));
    // Refreshed after a failure too, since the service's state may have changed either way.
    UpdateServiceStatusLabel();
}

void TSettingsForm::ServiceRefreshClick() {
    UpdateServiceStatusLabel();
}
void TSettingsForm::ServiceInstallClick() {
    RunServiceAction(InstallBackupService, QStringLiteral("Servis kuruldu: "));
}
void TSettingsForm::ServiceUninstallClick() {
    RunServiceAction(UninstallBackupService, QStringLiteral("Servis kaldirildi: "));
}
void TSettingsForm::ServiceStartClick() {
    RunServiceAction(StartBackupService, QStringLiteral("Servis baslatildi: "));
}
void TSettingsForm::ServiceStopClick() {
    RunServiceAction(StopBackupService, QStringLiteral("Servis durduruldu: "));
}

// Works out from the token cache whether an account is connected. Either token is enough, so a
// cache holding only a refresh token counts as connected. The constructor calls this outside of
// any guard, so the catch also keeps an unreadable cache from stopping the window from opening.
void TSettingsForm::UpdateGoogleStatusLabel() {
    const std::string cachePath = FConfig.GetGoogleTokenCachePath();
    TTokenData tokens;
    try {
        TGoogleAuth auth(FConfig.GetClientID(), FConfig.GetClientSecret(), FConfig.GetAuthPort(), false);
        auth.LoadTokens(cachePath);
        // Emptied on failure so that the test below sees no tokens.
        if (!auth.TryGetTokenData(tokens)) tokens = {};
    } catch (const std::exception&) {
        // A cache this machine cannot read connects nothing.
        tokens = {};
    }
    if (tokens.AccessToken.empty() && tokens.RefreshToken.empty()) {
        lblGoogleStatus->setText(QStringLiteral("Bagli degil"));
        return;
    }
    // The account the backups go to, when the sign-in recorded it; the
    // access token's hour says nothing to the user, it renews itself.
    const std::string account = ReadTokenCacheAccount(cachePath);
    lblGoogleStatus->setText(account.empty() ? QStringLiteral("Bagli")
                                             : QStringLiteral("Bagli: ") + FromStd(account));
}

// Starts the sign-in on a worker thread and returns at once. What follows arrives as slots on this
// thread: AuthUrlOpened, AuthPasteClosed and finally AuthFinished.
void TSettingsForm::ConnectGoogleClick() {
    // FSigningIn is set here and cleared in AuthFinished, both on the window's thread, so it needs
    // no lock. It allows one sign-in at a time, as all of them would share the one paste callback.
    if (FSigningIn) return;
    FSigningIn = true;
    btnConnectGoogle->setEnabled(false);
    lblGoogleStatus->setText(QStringLiteral("Baglaniyor..."));
    edAuthPaste->clear();

    // Has no parent, because the worker still emits on it if the window closes first. Qt drops the
    // connections to a destroyed window, so late signals then reach nobody.
    auto* relay = new TAuthRelay;
    connect(relay, &TAuthRelay::UrlOpened, this, &TSettingsForm::AuthUrlOpened);
    connect(relay, &TAuthRelay::PasteClosed, this, &TSettingsForm::AuthPasteClosed);
    connect(relay, &TAuthRelay::Finished, this, &TSettingsForm::AuthFinished);

    // The port as typed now, like the command line's sign-in with the stored one.
    const int32_t port = NumberOf(edAuthPort, FConfig.GetAuthPort());
    // Everything the worker needs is copied in here. It touches neither the widgets nor FConfig,
    // so it can outlive the window.
    auto work = [relay, paste = FAuthPaste, openBrowser = FOperations.OpenBrowser,
                 clientID = FConfig.GetClientID(), clientSecret = FConfig.GetClientSecret(), port,
                 endpoints = OAuthEndpointsOf(FConfig), tokenPath = FConfig.GetGoogleTokenCachePath()] {
        bool ok = false;
        QString message;
        try {
            TGoogleAuth auth(clientID, clientSecret, port, true, endpoints);
            TWindowAuthPrompt prompt(relay, paste, openBrowser);
            auth.SetPrompt(&prompt);
            ok = auth.Authenticate();
            // Collected once Authenticate has returned, on the thread that wrote the messages.
            message = prompt.Messages();
            if (ok) {
                // The service reads the tokens from this file.
                auth.SaveTokens(tokenPath);
                message += QStringLiteral("\nTokenlar kaydedildi: ") + FromStd(tokenPath);
            } else if (message.isEmpty()) {
                message = QStringLiteral("Yetkilendirme tamamlanamadi.");
            }
        } catch (const std::exception& e) {
            // SaveTokens can throw after ok was already set to true, and a sign-in whose tokens
            // were not stored must not be reported as successful.
            ok = false;
            message = QStringLiteral("Hata: ") + QString::fromUtf8(e.what());
        }
        // Trimmed because the saved-tokens line starts with a line break, which would lead the
        // text when there were no other messages.
        emit relay->Finished(ok, message.trimmed());
        // The relay belongs to the window's thread, so it is deleted there, after the Finished
        // call that was queued before it.
        relay->deleteLater();
    };
    // The thread gets no parent, because destroying a QThread that is still running aborts the
    // program. It deletes itself once it has finished.
    QThread* thread = QThread::create(std::move(work));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TSettingsForm::AuthUrlOpened(const QString& url, const QString& error) {
    lblAuthBrowser->setText(
        error.isEmpty()
            ? QStringLiteral(
                  "Tarayici acildi. Acilmadiysa bu adresi bu bilgisayardaki tarayiciya kopyalayin:")
            : QStringLiteral("Tarayici acilamadi (%1). Bu adresi bu bilgisayardaki tarayiciya kopyalayin:")
                  .arg(error));
    edAuthAddress->setText(url);
    // Puts the cursor at the start, so a long address shows its beginning instead of its end.
    edAuthAddress->setCursorPosition(0);
    // show() returns at once, so this thread stays free to receive the sign-in's next signals
    // while the dialog is open.
    dlgAuthPaste->show();
}

void TSettingsForm::AuthPasteClosed() {
    dlgAuthPaste->hide();
}

void TSettingsForm::AuthPasteClick() {
    const std::string text = Trim(edAuthPaste->text().toStdString());
    if (text.empty()) return;
    std::lock_guard lock(FAuthPaste->Lock);
    // Called while the lock is held, so StopPasteReading cannot clear the callback in the middle
    // of a call. The mutex is not recursive, so the callback must not call StartPasteReading or
    // StopPasteReading on this thread. With no sign-in waiting the text is dropped.
    if (FAuthPaste->Pasted) FAuthPaste->Pasted(text);
}

void TSettingsForm::AuthFinished(bool success, const QString& message) {
    TPrompts::Guard(this, [&] {
        // The flag and the button are reset first, so a new sign-in stays possible even if a later
        // step throws.
        FSigningIn = false;
        btnConnectGoogle->setEnabled(true);
        // Also covers a sign-in that ended without closing the paste dialog; hiding it twice does
        // no harm.
        dlgAuthPaste->hide();
        // Replaces the "Baglaniyor..." text after success and failure alike. A failed attempt
        // shows the earlier account again if its tokens are still in the cache.
        UpdateGoogleStatusLabel();
        if (success)
            TPrompts::Information(this, kGoogleCaption, message);
        else
            TPrompts::Warning(this, kGoogleCaption, message);
    });
}

}  // namespace strovik
