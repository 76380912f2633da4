/*
 * Builds the desktop main window for backup plans and runs its commands. Plans are loaded from the
 * store into FPlans, shown as list rows, and addressed by FSelectedPlanIndex, the position that
 * the detail rows, header, activity memo and commands share. Commands change plans through the
 * store's UpdatePlans and then reload, so the screen follows what was stored. Manual runs and
 * downloads go to a detached thread: StartOperation marks the window busy, progress is posted back
 * to the application object, and FinishOperation clears the busy state, reloads and reports. The
 * constructor must create the widgets before the first refresh, since the refreshes write straight
 * into them.
 */
#include "desktop/frmMain.h"

#include "desktop/frmPlanDriveFiles.h"
#include "desktop/frmSQLTaskEdit.h"
#include "desktop/frmSettings.h"
#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "drive/uDriveQuotaManager.h"
#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

namespace strovik {

namespace {

const QString kCaption = QStringLiteral("Kovira Bulut Yedekleme");
const QString kIdleTransfer = QStringLiteral("Aktarim: bekliyor");
const QString kBusy = QStringLiteral("Devam eden bir islem var.");
const QColor kWindowColour(0xF8, 0xF5, 0xF3);
const QColor kHeroColour(0x22, 0x2F, 0x3E);
const QColor kBandColour(0xF3, 0xF7, 0xFB);
const QColor kHeadingColour(0x2B, 0x29, 0x3B);
// This neutral pair paints the service badge until the first query, after a failed query, and for
// a state code that GetServiceBadgeColours does not list.
const QColor kNeutralPanel(0x37, 0x46, 0x57);
const QColor kNeutralTitle(0xC3, 0xCC, 0xD8);

// Stands in for an empty field so that a detail row still shows a value.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

std::string YesNo(bool value) {
    return value ? "Evet" : "Hayir";
}

std::string OnOff(bool value) {
    return value ? "Acik" : "Kapali";
}

// The format must hold exactly one int conversion, such as "%d gun", which with 7 gives "7 gun".
// snprintf cuts a result longer than 63 characters instead of overrunning the buffer.
std::string Formatted(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The width set here is more than a starting size: BuildSummary reads it back as the card's
// maximum width and stretch factor, and AddCardValue derives the label width from it.
QFrame* AddCard(QWidget* parent, int left, int width, const QString& title) {
    auto* card = new QFrame(parent);
    card->setGeometry(left, 12, width, 88);
    SetBackground(card, Qt::white);
    AddCaption(card, title, 18, 16, UiFont(12), QColor(0x6B, 0x72, 0x80));
    return card;
}

// The label is widened to nearly the whole card, 220 pixels on a 250 pixel card, because the
// refreshes later replace the text without resizing the label.
QLabel* AddCardValue(QFrame* card, const QString& text) {
    QLabel* value = AddCaption(card, text, 18, 40, UiFont(21, true), kHeadingColour);
    value->resize(card->width() - 30, value->height());
    return value;
}

// Works on a copy of the label's palette and replaces one role, so the label's other colours stay
// as they were.
void SetLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The range is in tenths of a percent, so GetQuotaCard and GetTransferFigure must return positions
// from 0 to 1000; 25% is position 250.
QProgressBar* NewBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

// A LastRunAt of 0 means the plan has not run. The maximum starts at 0, so an empty list and a
// list of plans that have not run both give "-".
std::string GetLastRunText(const TBackupPlanList& plans) {
    TDateTime newest = 0;
    for (const TBackupPlan& plan : plans) newest = std::max(newest, plan.LastRunAt);
    return newest > 0 ? FormatWindowDate(newest) : "-";
}

// Tests the units from largest to smallest and formats with the first one reached: 1536 bytes fail
// the TB, GB and MB tests, are not below 1024, and come out as 1.5 in KB. Below 1024 the integer
// itself is printed, with no decimal.
std::string FormatQuotaBytes(int64_t bytes) {
    constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
    const auto n = static_cast<double>(bytes);
    if (n >= kTB) return FormatOneDecimal(n / kTB) + " TB";
    if (n >= kGB) return FormatOneDecimal(n / kGB) + " GB";
    if (n >= kMB) return FormatOneDecimal(n / kMB) + " MB";
    if (bytes < 1024) return std::to_string(bytes) + " B";
    return FormatOneDecimal(n / kKB) + " KB";
}

TQuotaCard GetQuotaCard(int64_t limitBytes, int64_t usedBytes) {
    if (limitBytes <= 0) return {FormatQuotaBytes(usedBytes) + " kullaniliyor", 0};
    const double percent =
        std::clamp(static_cast<double>(usedBytes) * 100.0 / static_cast<double>(limitBytes), 0.0, 100.0);
    // The default rounding mode rounds half to even.
    return {FormatQuotaBytes(usedBytes) + " / " + FormatQuotaBytes(limitBytes),
            static_cast<int>(std::nearbyint(percent * 10))};
}

// With no total yet, the text says the transfer is being prepared and no division takes place.
// With 512 of 2048 bytes sent, the position is 250 and the text shows 25 percent. The clamp keeps
// the position inside the bar's range; the percentage in the text is computed separately from the
// same two numbers.
TTransferFigure GetTransferFigure(const std::string& prefix, int64_t bytesSent, int64_t totalBytes) {
    if (totalBytes <= 0) return {0, prefix + ": hazirlaniyor"};
    const double sent = static_cast<double>(bytesSent), total = static_cast<double>(totalBytes);
    const double position = std::clamp(std::nearbyint(sent * 1000.0 / total), 0.0, 1000.0);
    return {static_cast<int>(position), prefix + ": " + FormatOneDecimal(sent * 100.0 / total) + "%"};
}

// The outer panels are fixed and the middle one takes the rest: a 1446 pixel bar gives 280, 806
// and 340, leaving 20 pixels spare. Below a width of 860 the middle panel stops shrinking at 220.
TStatusBarWidths GetStatusBarWidths(int barWidth) {
    return {280, std::max(220, barWidth - 640), 340};
}

// The state code counts only when the query succeeded. Codes 0 and 1 give red, 2 and 3 amber, 4
// green; other codes, including the 5 that callers start from, fall back to the neutral pair.
TServiceBadgeColours GetServiceBadgeColours(bool queried, int stateCode) {
    if (!queried) return {kNeutralPanel, kNeutralTitle};
    switch (stateCode) {
        case 0:
        case 1:
            return {QColor(0x8A, 0x44, 0x42), QColor(0xF2, 0xD9, 0xD7)};
        case 2:
        case 3:
            return {QColor(0xC8, 0x81, 0x00), QColor(0xFA, 0xEC, 0xD8)};
        case 4:
            return {QColor(0x2C, 0x6B, 0x3A), QColor(0xCF, 0xE8, 0xD7)};
        default:
            return {kNeutralPanel, kNeutralTitle};
    }
}

// Member order matters to callers of this constructor: the widgets are built first, then filled,
// so by the time it returns the window already shows the stored plans and has queried the service
// and the Drive quota.
TMainForm::TMainForm(const TDesktopContext& context, TMainFormWindows windows, QWidget* parent)
    : QMainWindow(parent),
      FContext(context),
      FWindows(std::move(windows)),
      FPlanStore(std::make_unique<TBackupPlanStore>(context.Config.GetConfigDir())) {
    // Callers may supply their own windows; the real editor and settings dialogs are used only
    // where none was given. OpenMonitor and OpenDriveFiles get no default, so their callers test
    // them before the call.
    if (!FWindows.EditPlan)
        FWindows.EditPlan = [](TBackupPlan& plan) { return TSQLTaskEditForm::Execute(plan); };
    if (!FWindows.ShowSettings) {
        // The lambda holds a reference to the configuration rather than to this form, so that
        // object has to outlive the stored function.
        TAppConfig& config = FContext.Config;
        FWindows.ShowSettings = [&config] {
            TSettingsForm form(config, EngineSettingsOperations(config));
            form.exec();
        };
    }

    setWindowTitle(kCaption);
    setFont(UiFont(12));
    SetBackground(this, kWindowColour);
    // The design size, where the screen has room for it.
    QSize size(1446, 1132);
    // boundedTo takes the smaller value on each axis, so a 1920 by 1040 available area gives a
    // window of 1446 by 1040.
    if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size());
    resize(size);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    // The Build methods create the panels as children of the central widget, and the layout adds
    // them afterwards. The order of the addWidget calls, not of the builders, decides the order
    // from top to bottom. The splitter has the one stretch factor, so it takes the spare height.
    BuildHeader(central);
    BuildToolBar(central);
    BuildSummary(central);
    BuildColumns(central);
    BuildTransferBand(central);
    layout->addWidget(PanelHero);
    layout->addWidget(ToolBar1);
    layout->addWidget(PanelSummary);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(PanelTransfer);
    BuildStatusBar();
    BuildMenu();

    // Must come after all builders, because it writes to the list, the labels, the cards and the
    // memo. The status bar follows it because its counts are taken from the FPlans just loaded.
    RefreshPlanList();
    RefreshStatusBar();
}

TMainForm::~TMainForm() = default;

// The two title labels sit at fixed coordinates outside the layout. The layout manages just the
// badge, which the leading stretch pushes to the right edge at any window width.
void TMainForm::BuildHeader(QWidget* parent) {
    PanelHero = new QWidget(parent);
    PanelHero->setFixedHeight(86);
    SetBackground(PanelHero, kHeroColour);
    lblTitle = AddCaption(PanelHero, kCaption, 28, 18, UiFont(24, true), Qt::white);
    lblSubtitle = AddCaption(
        PanelHero, QStringLiteral("SQL yedekleme planlarini tek yerden yonetin, calistirin ve takip edin."),
        30, 54, UiFont(12), QColor(0xD0, 0xD8, 0xE3));

    PanelServiceStatus = new QFrame(PanelHero);
    PanelServiceStatus->setFrameShape(QFrame::NoFrame);
    PanelServiceStatus->setFixedWidth(300);
    SetBackground(PanelServiceStatus, kNeutralPanel);
    lblServiceStatusTitle =
        AddCaption(PanelServiceStatus, QStringLiteral("Servis Durumu"), 16, 10, UiFont(12), kNeutralTitle);
    lblServiceStatusValue = AddCaption(PanelServiceStatus, QStringLiteral("Kontrol ediliyor..."), 16, 28,
                                       UiFont(16, true), Qt::white);
    // Gives the value label the badge's width less its margins, because RefreshServiceStatus later
    // sets other state texts without resizing it.
    lblServiceStatusValue->resize(300 - 24, lblServiceStatusValue->height());
    auto* heroLayout = new QHBoxLayout(PanelHero);
    heroLayout->setContentsMargins(0, 14, 18, 14);
    heroLayout->addStretch(1);
    heroLayout->addWidget(PanelServiceStatus);
}

void TMainForm::BuildToolBar(QWidget* parent) {
    ToolBar1 = new QToolBar(parent);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar1->setStyleSheet(QStringLiteral("QToolBar { background: white; border: none; }"));
    // One helper wires all the buttons: the handler is a member function pointer that is run
    // through TPrompts::Guard, so a new command needs no connect of its own. A width of 0 leaves
    // the button at its natural size.
    auto add = [this](const QString& text, void (TMainForm::*handler)(), int width = 0) {
        auto* button = new QToolButton(ToolBar1);
        button->setText(text);
        button->setAutoRaise(true);
        if (width > 0) button->setFixedWidth(width);
        connect(button, &QToolButton::clicked, this,
                [this, handler] { TPrompts::Guard(this, [this, handler] { (this->*handler)(); }); });
        ToolBar1->addWidget(button);
        return button;
    };
    ToolButton1 = add(QStringLiteral("+ Yeni"), &TMainForm::ToolButton1Click);
    ToolButton2 = add(QStringLiteral("Duzenle"), &TMainForm::ToolButton2Click);
    ToolButton3 = add(QStringLiteral("Baslat"), &TMainForm::ToolButton3Click);
    ToolButton4 = add(QStringLiteral("Yenile"), &TMainForm::ToolButton4Click);
    auto* separator = new QWidget(ToolBar1);
    separator->setFixedWidth(14);
    ToolBar1->addWidget(separator);
    ToolButton6 = add(QStringLiteral("Ayarlar"), &TMainForm::ToolButton6Click);
    ToolButton7 = add(QStringLiteral("Monitor"), &TMainForm::ToolButton7Click);
    btnDeletePlan = add(QStringLiteral("Sil"), &TMainForm::DeletePlanClick, 70);
    btnDownloadBackups = add(QStringLiteral("Indir"), &TMainForm::DownloadBackupsClick, 70);
    btnServiceStatus = add(QStringLiteral("Servis"), &TMainForm::ServiceStatusClick, 70);
}

// The card positions follow a design with 18 pixel margins and gaps: the second card starts at 18
// + 250 + 18 = 286. The panel height is the 88 pixel card plus 12 above and below. The layout
// takes over the positions, but still relies on the widths passed to AddCard.
void TMainForm::BuildSummary(QWidget* parent) {
    PanelSummary = new QWidget(parent);
    PanelSummary->setFixedHeight(112);
    SetBackground(PanelSummary, kWindowColour);
    CardTotal = AddCard(PanelSummary, 18, 250, QStringLiteral("Toplam Plan"));
    CardActive = AddCard(PanelSummary, 286, 250, QStringLiteral("Aktif Plan"));
    CardRunning = AddCard(PanelSummary, 554, 250, QStringLiteral("Devam Eden Is"));
    CardLastRun = AddCard(PanelSummary, 822, 280, QStringLiteral("Son Calisma"));
    CardDriveQuota = AddCard(PanelSummary, 1120, 220, QStringLiteral("Bulut Depolama"));
    lblTotalValue = AddCardValue(CardTotal, QStringLiteral("0"));
    lblActiveValue = AddCardValue(CardActive, QStringLiteral("0"));
    lblRunningValue = AddCardValue(CardRunning, QStringLiteral("0"));
    lblLastRunValue = AddCardValue(CardLastRun, QStringLiteral("-"));
    lblDriveQuotaValue =
        AddCaption(CardDriveQuota, QStringLiteral("-"), 18, 38, UiFont(12, true), kHeadingColour);
    lblDriveQuotaValue->resize(220 - 24, lblDriveQuotaValue->height());
    ProgressDriveQuota = NewBar(CardDriveQuota);
    ProgressDriveQuota->setGeometry(18, 62, 184, 10);
    // A screen narrower than the design narrows the count cards first, so
    // every card stays in view.
    auto* cards = new QHBoxLayout(PanelSummary);
    cards->setContentsMargins(18, 12, 18, 12);
    cards->setSpacing(18);
    for (QFrame* card : {CardTotal, CardActive, CardRunning, CardLastRun, CardDriveQuota}) {
        // The quota card's minimum equals its design width, so it does not shrink; the last-run
        // card may go down to 240 and the three count cards to 140. The maximum keeps a card from
        // growing past its design width, and the trailing stretch takes what is left over.
        card->setMinimumWidth(card == CardDriveQuota ? 220 : card == CardLastRun ? 240 : 140);
        card->setMaximumWidth(card->width());
        cards->addWidget(card, card->width());
    }
    cards->addStretch(1);
    PanelSummary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // no minimum for the window
}

// Builds the plan list on the left and the detail column on the right. Their texts are mostly left
// empty here, because the constructor's first RefreshPlanList fills them through the selection
// index.
void TMainForm::BuildColumns(QWidget* parent) {
    Splitter1 = new QSplitter(Qt::Horizontal, parent);
    Splitter1->setHandleWidth(10);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background: #EEEEEE; }"));

    Panel1 = new QWidget(Splitter1);
    SetBackground(Panel1, Qt::white);
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 10, 0, 0);
    lblPlansHeading = new QLabel(QStringLiteral("Yedekleme Planlari"), Panel1);
    lblPlansHeading->setFont(UiFont(16, true));
    lblPlansHeading->setAlignment(Qt::AlignCenter);
    SetLabelColour(lblPlansHeading, kHeadingColour);
    ListViewFiles = NewReportView(Panel1, {{QStringLiteral("Gorev"), 150},
                                           {QStringLiteral("Kaynak"), 150},
                                           {QStringLiteral("Zamanlama"), 110}});
    // Each column as wide as its widest text; a scroll bar where the column is narrower.
    ListViewFiles->header()->setStretchLastSection(false);
    ListViewFiles->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    left->addWidget(lblPlansHeading);
    left->addWidget(ListViewFiles, 1);
    // Signals raised while RefreshPlanList empties and refills the list are ignored. Otherwise the
    // handler would overwrite FSelectedPlanIndex, which is the position that RefreshPlanList
    // restores afterwards.
    connect(ListViewFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FRebuildingList) TPrompts::Guard(this, [this] { ListViewFilesSelectItem(); });
    });
    connect(ListViewFiles, &QTreeWidget::itemDoubleClicked, this,
            [this] { TPrompts::Guard(this, [this] { ListViewFilesDblClick(); }); });

    Panel2 = new QWidget(Splitter1);
    SetBackground(Panel2, Qt::white);
    auto* right = new QVBoxLayout(Panel2);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    PanelSelectedHero = new QWidget(Panel2);
    PanelSelectedHero->setFixedHeight(94);
    SetBackground(PanelSelectedHero, kBandColour);
    lblSelectedCaption = AddCaption(PanelSelectedHero, QStringLiteral("Plan Detayi"), 20, 16, UiFont(12),
                                    QColor(0x6B, 0x72, 0x80));
    lblSelectedPlan = AddCaption(PanelSelectedHero, QString(), 20, 36, UiFont(20, true), kHeadingColour);
    lblSelectedMeta = AddCaption(PanelSelectedHero, QString(), 20, 68, UiFont(12), QColor(0x4A, 0x55, 0x68));
    ListViewVersions = NewReportView(Panel2, {{QStringLiteral("Alan"), 180}, {QStringLiteral("Deger"), 520}});
    PanelActivity = new QWidget(Panel2);
    PanelActivity->setFixedHeight(160);
    SetBackground(PanelActivity, kBandColour);
    lblActivityHeading =
        AddCaption(PanelActivity, QStringLiteral("Son Hareketler"), 20, 12, UiFont(16, true), kHeadingColour);
    MemoActivity = new QPlainTextEdit(PanelActivity);
    // The memo fills the band below its heading, its scroll bar at the band's edge.
    auto* activity = new QVBoxLayout(PanelActivity);
    activity->setContentsMargins(20, 40, 20, 12);
    activity->addWidget(MemoActivity);
    MemoActivity->setReadOnly(true);
    MemoActivity->setFrameShape(QFrame::NoFrame);
    MemoActivity->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoActivity->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoActivity->setWordWrapMode(QTextOption::WordWrap);
    MemoActivity->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #F3F7FB; }"));
    MemoActivity->setPlainText(QStringLiteral("Bir plan secerek son hareketleri izleyin."));
    right->addWidget(PanelSelectedHero);
    right->addWidget(ListViewVersions, 1);
    right->addWidget(PanelActivity);

    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    // Extra window width goes to the detail column, and the plan list keeps its size. The starting
    // sizes 340 and 1096 plus the 10 pixel handle make up the design width of 1446.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({340, 1096});
}

