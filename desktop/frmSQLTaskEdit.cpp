/*
 * Edits one backup plan in a scrolling dialog where three plan types share the same controls.
 * Execute drives the whole path: LoadPlan copies the plan into the controls, exec() runs the
 * dialog, and once SaveClick has accepted, SaveToPlan copies the controls back. In between, the
 * edited values live in the widgets themselves, with FPlanID carried alongside. UpdateTypeControls
 * and UpdateScheduleControls derive what is shown and enabled from the combo and check boxes, so
 * they have to run again after those are set by code. The list of SQL databases is filled from the
 * names in the plan or, on request, by the lister in FDatabases.
 */
#include "desktop/frmSQLTaskEdit.h"

#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "engine/uCloudBackup.h"
#include "foundation/uAppConfig.h"
#include "platform/TextUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace strovik {

namespace {

// The values of these three enums are row numbers in the combo boxes, so their order must match
// the item lists in BuildControls. Reordering one without the other would load and save the wrong
// type, schedule or unit.
enum TTypeItem { kTypeSql = 0, kTypeFolder = 1, kTypeFirebird = 2 };
enum TScheduleItem { kSchedulePeriodic = 0, kScheduleDaily = 1, kScheduleWeekly = 2 };
enum TUnitItem { kUnitMinutes = 0, kUnitHours = 1, kUnitDays = 2 };

constexpr int kEditHeight = 26;
constexpr int kButtonHeight = 30;
constexpr int kCheckHeight = 22;
// The system's grey text.
const QColor kGrayText(0x6d, 0x6d, 0x6d);

std::string Trimmed(const QLineEdit* edit) {
    return Trim(ToStd(edit->text()));
}

// The trimmed text as a whole number, else the default.
int32_t NumberOf(const QLineEdit* edit, int32_t defaultValue) {
    return ParseInt32(Trimmed(edit)).value_or(defaultValue);
}

// The box has no layout, so a label gets its size from adjustSize() only. Whoever changes the text
// or font later has to call it again, or the new text is cut off at the old size.
QLabel* AddLabel(QWidget* box, const QString& text, int left, int top) {
    auto* label = new QLabel(text, box);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Section headings are bold labels at the left edge.
QLabel* AddSectionLabel(QWidget* box, const QString& text, int top) {
    QLabel* label = AddLabel(box, text, 24, top);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Bold text is wider than the plain text AddLabel measured, so the label is measured a second
    // time.
    label->adjustSize();
    return label;
}

// Returns the control under its own type, so a widget can be created, placed and stored in a typed
// member in one expression.
template <typename T>
T* Place(T* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    return control;
}

// The box becomes the parent and owns the edit, as it does the controls of the other Add helpers;
// the members are plain pointers that are not deleted by hand.
QLineEdit* AddEdit(QWidget* box, int left, int top, int width) {
    return Place(new QLineEdit(box), left, top, width, kEditHeight);
}

QCheckBox* AddCheck(QWidget* box, const QString& text, int left, int top, int width) {
    return Place(new QCheckBox(text, box), left, top, width, kCheckHeight);
}

QPushButton* AddButton(QWidget* box, const QString& text, int left, int top, int width) {
    return Place(new QPushButton(text, box), left, top, width, kButtonHeight);
}

QComboBox* AddList(QWidget* box, const QStringList& items, int left, int top, int width) {
    auto* combo = Place(new QComboBox(box), left, top, width, kEditHeight);
    combo->addItems(items);
    return combo;
}

// Wider fonts than the design's may push a label into the control on its
// right: that control then moves right instead of covering the label.
void KeepRightOf(QWidget* control, const QWidget* left) {
    // QRect::right() is the last pixel inside the label, so 6 more leaves a gap of 5. A label at
    // 290 that is 130 wide ends at 419, and an edit designed for 415 moves to 425.
    const int minimumLeft = left->geometry().right() + 6;
    if (control->x() < minimumLeft) control->move(minimumLeft, control->y());
}

}  // namespace

// The configuration is read and the service built on each call of the lister, not when the lister
// is made, so a lister kept by an open window works with the settings in force when the button is
// pressed.
TDatabaseLister EngineDatabaseLister() {
    return [](std::vector<std::string>& databases, std::string& errorMessage) {
        TAppConfig& config = TAppConfig::Instance();
        TCloudBackupService engine(config.GetMSSQLBackupConfig(), config);
        return engine.ListDatabases(databases, errorMessage);
    };
}

TSQLTaskEditForm::TSQLTaskEditForm(TDatabaseLister databases, QWidget* parent)
    : QDialog(parent), FDatabases(databases ? std::move(databases) : EngineDatabaseLister()) {
    setWindowTitle(QStringLiteral("Yedekleme Gorevi"));
    setSizeGripEnabled(true);
    // Smaller screens than the design's get a smaller window that scrolls.
    setMinimumSize(FitToScreen(this, QSize(1080, 900)));
    resize(FitToScreen(this, QSize(1150, 950)));
    // Centring uses rect(), so it has to follow the resize above. On an available area of 1920 x
    // 1040 at the origin, a window of 1150 x 950 is moved to (385, 45).
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(9);
    setFont(font);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The box keeps the size given to it below and the area shows scroll bars when the window is
    // smaller. Its controls sit at fixed positions, so stretching the box would gain nothing.
    scroll->setWidgetResizable(false);
    auto* box = new QWidget;
    box->setAutoFillBackground(true);
    box->setPalette(white);
    BuildControls(box);
    // Without a layout the box can't work out its own size. The lowest buttons end at 1280 and the
    // rightmost at 1014, so a control placed beyond 1030 x 1300 would be cut off unless these
    // numbers grow with it.
    box->resize(1030, 1300);
    // The scroll area takes ownership of the box, which was created without a parent.
    scroll->setWidget(box);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setPalette(white);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(btnBrowse, &QPushButton::clicked, this, &TSQLTaskEditForm::BrowseFolderClick);
    connect(btnLoadDatabases, &QPushButton::clicked, this, &TSQLTaskEditForm::LoadDatabasesClick);
    connect(btnSelectAllDatabases, &QPushButton::clicked, this, &TSQLTaskEditForm::SelectAllDatabasesClick);
    connect(btnOK, &QPushButton::clicked, this, &TSQLTaskEditForm::SaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmbBackupType, &QComboBox::currentIndexChanged, this, &TSQLTaskEditForm::UpdateTypeControls);
    // The ticks of these two boxes decide whether the full-backup period and the password can be
    // edited, so they share the handler of the type combo.
    connect(chkDifferential, &QCheckBox::toggled, this, &TSQLTaskEditForm::UpdateTypeControls);
    connect(chkRarEncryption, &QCheckBox::toggled, this, &TSQLTaskEditForm::UpdateTypeControls);
    connect(cmbScheduleType, &QComboBox::currentIndexChanged, this,
            &TSQLTaskEditForm::UpdateScheduleControls);

    MakeAcceptButton(this, btnOK);

    cmbScheduleType->setCurrentIndex(kSchedulePeriodic);
    cmbBackupType->setCurrentIndex(kTypeSql);
    // Both indexes set above are 0, which a freshly filled combo already shows, so no change
    // signal is sent. These direct calls give the captions their first text and the controls their
    // first enabled state.
    UpdateTypeControls();
    UpdateScheduleControls();
}

TSQLTaskEditForm::~TSQLTaskEditForm() = default;

// Creates the widgets at fixed pixel positions inside the box and stores them in the members. It
// must run before the constructor connects signals or calls the Update methods, since both use
// these pointers.
void TSQLTaskEditForm::BuildControls(QWidget* box) {
    // The title starts empty, as do the captions of the folder and the data source:
    // UpdateTypeControls writes them according to the plan type.
    lblTitle = AddLabel(box, {}, 24, 18);
    QFont titleFont = lblTitle->font();
    titleFont.setPointSize(15);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    lblHint = AddLabel(
        box,
        QStringLiteral(
            "SQL veritabani veya klasor kaynagini secip zamanlama ve bulut hedefini tek ekranda yonetin."),
        24, 58);
    lblHint->setFixedWidth(980);
    QPalette hintPalette = lblHint->palette();
    hintPalette.setColor(QPalette::WindowText, kGrayText);
    lblHint->setPalette(hintPalette);

    AddSectionLabel(box, QStringLiteral("1. Gorev Bilgileri"), 104);
    AddLabel(box, QStringLiteral("Gorev Adi"), 24, 142);
    edtName = AddEdit(box, 24, 170, 450);
    lblBackupType = AddLabel(box, QStringLiteral("Backup Turu"), 514, 142);
    cmbBackupType = AddList(
        box, {QStringLiteral("SQL"), QStringLiteral("Klasor"), QStringLiteral("Firebird")}, 514, 170, 220);
    AddLabel(box, QStringLiteral("Aciklama"), 24, 218);
    memDescription = Place(new QPlainTextEdit(box), 24, 246, 980, 86);

    AddSectionLabel(box, QStringLiteral("2. Kaynak / Yerel Klasor"), 376);
    lblTempDirInfo = AddLabel(box, {}, 24, 414);
    edtTempDir = AddEdit(box, 24, 442, 810);
    btnBrowse = AddButton(box, QStringLiteral("Gozat"), 850, 440, 154);

    AddSectionLabel(box, QStringLiteral("3. Kaynak ve Hedef"), 506);
    lblDataSource = AddLabel(box, {}, 24, 544);
    lblDataSource->setWordWrap(true);
    edtDatabase = AddEdit(box, 24, 572, 450);
    // The list takes the same spot as edtDatabase; UpdateTypeControls shows exactly one of the
    // two.
    clbDatabases = Place(new QListWidget(box), 24, 572, 450, 118);
    btnLoadDatabases = AddButton(box, QStringLiteral("DB Listele"), 24, 700, 140);
    btnSelectAllDatabases = AddButton(box, QStringLiteral("Tümünü Seç"), 174, 700, 140);
    AddLabel(box, QStringLiteral("Bulut Alt Klasoru"), 514, 544);
    edtDriveFolder = AddEdit(box, 514, 572, 490);
    lblReportEmails = AddLabel(box, QStringLiteral("Rapor Mail Alicilari"), 514, 624);
    edtReportEmails = AddEdit(box, 514, 652, 490);
    edtReportEmails->setPlaceholderText(QStringLiteral("yonetim@firma.com.tr; bilgiislem@firma.com.tr"));

    AddSectionLabel(box, QStringLiteral("4. İşlem Ayarları"), 760);
    chkEnabled = AddCheck(box, QStringLiteral("Etkin"), 24, 800, 100);
    chkCompression = AddCheck(box, QStringLiteral("SQL Sıkıştırma"), 130, 800, 150);
    chkDifferential = AddCheck(box, QStringLiteral("Fark Yedek"), 290, 800, 130);
    chkDeleteLocal = AddCheck(box, QStringLiteral("Yereli Sil"), 430, 800, 120);
    chkRarEncryption = AddCheck(box, QStringLiteral("RAR Sıfrele"), 560, 800, 130);
    lblFullInterval = AddLabel(box, QStringLiteral("Tam Yedek Periyodu:"), 290, 830);
    edtFullInterval = AddEdit(box, 415, 827, 40);
    edtFullInterval->setText(QStringLiteral("30"));
    // The order matters in this chain: the edit gives way to its label first, and then the unit
    // list gives way to the edit's final position.
    KeepRightOf(edtFullInterval, lblFullInterval);
    cmbFullIntervalUnit =
        AddList(box, {QStringLiteral("Dakika"), QStringLiteral("Saat"), QStringLiteral("Gün")}, 460, 827, 85);
    KeepRightOf(cmbFullIntervalUnit, edtFullInterval);
    cmbFullIntervalUnit->setCurrentIndex(kUnitDays);
    lblRarPassword = AddLabel(box, QStringLiteral("RAR Sıfresi"), 820, 800);
    edtRarPassword = AddEdit(box, 820, 827, 184);
    MaskText(edtRarPassword);
    AddLabel(box, QStringLiteral("Ek upload deneme sayisi"), 24, 854);
    edtUploadRetry = AddEdit(box, 24, 882, 140);
    AddLabel(box, QStringLiteral("Yerel saklama (gun)"), 284, 854);
    edtLocalRetention = AddEdit(box, 284, 882, 140);
    AddLabel(box, QStringLiteral("Temizlik suresi (saat)"), 584, 854);
    edtFailedRetention = AddEdit(box, 584, 882, 140);
    chkCleanupFailed = AddCheck(box, QStringLiteral("Basarisiz .bak dosyalarini temizle"), 24, 936, 420);

    AddSectionLabel(box, QStringLiteral("5. Zamanlama"), 1010);
    chkAutoRun = AddCheck(box, QStringLiteral("Otomatik olarak calistir"), 24, 1050, 220);
    chkRunOnStart = AddCheck(box, QStringLiteral("Servis acilisinda calistir"), 284, 1050, 300);
    AddLabel(box, QStringLiteral("Zamanlama Tipi"), 24, 1104);
    cmbScheduleType =
        AddList(box, {QStringLiteral("Periyodik"), QStringLiteral("Gunluk"), QStringLiteral("Haftalik")}, 24,
                1132, 220);
    AddLabel(box, QStringLiteral("Periyot (dakika)"), 284, 1104);
    edtInterval = AddEdit(box, 284, 1132, 140);
    AddLabel(box, QStringLiteral("Calisma Saati"), 474, 1104);
    timePicker = Place(new QTimeEdit(box), 474, 1132, 150, kEditHeight);
    timePicker->setDisplayFormat(QStringLiteral("HH:mm"));
    timePicker->setTime(QTime(2, 0));
    // Sunday comes first because day numbers run from 1 = Sunday to 7 = Saturday; the name of a
    // day is at index day - 1.
    const char* const dayNames[] = {"Paz", "Pzt", "Sal", "Car", "Per", "Cum", "Cmt"};
    // Boxes are 138 pixels apart: day 1 is at 24 and day 7 at 24 + 138 * 6 = 852, ending at 950.
    // Slot 0 of FDayChecks stays null, so loops over it start at 1.
    for (int day = 1; day <= 7; ++day)
        FDayChecks[day] =
            AddCheck(box, QString::fromLatin1(dayNames[day - 1]), 24 + 138 * (day - 1), 1194, 98);

    btnOK = AddButton(box, QStringLiteral("Kaydet"), 804, 1250, 110);
    btnCancel = AddButton(box, QStringLiteral("Iptal"), 924, 1250, 90);
}

// The Firebird caption is long: it wraps within the left column and grows
// upwards, so it covers neither the drive folder's caption nor the edit.
void TSQLTaskEditForm::PlaceDataSourceLabel() {
    lblDataSource->setFixedWidth(470);
    const int height = lblDataSource->heightForWidth(470);
    lblDataSource->setFixedHeight(height);
    // The edit below starts at 572, so the label's bottom is kept at 570 or above. A height of 15
    // gives min(544, 555) = 544, level with the neighbouring caption, while a height of 40 gives
    // 530.
    lblDataSource->move(24, std::min(544, 570 - height));
}

// The form lives on the stack, so its widgets still hold the user's input after exec() returns and
// can be read by SaveToPlan. Cancelling returns before the plan is written.
bool TSQLTaskEditForm::Execute(TBackupPlan& plan, TDatabaseLister databases) {
    TSQLTaskEditForm form(std::move(databases));
    form.LoadPlan(plan);
    // Maximizing comes on top of the size set in the constructor, which stays the size the window
    // returns to when restored.
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    if (form.exec() != QDialog::Accepted) return false;
    form.SaveToPlan(plan);
    return true;
}

// Runs on a change of type, of the differential box or of the encryption box, and directly from
// the constructor and LoadPlan. It does more than enable and disable: options that don't apply to
// the type are also cleared, so going from SQL to Firebird and back loses the compression,
// differential and encryption ticks and the password.
void TSQLTaskEditForm::UpdateTypeControls() {
    const int type = cmbBackupType->currentIndex();
    const bool folder = type == kTypeFolder;
    const bool firebird = type == kTypeFirebird;
    // SQL is whatever is neither folder nor Firebird, the same fallback LoadPlan uses for a type
    // text it does not recognize.
    const bool sql = !folder && !firebird;

    if (folder) {
        lblTitle->setText(QStringLiteral("Klasor Yedekleme Gorevi"));
        lblTempDirInfo->setText(QStringLiteral("Buluta oldugu gibi yuklenecek kaynak klasor"));
        lblDataSource->setText(QStringLiteral("Kaynak Ozeti"));
    } else if (firebird) {
        lblTitle->setText(QStringLiteral("Firebird Yedekleme Gorevi"));
        lblTempDirInfo->setText(QStringLiteral(".fbk dosyalarinin olusacagi klasor"));
        lblDataSource->setText(QStringLiteral(
            "Firebird Veritabani Yolu veya Klasoru (klasor girilirse icindeki tum .fdb/.gdb/.ib "
            "dosyalari yedeklenir)"));
    } else {
        lblTitle->setText(QStringLiteral("SQL Yedekleme Gorevi"));
        lblTempDirInfo->setText(QStringLiteral(".bak dosyalarinin olusacagi klasor"));
        lblDataSource->setText(QStringLiteral("Veritabanlari"));
    }
    // The new texts differ in length, so both labels are measured again; the data source label has
    // its own placing because it may wrap.
    lblTitle->adjustSize();
    lblTempDirInfo->adjustSize();
    PlaceDataSourceLabel();

    edtDatabase->setVisible(firebird);
    edtDatabase->setEnabled(firebird);
    // A folder plan still shows the list, but disabled and, when loaded by LoadPlan, empty.
    clbDatabases->setVisible(!firebird);
    clbDatabases->setEnabled(sql);
    btnLoadDatabases->setEnabled(sql);
    btnSelectAllDatabases->setEnabled(sql);
    // Folder plans keep their report addresses too.
    lblReportEmails->setEnabled(true);
    edtReportEmails->setEnabled(true);

    for (QCheckBox* sqlOnly : {chkCompression, chkDifferential, chkRarEncryption}) {
        sqlOnly->setEnabled(sql);
        // Unticking the differential or encryption box sends toggled and enters this method again.
        // That ends by itself, since setting a box to the state it already has sends no signal.
        if (!sql) sqlOnly->setChecked(false);
    }
    // Read after the loop above, so a tick that was just removed no longer counts.
    const bool fullPeriod = sql && chkDifferential->isChecked();
    lblFullInterval->setEnabled(fullPeriod);
    edtFullInterval->setEnabled(fullPeriod);
    cmbFullIntervalUnit->setEnabled(fullPeriod);
    const bool password = sql && chkRarEncryption->isChecked();
    lblRarPassword->setEnabled(password);
    edtRarPassword->setEnabled(password);
    if (!sql) edtRarPassword->clear();
    chkDeleteLocal->setEnabled(!folder);
    if (folder) chkDeleteLocal->setChecked(false);
}

// Changes only what can be edited, never the values. A disabled interval, time or day box keeps
// its content, and SaveToPlan writes it into the plan all the same.
void TSQLTaskEditForm::UpdateScheduleControls() {
    const int schedule = cmbScheduleType->currentIndex();
    const bool automatic = chkAutoRun->isChecked();
    edtInterval->setEnabled(automatic && schedule == kSchedulePeriodic);
    timePicker->setEnabled(automatic && (schedule == kScheduleDaily || schedule == kScheduleWeekly));
    for (int day = 1; day <= 7; ++day) FDayChecks[day]->setEnabled(automatic && schedule == kScheduleWeekly);
}

// Fills the controls from the plan. The type goes first because later steps depend on it: it
// decides which folder and database fields are read, and ticking the differential box while the
// combo still stood on another type would untick it at once through UpdateTypeControls.
void TSQLTaskEditForm::LoadPlan(const TBackupPlan& plan) {
    // The ID has no control of its own; it is kept here so that SaveToPlan can write it back.
    FPlanID = plan.ID;
    const std::string type = Trim(plan.BackupType);
    if (SameText(type, "folder"))
        cmbBackupType->setCurrentIndex(kTypeFolder);
    else if (SameText(type, "firebird"))
        cmbBackupType->setCurrentIndex(kTypeFirebird);
    else
        cmbBackupType->setCurrentIndex(kTypeSql);

    edtName->setText(FromStd(plan.Name));
    memDescription->setPlainText(FromStd(plan.Description));

    clbDatabases->clear();
    if (cmbBackupType->currentIndex() == kTypeFolder) {
        // For a folder plan edtTempDir shows the source folder, for the other types the folder
        // where the backup files are created. SaveToPlan makes the same distinction.
        edtTempDir->setText(FromStd(plan.SourceFolder));
        edtDatabase->clear();
    } else {
        edtTempDir->setText(FromStd(plan.TempDirectory));
        edtDatabase->setText(FromStd(plan.DatabaseName));
        // A SQL plan starts with its own names as the list, all ticked by CheckDatabases below, so
        // the window opens without asking the server. The other databases appear once
        // LoadDatabasesClick has run.
        if (cmbBackupType->currentIndex() == kTypeSql && !plan.DatabaseName.empty()) {
            for (const std::string& name : SplitDatabaseNames(plan)) {
                auto* item = new QListWidgetItem(FromStd(name), clbDatabases);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
            CheckDatabases(FromStd(plan.DatabaseName));
        }
    }

    edtDriveFolder->setText(FromStd(plan.DriveSubFolder));
    edtReportEmails->setText(FromStd(plan.ReportEmailAddresses));
    chkEnabled->setChecked(plan.Enabled);
    chkAutoRun->setChecked(plan.AutoRun);
    chkRunOnStart->setChecked(plan.RunOnServiceStart);
    chkCompression->setChecked(plan.UseCompression);
    chkDifferential->setChecked(plan.EnableDifferential);

    // Shows the period in the largest unit that divides it without a remainder: 2880 becomes 2
    // days, 120 becomes 2 hours, 90 stays 90 minutes and 0 becomes 0 days. SaveToPlan multiplies
    // back, so an unedited period keeps its value.
    const int32_t minutes = plan.FullBackupIntervalMinutes;
    if (minutes % 1440 == 0) {
        edtFullInterval->setText(QString::number(minutes / 1440));
        cmbFullIntervalUnit->setCurrentIndex(kUnitDays);
    } else if (minutes % 60 != 0) {
        edtFullInterval->setText(QString::number(minutes));
        cmbFullIntervalUnit->setCurrentIndex(kUnitMinutes);
    } else {
        edtFullInterval->setText(QString::number(minutes / 60));
        cmbFullIntervalUnit->setCurrentIndex(kUnitHours);
    }

    chkRarEncryption->setChecked(plan.UseRarEncryption);
    edtRarPassword->setText(FromStd(plan.RarPassword));
    chkDeleteLocal->setChecked(plan.DeleteLocalAfterUpload);

    // Values out of range are replaced by the numbers SaveToPlan falls back on: 0 days, 2 retries
    // and 24 hours. Zero is a valid entry for the first two but not for the cleanup time.
    edtLocalRetention->setText(plan.LocalBackupRetentionDays < 0
                                   ? QStringLiteral("0")
                                   : QString::number(plan.LocalBackupRetentionDays));
    edtUploadRetry->setText(plan.UploadRetryCount < 0 ? QStringLiteral("2")
                                                      : QString::number(plan.UploadRetryCount));
    chkCleanupFailed->setChecked(plan.CleanupFailedFiles);
    edtFailedRetention->setText(plan.FailedFileRetentionHours > 0
                                    ? QString::number(plan.FailedFileRetentionHours)
                                    : QStringLiteral("24"));

    if (SameText(plan.ScheduleType, "daily"))
        cmbScheduleType->setCurrentIndex(kScheduleDaily);
    else if (SameText(plan.ScheduleType, "weekly"))
        cmbScheduleType->setCurrentIndex(kScheduleWeekly);
    else
        cmbScheduleType->setCurrentIndex(kSchedulePeriodic);
    edtInterval->setText(QString::number(plan.IntervalMinutes));
    // Hours and minutes, with or without seconds, as the locale writes a time.
    const QString timeText = FromStd(Trim(plan.ScheduleTime));
    QTime time = QTime::fromString(timeText, QStringLiteral("H:m"));
    if (!time.isValid()) time = QTime::fromString(timeText, QStringLiteral("H:m:s"));
    timePicker->setTime(time.isValid() ? time : QTime(2, 0));

    SetWeeklyDaysText(FromStd(plan.WeeklyDays));
    // Needed even though the setters above may already have run the handlers. The compression box,
    // for one, has no handler, so a folder plan stored with compression on is unticked only here.
    UpdateTypeControls();
    UpdateScheduleControls();
}

void TSQLTaskEditForm::SaveToPlan(TBackupPlan& plan) const {
    const int type = cmbBackupType->currentIndex();
    const bool folder = type == kTypeFolder;
    const bool firebird = type == kTypeFirebird;

    plan.ID = FPlanID;
    // LoadPlan compares against these same words, and a word it does not know loads as SQL, so
    // both places must change together.
    plan.BackupType = folder ? "folder" : firebird ? "firebird" : "sql";
    plan.Name = Trimmed(edtName);
    plan.Description = Trim(ToStd(memDescription->toPlainText()));
    // Folder plans keep their report addresses as well.
    plan.ReportEmailAddresses = Trimmed(edtReportEmails);

    if (folder) {
        plan.TempDirectory.clear();
        plan.SourceFolder = Trimmed(edtTempDir);
        plan.DatabaseName.clear();
        plan.UseCompression = false;
        plan.UseRarEncryption = false;
        plan.RarPassword.clear();
        plan.DeleteLocalAfterUpload = false;
    } else if (firebird) {
        plan.TempDirectory = Trimmed(edtTempDir);
        plan.SourceFolder.clear();
        plan.DatabaseName = Trimmed(edtDatabase);
        plan.UseCompression = false;
        plan.EnableDifferential = false;
        plan.UseRarEncryption = false;
        plan.RarPassword.clear();
        plan.DeleteLocalAfterUpload = chkDeleteLocal->isChecked();
    } else {
        plan.TempDirectory = Trimmed(edtTempDir);
        plan.SourceFolder.clear();
        plan.DatabaseName = ToStd(GetSelectedDatabases());
        plan.UseCompression = chkCompression->isChecked();
        plan.EnableDifferential = chkDifferential->isChecked();
        // Days are the default factor; the two lines below replace it for minutes and hours.
        int64_t factor = 1440;
        if (cmbFullIntervalUnit->currentIndex() == kUnitMinutes) factor = 1;
        if (cmbFullIntervalUnit->currentIndex() == kUnitHours) factor = 60;
        // Text that is not a number counts as 30 of the chosen unit. The multiplication is done in
        // 64 bits so that the range check below sees the true product: 1491308 days give
        // 2147483520 minutes and still fit, one day more does not.
        const int64_t minutes = int64_t{NumberOf(edtFullInterval, 30)} * factor;
        if (minutes > std::numeric_limits<int32_t>::max() || minutes < std::numeric_limits<int32_t>::min())
            throw std::overflow_error("Tam yedek periyodu cok buyuk: " + Trimmed(edtFullInterval) + " " +
                                      ToStd(cmbFullIntervalUnit->currentText()));
        plan.FullBackupIntervalMinutes = static_cast<int32_t>(minutes);
        plan.UseRarEncryption = chkRarEncryption->isChecked();
        // The password is taken as typed, with any spaces around it, unlike the other texts,
        // because spaces can be part of a password.
        plan.RarPassword = plan.UseRarEncryption ? ToStd(edtRarPassword->text()) : std::string();
        plan.DeleteLocalAfterUpload = chkDeleteLocal->isChecked();
    }
    // A password this machine could not read stays stored until the user
    // enters a new one or turns encryption off.
    if (!plan.RarPassword.empty() || !plan.UseRarEncryption) plan.RarPasswordStored.clear();

    plan.DriveSubFolder = Trimmed(edtDriveFolder);
    plan.Enabled = chkEnabled->isChecked();
    plan.AutoRun = chkAutoRun->isChecked();
    plan.RunOnServiceStart = chkRunOnStart->isChecked();

    // The second argument is what an unreadable entry is saved as. ValidationMessage refuses such
    // entries for retention and retries, so through SaveClick these two defaults are not reached.
    plan.LocalBackupRetentionDays = NumberOf(edtLocalRetention, 0);
    plan.UploadRetryCount = NumberOf(edtUploadRetry, 2);
    plan.CleanupFailedFiles = chkCleanupFailed->isChecked();
    plan.FailedFileRetentionHours = NumberOf(edtFailedRetention, 24);

    const int schedule = cmbScheduleType->currentIndex();
    plan.ScheduleType = schedule == kScheduleDaily    ? "daily"
                        : schedule == kScheduleWeekly ? "weekly"
                                                      : "periodic";
    // The 60 applies when the interval is blank or unreadable under a daily or weekly schedule;
    // for a periodic one ValidationMessage has already refused it.
    plan.IntervalMinutes = NumberOf(edtInterval, 60);
    plan.ScheduleTime = ToStd(timePicker->time().toString(QStringLiteral("HH:mm")));
    plan.WeeklyDays = ToStd(GetWeeklyDaysText());
}

// Starts from a clean list, so the outcome depends on the text alone. A name that is not in the
// list is skipped without a message.
void TSQLTaskEditForm::CheckDatabases(const QString& text) {
    for (int i = 0; i < clbDatabases->count(); ++i) clbDatabases->item(i)->setCheckState(Qt::Unchecked);
    // CR LF pairs become separators too, so "a;b\r\nc" is read as the three names a, b and c.
    const std::string names = ReplaceAll(ToStd(text), "\r\n", ";");
    for (const std::string& part : SplitString(names, ';')) {
        const std::string name = Trim(part);
        for (int i = 0; i < clbDatabases->count(); ++i) {
            if (SameText(ToStd(clbDatabases->item(i)->text()), name)) {
                clbDatabases->item(i)->setCheckState(Qt::Checked);
                // One name ticks at most one item, the first that matches.
                break;
            }
        }
    }
}

// Joins the ticked names in list order, for example "Sales;Stock". With nothing ticked it returns
// the trimmed text of edtDatabase, which LoadPlan fills with the database names of SQL and
// Firebird plans alike.
QString TSQLTaskEditForm::GetSelectedDatabases() const {
    QStringList ticked;
    for (int i = 0; i < clbDatabases->count(); ++i)
        if (clbDatabases->item(i)->checkState() == Qt::Checked) ticked << clbDatabases->item(i)->text();
    const QString selected = ticked.join(QLatin1Char(';'));
    return selected.isEmpty() ? FromStd(Trimmed(edtDatabase)) : selected;
}

QString TSQLTaskEditForm::GetWeeklyDaysText() const {
    QStringList days;
    for (int day = 1; day <= 7; ++day)
        if (FDayChecks[day]->isChecked()) days << QString::number(day);
    return days.join(QLatin1Char(','));
}

// Replaces the current ticks. Parts that are not numbers from 1 to 7 are ignored and repeats do no
// harm: "2, 9,6,2" ticks days 2 and 6. Empty text leaves the whole week unticked.
void TSQLTaskEditForm::SetWeeklyDaysText(const QString& text) {
    for (int day = 1; day <= 7; ++day) FDayChecks[day]->setChecked(false);
    const std::string days = Trim(ToStd(text));
    if (days.empty()) return;
    for (const std::string& part : SplitString(days, ',')) {
        const std::optional<int32_t> day = ParseInt32(Trim(part));
        // The range test comes before the index: 0 is the unused null slot and 8 lies beyond the
        // array.
        if (day && *day >= 1 && *day <= 7) FDayChecks[*day]->setChecked(true);
    }
}

void TSQLTaskEditForm::BrowseFolderClick() {
    TPrompts::Guard(this, [this] {
        // Text of blanks only counts as no starting folder.
        const QString start = Trimmed(edtTempDir).empty() ? QString() : edtTempDir->text();
        const QString chosen = TPrompts::PickFolder(this, QStringLiteral("Backup klasorunu secin"), start);
        // An empty result leaves the edit unchanged. Qt writes paths with forward slashes, so on
        // Windows "C:/Backup" is turned into "C:\Backup" before it is shown.
        if (!chosen.isEmpty()) edtTempDir->setText(QDir::toNativeSeparators(chosen));
    });
}

void TSQLTaskEditForm::LoadDatabasesClick() {
    TPrompts::Guard(this, [this] {
        // Taken before the list is cleared, because the ticks are lost with the items;
        // CheckDatabases puts them back on the new list. A ticked database the server no longer
        // reports drops out.
        const QString selected = GetSelectedDatabases();
        std::vector<std::string> databases;
        std::string errorMessage;
        // Throwing here leaves the old list and its ticks in place, since nothing has been cleared
        // yet. FDatabases can be called without a test because the constructor replaces an empty
        // lister.
        if (!FDatabases(databases, errorMessage)) throw std::runtime_error(errorMessage);

        // Painting is paused so the list does not flicker while it is emptied and refilled.
        clbDatabases->setUpdatesEnabled(false);
        clbDatabases->clear();
        for (const std::string& name : databases) {
            auto* item = new QListWidgetItem(FromStd(name), clbDatabases);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        clbDatabases->setUpdatesEnabled(true);
        CheckDatabases(selected);
        if (clbDatabases->count() == 0)
            TPrompts::Information(this, QGuiApplication::applicationDisplayName(),
                                  QStringLiteral("SQL Server uzerinde kullanici veritabani bulunamadi."));
    });
}

// Ticks what the list holds at the moment; it does not fetch names, so an empty list stays empty.
void TSQLTaskEditForm::SelectAllDatabasesClick() {
    for (int i = 0; i < clbDatabases->count(); ++i) clbDatabases->item(i)->setCheckState(Qt::Checked);
}

// Tests the rules in a fixed order and returns the message of the first one broken, so the user
// sees one problem at a time. Rules tied to a type or schedule are skipped for the others.
QString TSQLTaskEditForm::ValidationMessage() const {
    const int type = cmbBackupType->currentIndex();
    const bool folder = type == kTypeFolder;
    const bool firebird = type == kTypeFirebird;
    const bool sql = !folder && !firebird;
    const int schedule = cmbScheduleType->currentIndex();

    if (Trimmed(edtName).empty()) return QStringLiteral("Gorev adi zorunlu.");
    if (sql && Trim(ToStd(GetSelectedDatabases())).empty())
        return QStringLiteral("En az bir veritabani secin.");
    // The password is trimmed only for this test, which refuses one made of spaces alone.
    if (sql && chkRarEncryption->isChecked() && Trimmed(edtRarPassword).empty())
        return QStringLiteral("RAR sifreleme icin parola girin.");
    if (folder && Trimmed(edtTempDir).empty()) return QStringLiteral("Kaynak klasor zorunlu.");
    if (firebird && Trimmed(edtDatabase).empty()) return QStringLiteral("Firebird veritabani yolu zorunlu.");
    if (firebird && Trimmed(edtTempDir).empty()) return QStringLiteral("Backup klasoru zorunlu.");
    // The defaults here differ from those in SaveToPlan on purpose of the test: 0 is itself
    // refused, so a blank or unreadable interval fails just like a typed 0.
    if (schedule == kSchedulePeriodic && NumberOf(edtInterval, 0) <= 0)
        return QStringLiteral("Periyodik zamanlama icin dakika degeri 0'dan buyuk olmali.");
    // Zero is allowed here and for the retries below, so the default has to be -1 for blank or
    // unreadable text to fail.
    if (NumberOf(edtLocalRetention, -1) < 0)
        return QStringLiteral("Yerel saklama suresi 0 veya daha buyuk olmali.");
    if (NumberOf(edtUploadRetry, -1) < 0)
        return QStringLiteral("Ek upload deneme sayisi 0 veya daha buyuk olmali.");
    // The cleanup time matters only with cleanup ticked; otherwise an unreadable entry passes and
    // is saved as 24.
    if (chkCleanupFailed->isChecked() && NumberOf(edtFailedRetention, 0) <= 0)
        return QStringLiteral("Temizlik suresi 0'dan buyuk olmali.");
    if (schedule == kScheduleWeekly && GetWeeklyDaysText().isEmpty())
        return QStringLiteral("Haftalik zamanlama icin en az bir gun secin.");
    return {};
}

// Accepting takes two steps: the rules of ValidationMessage, then a trial run of SaveToPlan on a
// throwaway plan. The caller's plan is not touched here; Execute writes it after the window has
// closed.
void TSQLTaskEditForm::SaveClick() {
    TPrompts::Guard(this, [this] {
        const QString problem = ValidationMessage();
        if (!problem.isEmpty()) {
            TPrompts::Warning(this, QStringLiteral("Uyari"), problem);
            return;
        }
        // A full-backup period beyond range is refused here, while what the
        // user typed is still on the screen.
        TBackupPlan probe;
        SaveToPlan(probe);
        // An exception from the trial run skips this line, so the window stays open. Otherwise it
        // ends exec() in Execute with Accepted.
        accept();
    });
}

}  // namespace strovik