// The band starts hidden and takes no room in the window's layout until BeginOperation shows it;
// EndOperation hides it again and puts back the idle text and the empty bar.
void TMainForm::BuildTransferBand(QWidget* parent) {
    PanelTransfer = new QWidget(parent);
    PanelTransfer->setFixedHeight(35);
    SetBackground(PanelTransfer, kWindowColour);
    lblTransferProgress = new QLabel(kIdleTransfer, PanelTransfer);
    QFont bold = UiFont(12, true);
    bold.setWeight(QFont::Bold);
    lblTransferProgress->setFont(bold);
    lblTransferProgress->setAttribute(Qt::WA_TranslucentBackground);
    lblTransferProgress->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    ProgressTransfer = NewBar(PanelTransfer);
    auto* band = new QHBoxLayout(PanelTransfer);
    band->setContentsMargins(20, 0, 20, 0);
    band->setSpacing(10);
    band->addWidget(lblTransferProgress);
    band->addWidget(ProgressTransfer, 1);
    ProgressTransfer->setFixedHeight(15);
    PanelTransfer->hide();
}

// The panels get no width here. RefreshStatusBar sets the widths from the bar's current width and
// is called again on each resize.
void TMainForm::BuildStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setFixedHeight(32);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel3 = new QLabel(StatusBar1);
    StatusPanel3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* panel : {StatusPanel1, StatusPanel2, StatusPanel3}) {
        panel->setFrameShape(QFrame::StyledPanel);
        StatusBar1->addWidget(panel);
    }
}

// The settings entry is an action placed directly on the menu bar, with no submenu, and shares its
// handler with the toolbar button, so both refresh the window in the same way after the dialog.
void TMainForm::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("Dosya"));
    miFile = file->menuAction();
    miExit = file->addAction(QStringLiteral("Çıkış"));
    connect(miExit, &QAction::triggered, this, [this] { TPrompts::Guard(this, [this] { miExitClick(); }); });
    miSettings = menuBar()->addAction(QStringLiteral("Ayarlar"));
    connect(miSettings, &QAction::triggered, this,
            [this] { TPrompts::Guard(this, [this] { ToolButton6Click(); }); });
}

// ---- Refreshes -------------------------------------------------------------

bool TMainForm::TryGetSelectedPlan(TBackupPlan& plan) const {
    // Index -1 means no selection, and the upper bound covers an index beyond the loaded list. On
    // failure the output is reset to a default plan, so a caller that ignores the result, as
    // ToolButton7Click does, still gets defined contents. On success the caller receives a copy,
    // so editing it leaves FPlans untouched.
    if (FSelectedPlanIndex < 0 || FSelectedPlanIndex >= static_cast<int>(FPlans.size())) {
        plan = TBackupPlan{};
        return false;
    }
    plan = FPlans[static_cast<size_t>(FSelectedPlanIndex)];
    return true;
}

// Reloads the plans and redraws everything that depends on them. It also queries the service and
// Drive through RefreshSummaryCards, on the window's thread, so it costs more than redrawing a
// list.
void TMainForm::RefreshPlanList() {
    FPlans = FPlanStore->LoadPlans();
    ListViewFiles->setUpdatesEnabled(false);
    FRebuildingList = true;
    ListViewFiles->clear();
    for (size_t i = 0; i < FPlans.size(); ++i) {
        const TBackupPlan& plan = FPlans[i];
        auto* item = new QTreeWidgetItem(ListViewFiles);
        item->setText(0, FromStd(plan.Name) + (plan.Enabled ? QString() : QStringLiteral(" (Pasif)")));
        item->setText(1, FromStd(GetPlanSourceName(plan)));
        item->setText(2, FromStd(GetScheduleText(plan)));
        // Ties the row to its index in FPlans. List order and FPlans order must stay the same,
        // because the selection index is used for both.
        SetRowIndex(item, static_cast<int>(i));
    }
    // Cleared before the selection is restored, so that SelectListItem raises a normal selection
    // change. With three rows, a kept index of 4 is reset to -1 instead, and the detail area then
    // shows its no-selection texts.
    FRebuildingList = false;
    ListViewFiles->setUpdatesEnabled(true);
    // The selection is kept by position.
    if (FSelectedPlanIndex < 0 || FSelectedPlanIndex >= ListViewFiles->topLevelItemCount())
        FSelectedPlanIndex = -1;
    else
        SelectListItem(FSelectedPlanIndex);
    // These are called directly rather than left to the selection signal, because with no selected
    // row no such signal comes and the details of the former plan would stay on screen.
    RefreshPlanDetails();
    RefreshSummaryCards();
    RefreshSelectedHeader();
    RefreshActivity();
}

// The index must be that of an existing row: topLevelItem returns null outside the list, and the
// item is used without a test. RefreshPlanList checks the range before calling.
void TMainForm::SelectListItem(int index) {
    QTreeWidgetItem* item = ListViewFiles->topLevelItem(index);
    ListViewFiles->setCurrentItem(item);
    item->setSelected(true);
}

void TMainForm::RefreshPlanDetails() {
    ListViewVersions->setUpdatesEnabled(false);
    ListViewVersions->clear();
    auto row = [this](const std::string& field, const std::string& value) {
        auto* item = new QTreeWidgetItem(ListViewVersions);
        item->setText(0, FromStd(field));
        item->setText(1, FromStd(value));
    };
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        row("Durum", "Bir gorev secin veya + Yeni ile gorev olusturun.");
    } else {
        const bool folder = IsFolderPlan(plan);
        row("Gorev Adi", plan.Name);
        row("Backup Turu", GetBackupTypeDisplayName(plan));
        row("Aciklama", OrDash(plan.Description));
        row("Kaynak", GetPlanSourceText(plan));
        // Folder plans show their source folder where the others show the temporary directory. An
        // empty temporary directory gets a text saying that a general default applies, rather than
        // a dash.
        if (folder)
            row("Kaynak Klasor", OrDash(plan.SourceFolder));
        else
            row("Gecici Klasor",
                plan.TempDirectory.empty() ? "(Genel ayar / SQL varsayilani)" : plan.TempDirectory);
        row("Bulut Alt Klasoru", OrDash(plan.DriveSubFolder));
        row("Zamanlama", GetScheduleText(plan));
        row("Servis Acilisinda", YesNo(plan.RunOnServiceStart));
        row("Compression", OnOff(plan.UseCompression));
        row("RAR Sifreleme", folder ? "-" : OnOff(plan.UseRarEncryption));
        row("Rapor Mail Alicilari",
            plan.ReportEmailAddresses.empty() ? "(Tanimli degil)" : plan.ReportEmailAddresses);
        row("Yereli Sil", YesNo(plan.DeleteLocalAfterUpload));
        row("Yerel Saklama", plan.LocalBackupRetentionDays > 0
                                 ? Formatted("%d gun", plan.LocalBackupRetentionDays)
                                 : "Kapali");
        row("Upload Retry", std::to_string(plan.UploadRetryCount));
        row("Basarisiz Dosya Temizligi",
            plan.CleanupFailedFiles ? Formatted("Acik (%d saat)", plan.FailedFileRetentionHours) : "Kapali");
        row("Son Calisma", plan.LastRunAt > 0 ? FormatWindowDate(plan.LastRunAt, true) : "-");
        row("Son Durum", OrDash(plan.LastStatus));
        row("Son Dosya", OrDash(plan.LastBackupFile));
        row("Mesaj", OrDash(plan.LastMessage));
    }
    ListViewVersions->setUpdatesEnabled(true);
}

void TMainForm::RefreshSummaryCards() {
    const auto enabled =
        std::count_if(FPlans.begin(), FPlans.end(), [](const TBackupPlan& p) { return p.Enabled; });
    // The running count comes from the activity snapshots and not from FOperationRunning, which
    // covers only an operation started from this window.
    const std::vector<TPlanActivitySnapshot> activities = LoadPlanActivities();
    const auto running = std::count_if(activities.begin(), activities.end(),
                                       [](const TPlanActivitySnapshot& s) { return s.IsRunning; });
    lblTotalValue->setText(QString::number(FPlans.size()));
    lblActiveValue->setText(QString::number(enabled));
    lblRunningValue->setText(QString::number(running));
    lblLastRunValue->setText(FromStd(GetLastRunText(FPlans)));
    // The two refreshes that leave the process's own data come last, after the count labels have
    // their new values. RefreshDriveQuotaCard may hold the window's thread while its requests are
    // pending.
    RefreshServiceStatus();
    RefreshDriveQuotaCard();
}

void TMainForm::RefreshSelectedHeader() {
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        lblSelectedPlan->setText(QStringLiteral("Plan secilmedi"));
        lblSelectedMeta->setText(
            QStringLiteral("Soldaki listeden bir plan secerek ayrintilari gorebilirsiniz."));
    } else {
        const QString dot = QStringLiteral("  \u2022  ");
        QString meta = FromStd(GetBackupTypeDisplayName(plan)) + dot + FromStd(GetPlanSourceName(plan)) +
                       dot + FromStd(GetScheduleText(plan));
        // The current stage is optional: it is appended only if the plan has an activity snapshot
        // with a non-empty stage, so the line has either three or four parts.
        TPlanActivitySnapshot snapshot;
        if (TryGetPlanActivity(plan.ID, snapshot) && !snapshot.CurrentStage.empty())
            meta += dot + FromStd(snapshot.CurrentStage);
        lblSelectedPlan->setText(FromStd(plan.Name));
        lblSelectedMeta->setText(meta);
    }
    // The labels are placed without a layout, so they must be resized after each text change or a
    // longer name would be cut at the former width.
    lblSelectedPlan->adjustSize();
    lblSelectedMeta->adjustSize();
}

void TMainForm::RefreshActivity() {
    QStringList lines;
    TBackupPlan plan;
    TPlanActivitySnapshot snapshot;
    // Two different texts cover the empty cases: this one when no plan is selected or the plan has
    // no snapshot, and a later one when a snapshot exists but holds no events.
    if (!TryGetSelectedPlan(plan) || !TryGetPlanActivity(plan.ID, snapshot)) {
        lines << QStringLiteral("Bu plan icin henuz izleme verisi yok.");
    } else {
        // Walks the events backwards, so the last one stored becomes the first line of the memo.
        for (auto event = snapshot.RecentEvents.rbegin(); event != snapshot.RecentEvents.rend(); ++event)
            lines << FromStd(FormatWindowDate(event->Timestamp) + "  " + event->Title + "  " +
                             event->Details);
        if (lines.isEmpty()) lines << QStringLiteral("Bu plan icin henuz hareket kaydi yok.");
    }
    MemoActivity->setUpdatesEnabled(false);
    MemoActivity->setPlainText(lines.join(QLatin1Char('\n')));
    MemoActivity->setUpdatesEnabled(true);
}

// A failed query shows a fixed text on the badge and drops the returned one; ServiceStatusClick is
// where that text reaches the user.
void TMainForm::RefreshServiceStatus() {
    int code = 5;
    std::string text;
    const bool queried = FContext.QueryService(code, text);
    const TServiceBadgeColours colours = GetServiceBadgeColours(queried, code);
    lblServiceStatusValue->setText(queried ? FromStd(text) : QStringLiteral("Okunamadi"));
    SetBackground(PanelServiceStatus, colours.Panel);
    SetLabelColour(lblServiceStatusTitle, colours.Title);
}

void TMainForm::RefreshDriveQuotaCard() {
    // The card is reset first, so the paths that leave early, with no token or a failed request,
    // show an empty bar instead of the previous usage.
    lblDriveQuotaValue->setText(QStringLiteral("Okunuyor..."));
    ProgressDriveQuota->setValue(0);
    TAppConfig& config = FContext.Config;
    try {
        // The auth object is declared before the drive object that holds a pointer to it, so it is
        // destroyed after it. The tokens must be loaded before the check below: without an access
        // token the card says it is not connected and no usage request is made.
        TGoogleAuth auth(config.GetClientID(), config.GetClientSecret(), config.GetAuthPort(), false,
                         TOAuthEndpoints{config.GetOAuthTokenUrl(), config.GetOAuthAuthUrl()});
        // The card's requests run on the window's thread: a look's bounds.
        auth.SetHttpTimeouts(FContext.LookConnectTimeoutMs, FContext.LookStallTimeoutSeconds);
        auth.LoadTokens(config.GetGoogleTokenCachePath());
        if (auth.TokenData().AccessToken.empty()) {
            lblDriveQuotaValue->setText(QStringLiteral("Bagli degil"));
            return;
        }
        TGoogleDrive drive(&auth, config.GetDriveApiUrl(), FContext.Clock);
        drive.SetHttpTimeouts(FContext.LookConnectTimeoutMs, FContext.LookStallTimeoutSeconds);
        int64_t limit = 0, used = 0;
        std::string error;
        if (!GetDriveUsage(drive, limit, used, error)) {
            lblDriveQuotaValue->setText(QStringLiteral("Okunamadi"));
            return;
        }
        const TQuotaCard card = GetQuotaCard(limit, used);
        lblDriveQuotaValue->setText(FromStd(card.Text));
        ProgressDriveQuota->setValue(card.Position);
    } catch (const std::exception& error) {
        lblDriveQuotaValue->setText(QStringLiteral("Okunamadi"));
        LogException("Drive kota karti guncellenemedi", error);
    }
}

// Recomputes both the panel widths and the plan counts, and thereby replaces the operation text
// that BeginOperation puts in the middle panel. The counts come from FPlans, so a reload has to
// come first if the store has changed.
void TMainForm::RefreshStatusBar() {
    const TStatusBarWidths widths = GetStatusBarWidths(StatusBar1->width());
    StatusPanel1->setFixedWidth(widths.First);
    StatusPanel2->setFixedWidth(widths.Second);
    StatusPanel3->setFixedWidth(widths.Third);
    const auto enabled =
        std::count_if(FPlans.begin(), FPlans.end(), [](const TBackupPlan& p) { return p.Enabled; });
    StatusPanel2->setText(QStringLiteral("Toplam %1 gorev, aktif %2 gorev").arg(FPlans.size()).arg(enabled));
    StatusBar1->repaint();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A resize can arrive before BuildStatusBar has run, when there are no panels to size yet.
    if (StatusBar1) RefreshStatusBar();
}

// Busy means either this window's own operation or work in the Drive list windows; RunningWork
// gathers the matching descriptions from the same two sources.
bool TMainForm::WorkRunning() const {
    return FOperationRunning || DriveListWindowsWorking();
}

QStringList TMainForm::RunningWork() const {
    QStringList work;
    // The flag decides here, not the text, because EndOperation leaves FOperationText in place.
    if (FOperationRunning) work << FOperationText;
    work << DriveListWindowsWork();
    return work;
}

// Closing does not stop the work. A detached worker carries on, and the steps it posts find the
// window pointer empty once the form is destroyed. Closed is emitted only after the event was
// accepted, so a refused close sends no signal.
void TMainForm::closeEvent(QCloseEvent* event) {
    const QStringList work = RunningWork();
    if (!work.isEmpty()) {
        const QString question = QStringLiteral("Devam eden bir islem var. Yine de cikilsin mi?\n\n- ") +
                                 work.join(QStringLiteral("\n- "));
        // The box runs its own event loop: the work may end meanwhile, and
        // the answer alone decides.
        if (!TPrompts::Confirm(this, kCaption, question)) {
            event->ignore();
            return;
        }
    }
    event->accept();
    emit Closed();
}

// ---- Busy state ------------------------------------------------------------

void TMainForm::BeginOperation(const QString& text) {
    FOperationRunning = true;
    FOperationText = text;
    for (QToolButton* button : {ToolButton1, ToolButton2, ToolButton3, ToolButton4, ToolButton6, ToolButton7})
        button->setEnabled(false);
    lblTransferProgress->setText(text);
    ProgressTransfer->setValue(0);
    PanelTransfer->show();
    StatusPanel2->setText(text);
    StatusBar1->repaint();
}

// Undoes BeginOperation and must cover the same buttons, or one would stay disabled. The final
// RefreshStatusBar replaces the operation text with the plan counts.
void TMainForm::EndOperation() {
    FOperationRunning = false;
    for (QToolButton* button : {ToolButton1, ToolButton2, ToolButton3, ToolButton4, ToolButton6, ToolButton7})
        button->setEnabled(true);
    PanelTransfer->hide();
    lblTransferProgress->setText(kIdleTransfer);
    ProgressTransfer->setValue(0);
    RefreshStatusBar();
}

// Runs on the window's thread, reached through the steps that StartOperation posts. The signal
// carries the text as the label now shows it, so listeners see the same figure as the user.
void TMainForm::UpdateTransferProgress(const QString& prefix, int64_t bytesSent, int64_t totalBytes) {
    const TTransferFigure figure = GetTransferFigure(ToStd(prefix), bytesSent, totalBytes);
    ProgressTransfer->setValue(figure.Position);
    lblTransferProgress->setText(FromStd(figure.Text));
    emit TransferProgressShown(lblTransferProgress->text(), figure.Position);
}

// The caller's work runs on the new thread and must not touch widgets; it reports through progress
// and message and returns whether it succeeded. BeginOperation comes before the thread starts, so
// the busy state is in place before the first posted step can run.
void TMainForm::StartOperation(
    const QString& text, const QString& progressPrefix, const QString& failurePrefix,
    std::function<bool(const std::function<void(int64_t, int64_t)>& progress, std::string& message)> work) {
    BeginOperation(text);
    // The worker is a detached thread, never a QThread a closing window could
    // destroy while it runs. Its steps are posted to the application object
    // (one sender, one receiver: they run in the order posted) and reach the
    // window only while it exists.
    const QPointer<TMainForm> window(this);
    std::thread([window, progressPrefix, failurePrefix, work = std::move(work)] {
        // The step is queued and not called directly, even if it is short, so it runs on the
        // application's thread. If the application object is already gone, the step is dropped.
        auto post = [](std::function<void()> step) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
        };
        // Holds post by reference, which is valid while the thread function runs. The work must
        // therefore not keep a copy of progress for use after it returns. The window pointer is
        // tested inside the posted step, on the thread that owns the window, and not on the
        // worker.
        auto progress = [&post, window, progressPrefix](int64_t sent, int64_t total) {
            post([window, progressPrefix, sent, total] {
                if (window) window->UpdateTransferProgress(progressPrefix, sent, total);
            });
        };
        bool success = false;
        std::string message;
        try {
            // An exception leaving a thread function would end the whole process, so both kinds
            // are turned into a failed result with a message. That also guarantees that the final
            // step is posted and the busy state ends.
            success = work(progress, message);
        } catch (const std::exception& error) {
            success = false;
            message = error.what();
        } catch (...) {
            success = false;
            message = "Beklenmeyen bir hata olustu.";
        }
        // Posted after the progress steps, so the closing call runs behind them and no late
        // progress reopens the figures that EndOperation has reset.
        post([window, failurePrefix, success, message = FromStd(message)] {
            if (window) window->FinishOperation(success, failurePrefix, message);
        });
    }).detach();
}

// The busy state ends first, so the buttons work again whatever the reload or the message does.
// The reload comes before the message, so the list already reflects the finished run while the
// user reads the result.
void TMainForm::FinishOperation(bool success, const QString& failurePrefix, const QString& message) {
    EndOperation();
    TPrompts::Guard(this, [this] { RefreshPlanList(); });
    if (success)
        ShowMessage(message);
    else
        ShowFailure(failurePrefix + message);
}

void TMainForm::ShowMessage(const QString& text) {
    TPrompts::Information(this, kCaption, text);
}

void TMainForm::ShowFailure(const QString& text) {
    TPrompts::Error(this, text);
}

// ---- Commands --------------------------------------------------------------

void TMainForm::ToolButton1Click() {
    // These are the values the editor opens with. Periodic with an interval of 60 means the set
    // time of 02:00 is just a prefilled field, and a local retention of 0 appears as "Kapali" in
    // the details.
    TBackupPlan plan;
    plan.Enabled = true;
    plan.BackupType = "sql";
    plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.ScheduleTime = "02:00";
    plan.IntervalMinutes = 60;
    plan.RunOnServiceStart = true;
    plan.UseCompression = true;
    plan.UseRarEncryption = false;
    plan.DeleteLocalAfterUpload = true;
    plan.LocalBackupRetentionDays = 0;
    plan.UploadRetryCount = 2;
    plan.CleanupFailedFiles = true;
    plan.FailedFileRetentionHours = 24;
    if (!FWindows.EditPlan(plan)) return;
    // The ID is made only after the editor was confirmed, so a cancelled dialog leaves nothing
    // behind.
    plan.ID = TBackupPlanStore::GeneratePlanID();
    int index = -1;
    FPlanStore->UpdatePlans([&](TBackupPlanList& plans) {
        plans.push_back(plan);
        // The index is taken from the stored list inside the update, not from FPlans, which may be
        // older. If the store has gained a fourth plan since three were loaded, the new plan gets
        // index 4, and the reload below selects the right row.
        index = static_cast<int>(plans.size()) - 1;
    });
    FSelectedPlanIndex = index;
    RefreshPlanList();
    RefreshStatusBar();
}

void TMainForm::ToolButton2Click() {
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        ShowMessage(QStringLiteral("Duzenlemek icin bir gorev secin."));
        return;
    }
    // The editor works on a copy, so a cancel changes neither FPlans nor the store.
    if (!FWindows.EditPlan(plan)) return;
    bool found = false;
    // The edited plan is matched by ID, because positions in the stored list may have changed
    // while the editor was open. If no stored plan matches, nothing is written, found stays false,
    // and the user is told after the reload.
    FPlanStore->UpdatePlans([&](TBackupPlanList& plans) {
        for (TBackupPlan& stored : plans) {
            if (!SameText(stored.ID, plan.ID)) continue;
            // A run that ended meanwhile wrote these; the editor does not show them.
            TBackupPlan edited = plan;
            edited.LastRunAt = stored.LastRunAt;
            edited.LastFullBackupAt = stored.LastFullBackupAt;
            edited.LastStatus = stored.LastStatus;
            edited.LastMessage = stored.LastMessage;
            edited.LastBackupFile = stored.LastBackupFile;
            stored = std::move(edited);
            found = true;
            break;
        }
    });
    RefreshPlanList();
    if (!found) ShowMessage(QStringLiteral("Plan baska bir yerden silinmis; degisiklikler kaydedilmedi."));
}

void TMainForm::ToolButton3Click() {
    if (FOperationRunning) {
        ShowMessage(kBusy);
        return;
    }
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        ShowMessage(QStringLiteral("Calistirmak icin bir gorev secin."));
        return;
    }
    TAppConfig& config = FContext.Config;
    platform::IClock& clock = FContext.Clock;
    StartOperation(QStringLiteral("Manuel yedekleme baslatildi: ") + FromStd(plan.Name),
                   QStringLiteral("Yukleme"), QStringLiteral("Gorev calistirilamadi: "),
                   [&config, &clock, programDir = FContext.ProgramDir, id = plan.ID](
                       const std::function<void(int64_t, int64_t)>& progress, std::string& message) {
                       TBackupPlanRunner runner(config, clock, programDir);
                       return runner.RunPlanByID(id, message, progress);
                   });
}

void TMainForm::ToolButton4Click() {
    RefreshPlanList();
    RefreshStatusBar();
}

// The settings window may change the configuration that the service and quota cards depend on, so
// a full refresh follows whether or not something was saved.
void TMainForm::ToolButton6Click() {
    FWindows.ShowSettings();
    RefreshPlanList();
    RefreshStatusBar();
}

void TMainForm::ToolButton7Click() {
    TBackupPlan plan;
    // The result is ignored on purpose of the call: without a selection the plan is a default one,
    // and the monitor is opened with that plan's ID.
    TryGetSelectedPlan(plan);
    if (FWindows.OpenMonitor) FWindows.OpenMonitor(plan.ID);
}

void TMainForm::DeletePlanClick() {
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        ShowMessage(QStringLiteral("Silmek icin bir gorev secin."));
        return;
    }
    if (!TPrompts::Confirm(this, kCaption, QStringLiteral("Secili SQL yedekleme gorevi silinsin mi?")))
        return;
    FPlanStore->UpdatePlans([&plan](TBackupPlanList& plans) {
        // Removes by ID from the list as stored now, since the row position seen on screen may no
        // longer match it. A plan already removed elsewhere simply leaves nothing to erase.
        std::erase_if(plans, [&plan](const TBackupPlan& stored) { return SameText(stored.ID, plan.ID); });
    });
    // The selection is cleared because it is kept by position: after deleting row 1 of four, index
    // 1 would select the plan that moved up into its place.
    FSelectedPlanIndex = -1;
    RefreshPlanList();
    RefreshStatusBar();
}

void TMainForm::DownloadBackupsClick() {
    if (FOperationRunning) {
        ShowMessage(kBusy);
        return;
    }
    TBackupPlan plan;
    if (!TryGetSelectedPlan(plan)) {
        ShowMessage(QStringLiteral("Indirmek icin bir gorev secin."));
        return;
    }
    if (IsFolderPlan(plan)) {
        ShowMessage(QStringLiteral("Indirme ozelligi simdilik SQL yedek dosyalari icin kullanilir."));
        return;
    }
    const QString folder =
        TPrompts::PickFolder(this, QStringLiteral("Yedeklerin indirilecegi klasoru secin"), QString());
    // A blank path counts as a cancelled choice, so nothing starts and the busy state is not
    // entered.
    if (folder.trimmed().isEmpty()) return;
    StartOperation(QStringLiteral("Yedek indirme baslatildi: ") + FromStd(plan.Name),
                   QStringLiteral("Indirme"), QStringLiteral("Yedek indirme tamamlanamadi: "),
                   [context = FContext, plan, folder = ToStd(folder)](
                       const std::function<void(int64_t, int64_t)>& progress, std::string& message) {
                       // The worker's own engine, made, used and freed on its thread.
                       const std::unique_ptr<TCloudBackupService> engine = context.NewEngine();
                       // The callback has to be set before the download starts. The engine keeps
                       // it no longer than allowed, because it is destroyed before this work
                       // returns to StartOperation.
                       engine->SetOnDownloadProgress(progress);
                       return engine->DownloadPlanBackups(plan, folder, message);
                   });
}

void TMainForm::ServiceStatusClick() {
    // Updates the badge first, then queries again, because RefreshServiceStatus does not hand its
    // text back. On failure the second query's text becomes the detail of the error message.
    RefreshServiceStatus();
    int code = 5;
    std::string text;
    if (FContext.QueryService(code, text))
        ShowMessage(QStringLiteral("systemd Service durumu: ") + FromStd(text) +
                    QStringLiteral("\r\nKurulum ve baslatma islemlerini Ayarlar ekranindaki systemd Service "
                                   "sekmesinden yonetebilirsiniz."));
    else
        ShowFailure(QStringLiteral("Servis durumu okunamadi: ") + FromStd(text));
}

void TMainForm::miExitClick() {
    // Goes through closeEvent, so the question about running work is asked here as well.
    close();
}

void TMainForm::ListViewFilesSelectItem() {
    // Updates the shared index before the three refreshes that read it. The summary cards are left
    // out, so moving through the list triggers no service or Drive query.
    FSelectedPlanIndex = SelectedRowIndex(ListViewFiles);
    RefreshPlanDetails();
    RefreshSelectedHeader();
    RefreshActivity();
}

// Opens the plan at the shared index rather than the row that was clicked, so it relies on the
// selection change having been handled before the double click.
void TMainForm::ListViewFilesDblClick() {
    TBackupPlan plan;
    if (TryGetSelectedPlan(plan) && FWindows.OpenDriveFiles) FWindows.OpenDriveFiles(plan);
}

}  // namespace strovik
